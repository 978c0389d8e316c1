#pragma once

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/popover_toolbar.h"

#include <QList>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

// Sorted ranges with overlapping and touching ones joined; empty ranges are
// kept.
std::vector<TextRange> mergeTextRanges(std::vector<TextRange> ranges);

// What the word menu of one paragraph looks at.
struct WordMenuSelection {
    std::vector<TextRange> selectedRanges{};
    QList<TextEdit> edits{};
    std::vector<TextRange> wordBoundaries{};
    QSet<int> silenceWordIndices{};
};

// Every word the merged selection overlaps is a silence chip (and there is at
// least one).
bool isSelectionOnlySilence(const WordMenuSelection &selection);
// One merged range over exactly one word, which is not a silence chip.
bool isSingleNonSilenceWordSelection(const WordMenuSelection &selection);
// The edits overlapping the first merged range, in the order of `edits`.
QList<TextEdit> editsInSelection(const WordMenuSelection &selection);

// The actions behind the menu's items; an absent one hides its item where
// the menu says so, else the item only closes the menu.
struct WordMenuActions {
    std::function<void()> correct{};      // opens the correction field or refuses
    std::function<void()> deleteSelection{};
    std::function<void(TextRange)> adjustWord{};
    std::function<void(int offset)> adjustSilence{}; // the chip's counter at this offset
    std::function<void(const TextEdit &)> discardEdit{};
    std::function<void(TextRange)> insertSilence{};
    std::function<void(TextRange)> copy{};
    std::function<void(TextRange)> paste{};
    std::function<void(TextRange)> pasteAsSpeech{};
    std::function<void(TextRange)> changeSpeaker{};
    std::function<void()> exportSelection{};
    std::function<void(TextRange)> reset{};
    std::function<void()> onEditingGated{};
    // Closes the menu: clearing the selection, or keeping it.
    std::function<void(bool clearSelection)> close{};
    bool canPasteUnits = false;
    bool clipboardHasText = false;
    bool editLocked = false;
};

// The bar's items for the selection: the silence-only form (Delete, Adjust)
// or Correct, Delete, Adjust, Discard, Insert silence.
std::vector<PopoverToolbarItem> wordMenuToolbarItems(const WordMenuSelection &selection,
                                                     const WordMenuActions &actions,
                                                     const TranscriptMenuStrings &strings);
// The More options list: Copy, Paste or the speech Paste, Cut, Change
// speaker, Export, Reset.
std::vector<ActionItem> wordMenuMoreItems(const WordMenuSelection &selection, const WordMenuActions &actions,
                                          const TranscriptMenuStrings &strings);

// The three-dots button at the end of the word menu that opens the More
// options list under itself; highlighted while hovered or open.
class WordMenuMoreTrigger : public QWidget {
    Q_OBJECT
public:
    WordMenuMoreTrigger(std::function<std::vector<ActionItem>()> items, QString label, QWidget *parent = nullptr);
    bool isOpen() const { return m_open; }
    void open();
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<std::vector<ActionItem>()> m_items;
    bool m_open = false;
};

// The word menu's bar for a selection: the silence-only form without More
// options, or the full bar with the More options trigger at its end.
PopoverToolbar *buildWordContextMenu(const WordMenuSelection &selection, const WordMenuActions &actions,
                                     const TranscriptMenuStrings &strings, QWidget *parent = nullptr);

} // namespace corvane::ui
