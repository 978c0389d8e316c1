#include "editor_ui/editor/composition/composition_dropdown.h"

#include <QVBoxLayout>

namespace corvane::ui {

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
    for (const EditorComposition &c : m_config.compositions)
        picker.items.push_back({c, m_config.compositionLabelFor ? m_config.compositionLabelFor(c.commitId) : c.name});
    picker.hintText = m_config.strings.searchCompositionsHint;
    picker.showSearch = m_config.compositions.size() >= searchFrom;
    picker.filter = [](const IndexedComposition &entry, const QString &query) { return matches(entry.label, query); };
    picker.emptyTitle = m_config.strings.noCompositionsFound;
    picker.emptySubtitle = m_config.strings.tryDifferentSearch;
    picker.onDismiss = m_config.onClose;
    picker.onSelected = [this](const IndexedComposition &entry) {
        if (m_config.onSelect)
            m_config.onSelect(entry.composition.commitId);
    };
    picker.itemBuilder = [this, time](const IndexedComposition &entry, const SearchPickerController &controller,
                                      int row) -> QWidget * {
        const qint64 id = entry.composition.commitId;
        const CompositionDropdownConfig &c = m_config;
        CompositionCardConfig card;
        card.name = entry.label;
        card.durationSeconds = entry.composition.durationSeconds;
        card.isOriginal = entry.composition.isRaw;
        card.isActive = id == c.activeCompositionId.value_or(0);
        card.isHighlighted = controller.selectedIndex == row;
        card.showCheckmark = true;
        card.highlightQuery = controller.query;
        card.onTap = [this, id] {
            if (m_config.onSelect)
                m_config.onSelect(id);
        };
        card.onDuplicate = [this, id] {
            if (m_config.onDuplicate)
                m_config.onDuplicate(id);
        };
        card.onDelete = [this, id] {
            if (m_config.onDelete)
                m_config.onDelete(id);
        };
        card.onExport = [this, id] {
            if (m_config.onExport)
                m_config.onExport(id);
        };
        card.onRename = [this, id](const QString &name) {
            if (m_config.onRename)
                m_config.onRename(id, name);
        };
        if (!c.strings.renameCompositionTitle.isEmpty())
            card.renameTitle = c.strings.renameCompositionTitle;
        if (!c.strings.compositionNameHint.isEmpty())
            card.renameFieldLabel = c.strings.compositionNameHint;
        card.padding = QMargins(12, 8, 12, 8);
        card.canEdit = c.canEdit;
        card.onEditBlocked = c.onEditBlocked;
        return new CompositionCard(std::move(card), nullptr, time);
    };
    m_picker = new SearchPickerList<IndexedComposition>(std::move(picker), nullptr, time);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_picker);
}

} // namespace corvane::ui
