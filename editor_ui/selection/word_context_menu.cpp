/*
 * Decides what the word menu offers for a paragraph's selection and builds its bar and More
 * options list. The selected ranges are merged first, and the items that take a range work on the
 * first merged one. Item builders copy the actions and that range into their callbacks, so an open
 * menu keeps working on the state it was built from. Most decisions about which items appear fall
 * when the lists are built, while the edit lock is checked when an item is pressed.
 */
#include "editor_ui/selection/word_context_menu.h"

#include "corvane/live_guard.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace corvane::ui {

namespace {

QString wordMenuIcon(const char *name) { return QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(name)); }

// No value when nothing is selected; the builders then leave out the items that cannot do without
// a range.
std::optional<TextRange> wordMenuFirstRange(const WordMenuSelection &selection)
{
    const std::vector<TextRange> merged = mergeTextRanges(selection.selectedRanges);
    if (merged.empty())
        return std::nullopt;
    return merged.front();
}

void closeWordMenu(const WordMenuActions &actions, bool clearSelection = true)
{
    if (actions.close)
        actions.close(clearSelection);
}

// Locked paragraphs refuse the item through the gate and only close.
bool wordMenuGated(const WordMenuActions &actions)
{
    if (!actions.editLocked)
        return false;
    if (actions.onEditingGated)
        actions.onEditingGated();
    closeWordMenu(actions);
    return true;
}

// A silence holds no text: the empty range at its place selects it.
bool selectsWord(const TextRange &range, const TextRange &word)
{
    // The overlap test below cannot match a silence at 5..5 with the range 5..5, since 5 < 5 is
    // false. A wider range such as 3..8 does not count as selecting that silence.
    if (word.start == word.end)
        return range.start == word.start && range.end == word.end;
    return range.start < word.end && word.start < range.end;
}

} // namespace

// Ranges 10..14, 0..5 and 5..8 become 0..8 and 10..14.
std::vector<TextRange> mergeTextRanges(std::vector<TextRange> ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    std::vector<TextRange> out;
    for (const TextRange &r : ranges) {
        // Strictly greater, so a range starting right where the last one ends joins it. An empty
        // range at such an edge is absorbed; one standing apart stays in the list.
        if (out.empty() || r.start > out.back().end)
            out.push_back(r);
        else
            out.back().end = std::max(out.back().end, r.end);
    }
    return out;
}

// One selected word that is not a silence settles the answer at once. When the ranges touch no
// word at all, the result is false as well.
bool isSelectionOnlySilence(const WordMenuSelection &selection)
{
    if (selection.silenceWordIndices.isEmpty() || selection.selectedRanges.empty())
        return false;
    bool any = false;
    for (const TextRange &range : mergeTextRanges(selection.selectedRanges)) {
        for (int i = 0; i < int(selection.wordBoundaries.size()); ++i) {
            // The position in wordBoundaries is the number that silenceWordIndices holds, so both
            // must describe the same word list.
            const TextRange &word = selection.wordBoundaries[std::size_t(i)];
            if (selectsWord(range, word)) {
                if (!selection.silenceWordIndices.contains(i))
                    return false;
                any = true;
            }
        }
    }
    return any;
}

// Uses plain overlap instead of selectsWord: an empty silence strictly inside the range counts as
// a further word, one at its edge does not. With a word at 0..4 and a silence at 4..4, the
// selection 0..4 still holds a single word.
bool isSingleNonSilenceWordSelection(const WordMenuSelection &selection)
{
    const std::vector<TextRange> merged = mergeTextRanges(selection.selectedRanges);
    if (merged.size() != 1)
        return false;
    int count = 0;
    int index = -1;
    for (int i = 0; i < int(selection.wordBoundaries.size()); ++i) {
        const TextRange &word = selection.wordBoundaries[std::size_t(i)];
        if (merged.front().start < word.end && word.start < merged.front().end) {
            ++count;
            index = i;
        }
    }
    // The index is that of the last hit, which says something only when there was exactly one.
    return count == 1 && !selection.silenceWordIndices.contains(index);
}

// With 5..12 and 20..25 selected, an edit at 10..14 is returned and one at 20..22 is not, because
// only the first merged range counts.
QList<TextEdit> editsInSelection(const WordMenuSelection &selection)
{
    const std::optional<TextRange> first = wordMenuFirstRange(selection);
    QList<TextEdit> out;
    if (!first)
        return out;
    for (const TextEdit &edit : selection.edits)
        if (edit.range.start < first->end && first->start < edit.range.end)
            out << edit;
    return out;
}

