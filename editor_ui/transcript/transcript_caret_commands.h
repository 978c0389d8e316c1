#pragma once

#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/ui_export.h"

#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include "corvane/live_guard.h"

class QWidget;

namespace corvane::ui {

// The transcript as a text editor for the keyboard: a word caret moved and
// extended word by word across paragraphs, select all, Enter, typing over a
// selection, undo inside an open correction, a click on a word, and what
// follows each selection change. Selections stay the controller's; these
// commands compute positions and hand it whole selections.
class CORVANE_UI_EXPORT TranscriptCaretCommands {
public:
    TranscriptCaretCommands(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                            LifeWatch alive);

    bool handleMoveCaret(int dir);
    bool handleExtendSelection(int dir);
    bool handleSelectAllShortcut();
    bool handleEnterShortcut();
    // The menu key: the selection's menu, as a secondary click on it opens it.
    bool handleShowSelectionMenu();
    bool handleTypedCharacter(const QString &character);
    bool handleUndoShortcut();
    bool handleRedoShortcut();
    void clearSelection();
    bool hasActiveCorrection() const;
    bool containsTranscriptTextAt(const QPointF &global) const;

    void handleWordTap(int segmentIndex, int wordIndex);
    std::optional<WordPosition> anchorWordPosition() const;
    // The played word, underlined in its paragraph, or none.
    std::optional<WordPosition> playedWordPosition() const;
    std::optional<std::pair<WordPosition, WordPosition>> selectionEdges(const SelectionMap &selections) const;
    std::optional<WordPosition> stepVisibleWord(WordPosition position, int dir) const;
    std::optional<std::pair<qint64, qint64>> computeSelectionTimeRange() const;
    void emitSelectionTimeRange();
    void seekToSelectionStart();
    // The controller's selection changed: the playhead goes to its first
    // word and its time range is published.
    void selectionChanged();
    // A paragraph opens its word menu: every other menu closes, selections stay.
    void hideOtherContextMenus(int segmentIndex);
    void handleChangeSpeaker(int segmentIndex, TextRange range, QWidget *context);
    void handleExportClipFromSelection();

private:
    bool mounted() const { return bool(m_alive); }
    bool validSegment(int index) const;
    TextRange wordRange(WordPosition position) const;
    // First and last word the range overlaps in its paragraph.
    std::optional<std::pair<int, int>> overlappedWords(int segmentIndex, TextRange range) const;

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    LifeWatch m_alive;
};

} // namespace corvane::ui
