#pragma once

#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_selection_math.h"
#include "editor_ui/ui_export.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

class EditorTranscriptViewer;
class TranscriptViewerDelegate;


// The viewer's commands that change words: delete (Backspace, Delete, the
// menus), correct, Correct All and reset to the original. Every change goes to
// the session by state index; the transcript shows it after the next reload.
class CORVANE_UI_EXPORT TranscriptViewerActions {
public:
    TranscriptViewerActions(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                            LifeWatch alive);
    ~TranscriptViewerActions();

    // Keyboard and menu commands; each says whether it acted.
    bool handleDeleteSelectionShortcut();
    bool handleBackspaceShortcut();
    bool handleForwardDeleteShortcut();

    // Handlers given to the paragraphs and the selection controller.
    QCoro::Task<bool> handleDelete(int segmentIndex, TextRange range);
    QCoro::Task<bool> handleDeleteSelections(SelectionMap selections);
    QCoro::Task<void> handleCorrect(int segmentIndex, TextRange range, QString text, bool regenerateAudio);
    QCoro::Task<void> handleCorrectAll(QString original, QString replacement, bool regenerateAudio);
    QCoro::Task<void> resetRange(qint64 first, qint64 last);
    // Silences, music and new takes.
    // The editor's insert-silence command: 500 ms after the selection (or the
    // anchor, else the playhead's word); refused with the music notice where
    // the selection cuts into music or the playhead is in it.
    bool handleInsertSilenceShortcut();
    // The paragraph menu's Insert Silence, under the same music gate.
    bool handleInsertSilence(int segmentIndex, TextRange range);
    // Separates music from speech in the paragraph block at the point (the
    // whole paragraph when no word lies there); nothing without a paragraph.
    QCoro::Task<void> separateMusicInParagraph(std::optional<int> segmentIndex, QPointF global);
    QCoro::Task<void> regenerateTtsPreview(std::optional<GroupId> group);
    void resetSegmentRange(int segmentIndex, TextRange range);
    void resetFromSelection();

    std::optional<StateRange> stateRangeForSelections(const SelectionMap &selections) const;
    std::optional<StateRange> stateRangeForSegmentRange(int segmentIndex, TextRange range) const;
    QList<qint64> activeSelectionStateIndices() const;
    std::optional<SelectionMap> anchorAsSelection() const;
    bool selectionViolatesMusicBoundary(const SelectionMap &selections) const;
    static void notifyMusicBoundaryBlocked();
    bool playheadInsideMusic() const;
    void reportEngineFailure(const QString &operation, const QString &error) const;
    void showOfflineToast() const;

    // A delete is with the session; further ones are refused until it ends.
    bool deleteInFlight() const { return m_deleteInFlight; }
    // The range shown as being processed while a correction regenerates audio.
    std::optional<TextRange> processingRangeFor(int segmentIndex) const;

    QCoro::Task<bool> deleteIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit,
                                    std::function<void()> onApplied);

private:
    bool mounted() const { return bool(m_alive); }
    bool editingAllowed() const;
    void refuse() const;
    void setCorrectionMark(std::optional<int> segmentIndex, std::optional<TextRange> range);
    void shakeWord(int segmentIndex, TextRange range);

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    LifeWatch m_alive;
    bool m_deleteInFlight = false;
    std::optional<int> m_correctingSegmentIndex;
    std::optional<TextRange> m_correctingRange;
};

} // namespace corvane::ui