std::vector<PopoverToolbarItem> wordMenuToolbarItems(const WordMenuSelection &selection,
                                                     const WordMenuActions &actions,
                                                     const TranscriptMenuStrings &strings)
{
    const std::optional<TextRange> first = wordMenuFirstRange(selection);
    std::vector<PopoverToolbarItem> items;
    auto add = [&items](const char *icon, const QString &label, std::function<void()> onPressed,
                        std::optional<QString> tooltip = std::nullopt) {
        PopoverToolbarItem item;
        item.icon = wordMenuIcon(icon);
        item.label = label;
        item.onPressed = std::move(onPressed);
        item.tooltip = std::move(tooltip);
        // The key follows the displayed label: "Insert silence" gives word_menu_insert_silence.
        // Another label text therefore gives another key.
        item.key = QStringLiteral("word_menu_%1").arg(label.toLower().replace(QLatin1Char(' '), QLatin1Char('_')));
        items.push_back(std::move(item));
    };
    // Does not close the menu. That is left to the action, which can keep the menu open when the
    // deletion does not go through.
    auto deleteSelection = [actions] {
        if (actions.deleteSelection)
            actions.deleteSelection();
    };

    // Silences have no text to correct and no More options, so their list ends here.
    if (isSelectionOnlySilence(selection)) {
        add("icon_trash", strings.deleteLabel, deleteSelection);
        add("icon_filter_settings_sort", strings.adjustLabel, [actions, first] {
            if (!first)
                return;
            // The offset was captured when the item was built, so it is still there after closing
            // has cleared the selection. The menu is gone before the adjustment starts.
            closeWordMenu(actions);
            if (actions.adjustSilence)
                actions.adjustSilence(first->start);
        });
        return items;
    }

    // Closes the menu itself only when the paragraph is locked; otherwise the action decides what
    // takes the menu's place.
    add("icon_edit", strings.correctLabel, [actions] {
        if (wordMenuGated(actions))
            return;
        if (actions.correct)
            actions.correct();
    });
    add("icon_trash", strings.deleteLabel, deleteSelection);
    // The callback is tested here and not again in the lambda, which holds its own copy of the
    // actions.
    if (actions.adjustWord && isSingleNonSilenceWordSelection(selection)) {
        add(
            "icon_filter_settings_sort", strings.adjustLabel,
            [actions, first] {
                if (first)
                    actions.adjustWord(*first);
                closeWordMenu(actions);
            },
            strings.adjustTooltip);
    }
    // A copy taken at build time: discarding one edit may change the paragraph's edits, but not
    // the list the loop walks. The number of edits also picks between the two labels.
    const QList<TextEdit> edits = editsInSelection(selection);
    if (!edits.isEmpty()) {
        add("icon_close", edits.size() == 1 ? strings.discardLabel : strings.discardAllLabel, [actions, edits] {
            if (actions.discardEdit)
                for (const TextEdit &edit : edits)
                    actions.discardEdit(edit);
            closeWordMenu(actions);
        });
    }
    // Offered for silence-free and mixed selections alike; the action gets the whole first range,
    // not a single offset.
    if (actions.insertSilence && first) {
        add(
            "icon_plus", strings.insertSilenceLabel,
            [actions, first] {
                actions.insertSilence(*first);
                closeWordMenu(actions);
            },
            strings.insertSilenceTooltip);
    }
    return items;
}

