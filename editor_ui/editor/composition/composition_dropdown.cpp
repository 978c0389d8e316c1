/*
 * Builds a searchable list of compositions, one CompositionCard per row. Each composition is
 * paired with its display label up front; the picker filters on that label and calls the item
 * builder with the entry, the search state and the row. Choosing a row through the picker and
 * tapping its card both end in onSelect with the composition's commitId.
 */
#include "editor_ui/editor/composition/composition_dropdown.h"

#include <QVBoxLayout>

namespace corvane::ui {

// Compares without regard to case and matches anywhere in the label: "mix" finds "Final Mix". An
// empty query keeps every entry.
bool CompositionDropdownContent::matches(const QString &label, const QString &query)
{
    return query.isEmpty() || label.toLower().contains(query.toLower());
}

CompositionDropdownContent::CompositionDropdownContent(CompositionDropdownConfig config, QWidget *parent,
                                                       KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
{
    setObjectName(QStringLiteral("CompositionDropdownContent"));
    SearchPickerListConfig<IndexedComposition> picker;
    // A label from compositionLabelFor takes precedence over the stored name. It is what the
    // search matches, what the card shows and what the rename dialog starts with.
    for (const EditorComposition &c : m_config.compositions)
        picker.items.push_back({c, m_config.compositionLabelFor ? m_config.compositionLabelFor(c.commitId) : c.name});
    picker.hintText = m_config.strings.searchCompositionsHint;
    // Decided by the size of the full list, so filtering does not make the search field disappear.
    picker.showSearch = m_config.compositions.size() >= searchFrom;
    picker.filter = [](const IndexedComposition &entry, const QString &query) { return matches(entry.label, query); };
    picker.emptyTitle = m_config.strings.noCompositionsFound;
    picker.emptySubtitle = m_config.strings.tryDifferentSearch;
    picker.onDismiss = m_config.onClose;
    // The cards' callbacks hold copies, never this list: a card's rename
    // dialog dismisses the picker, which deletes the list before Save.
    const auto onSelect = m_config.onSelect;
    const auto onDuplicate = m_config.onDuplicate;
    const auto onDelete = m_config.onDelete;
    const auto onExport = m_config.onExport;
    const auto onRename = m_config.onRename;
    picker.onSelected = [onSelect](const IndexedComposition &entry) {
        if (onSelect)
            onSelect(entry.composition.commitId);
    };
    // The builder may hold this because the picker is a child of this widget. The callbacks it
    // puts on a card must not, so they capture the handler and the id alone.
    picker.itemBuilder = [this, onSelect, onDuplicate, onDelete, onExport, onRename,
                          time](const IndexedComposition &entry, const SearchPickerController &controller,
                                int row) -> QWidget * {
        const qint64 id = entry.composition.commitId;
        const CompositionDropdownConfig &c = m_config;
        // editedAt and showPlayButton keep their defaults, so these cards have neither an edit
        // time nor a play pill.
        CompositionCardConfig card;
        card.name = entry.label;
        card.durationSeconds = entry.composition.durationSeconds;
        card.isOriginal = entry.composition.isRaw;
        // No active composition counts as id 0, so an entry whose commitId is 0 is the one marked
        // then.
        card.isActive = id == c.activeCompositionId.value_or(0);
        card.isHighlighted = controller.selectedIndex == row;
        // With this on, baseConfig marks the active card by its check and passes neither isActive
        // nor isHighlighted on to the base card.
        card.showCheckmark = true;
        card.highlightQuery = controller.query;
        card.onTap = [onSelect, id] {
            if (onSelect)
                onSelect(id);
        };
        card.onDuplicate = [onDuplicate, id] {
            if (onDuplicate)
                onDuplicate(id);
        };
        card.onDelete = [onDelete, id] {
            if (onDelete)
                onDelete(id);
        };
        card.onExport = [onExport, id] {
            if (onExport)
                onExport(id);
        };
        card.onRename = [onRename, id](const QString &name) {
            if (onRename)
                onRename(id, name);
        };
        // An empty string leaves the default title of CompositionCardConfig in place; the same
        // holds for the field label below.
        if (!c.strings.renameCompositionTitle.isEmpty())
            card.renameTitle = c.strings.renameCompositionTitle;
        if (!c.strings.compositionNameHint.isEmpty())
            card.renameFieldLabel = c.strings.compositionNameHint;
        card.padding = QMargins(12, 8, 12, 8);
        card.canEdit = c.canEdit;
        card.onEditBlocked = c.onEditBlocked;
        return new CompositionCard(std::move(card), nullptr, time);
    };
    // Created without a parent; the layout below hands it to this widget, which then deletes it.
    m_picker = new SearchPickerList<IndexedComposition>(std::move(picker), nullptr, time);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_picker);
}

} // namespace corvane::ui