std::vector<ActionItem> wordMenuMoreItems(const WordMenuSelection &selection, const WordMenuActions &actions,
                                          const TranscriptMenuStrings &strings)
{
    const std::optional<TextRange> first = wordMenuFirstRange(selection);
    std::vector<ActionItem> items;
    auto add = [&items](const char *icon, const QString &label, std::function<void()> onTap) {
        ActionItem item;
        item.icon = wordMenuIcon(icon);
        item.label = label;
        item.onTap = std::move(onTap);
        items.push_back(std::move(item));
    };
    // Always listed. Without a range or a copy action it only closes the menu.
    add("icon_copy", strings.copyLabel, [actions, first] {
        if (first && actions.copy)
            actions.copy(*first);
        closeWordMenu(actions);
    });
    // Units win over clipboard text, and both forms look the same to the user. When units can be
    // pasted but no paste action is set, the speech form does not step in and there is no Paste
    // item.
    if (first && actions.canPasteUnits && actions.paste) {
        add("icon_paste", strings.pasteLabel, [actions, first] {
            actions.paste(*first);
            closeWordMenu(actions);
        });
    } else if (first && !actions.canPasteUnits && actions.clipboardHasText && actions.pasteAsSpeech) {
        add("icon_paste", strings.pasteLabel, [actions, first] {
            actions.pasteAsSpeech(*first);
            closeWordMenu(actions);
        });
    }
    if (first) {
        add("icon_cut", strings.cutLabel, [actions, first] {
            // The lock is checked before copying, so a refused cut copies nothing.
            if (wordMenuGated(actions))
                return;
            // Copying comes first, while the text is still there to be read. Closing is left to
            // the delete action.
            if (actions.copy)
                actions.copy(*first);
            if (actions.deleteSelection)
                actions.deleteSelection();
        });
        // The menu closes on each path, whether the change was made, refused by the lock or had no
        // action behind it.
        add("icon_user", strings.changeSpeakerLabel, [actions, first] {
            if (actions.editLocked) {
                if (actions.onEditingGated)
                    actions.onEditingGated();
            } else if (actions.changeSpeaker) {
                actions.changeSpeaker(*first);
            }
            closeWordMenu(actions);
        });
    }
    add("icon_share", strings.exportSelectionMenuLabel, [actions] {
        if (actions.exportSelection)
            actions.exportSelection();
        // Keeps the selection, unlike the other items here that close the menu themselves.
        closeWordMenu(actions, false);
    });
    if (first && actions.reset) {
        // editLocked is the value copied when the menu was built; a lock set while the menu is
        // open is not seen here.
        add("icon_undo", strings.resetLabel, [actions, first] {
            if (actions.editLocked) {
                if (actions.onEditingGated)
                    actions.onEditingGated();
            } else {
                actions.reset(*first);
            }
            closeWordMenu(actions);
        });
    }
    return items;
}

WordMenuMoreTrigger::WordMenuMoreTrigger(std::function<std::vector<ActionItem>()> items, QString label,
                                         QWidget *parent)
    : QWidget(parent), m_items(std::move(items))
{
    setObjectName(QStringLiteral("word_menu_more"));
    // Makes Qt repaint the widget when the pointer enters or leaves, which the underMouse()
    // highlight in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    // Reached with Tab only; a click does not take the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(32, 32);
}

// The list is requested at each opening, not when the trigger is built. m_open is set before
// anything else runs, so a second call while the list is open returns at once.
void WordMenuMoreTrigger::open()
{
    if (m_open)
        return;
    m_open = true;
    update();
    // The close callback can run after the trigger has been destroyed, so it checks the guard
    // before touching the state.
    const LiveGuard guard(this);
    std::vector<ActionItem> items = m_items ? m_items() : std::vector<ActionItem>{};
    auto *menu = UIHelpers::showActionMenu({std::move(items)}, this, this, nullptr, [guard] {
        if (!guard)
            return;
        guard->m_open = false;
        guard->update();
    });
    // Without this reset the trigger would stay highlighted and refuse to open again.
    if (!menu) {
        m_open = false;
        update();
    }
}

// A press that is dragged off the button and released outside opens nothing.
void WordMenuMoreTrigger::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
}

void WordMenuMoreTrigger::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        open();
    else
        QWidget::keyPressEvent(event);
}

void WordMenuMoreTrigger::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_open || underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(set.hoverSurface);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), corner::m, corner::m);
    }
    // A 16 px icon at offset 8 sits in the middle of the 32 px button: (32 - 16) / 2 = 8.
    paintIcon(p, QRectF(8, 8, 16, 16), wordMenuIcon("icon_dots_menu"), set.iconPrimary);
}

PopoverToolbar *buildWordContextMenu(const WordMenuSelection &selection, const WordMenuActions &actions,
                                     const TranscriptMenuStrings &strings, QWidget *parent)
{
    PopoverToolbarConfig config;
    config.items = wordMenuToolbarItems(selection, actions, strings);
    config.showDividers = true;
    // The trailing factory holds copies of the selection, actions and strings, so the More options
    // list describes the same moment as the bar, however late it is opened.
    if (!isSelectionOnlySilence(selection)) {
        const QString label = strings.moreOptionsLabel;
        config.trailing = [selection, actions, strings, label] {
            return new WordMenuMoreTrigger([selection, actions, strings] {
                return wordMenuMoreItems(selection, actions, strings);
            }, label);
        };
    }
    auto *bar = new PopoverToolbar(config, parent);
    bar->setObjectName(QStringLiteral("word_context_menu"));
    return bar;
}

} // namespace corvane::ui
