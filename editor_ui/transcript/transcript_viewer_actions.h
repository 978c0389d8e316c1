#pragma once

#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class EditorTranscriptViewer;
class TranscriptViewerDelegate;
struct CorrectAllScanResult;

// The smallest and the largest engine state index of a selection.
struct StateRange {
    qint64 first = 0;
    qint64 last = 0;
    bool operator==(const StateRange &) const = default;
};

// A word by paragraph index and word index within the paragraph.
struct WordPosition {
    int segment = 0;
    int word = 0;
    auto operator<=>(const WordPosition &) const = default;
};

// Pure reads of the loaded paragraphs that the viewer's commands share.
namespace TranscriptSelectionMath {
// The state range of a selection; words with a negative state index add nothing.
std::optional<StateRange> stateRangeForSelections(const QList<TranscriptSegment> &segments,
                                                  const SelectionMap &selections);
// The first and the last addressable word of one range, in word order.
std::optional<StateRange> stateRangeForSegmentRange(const QList<TranscriptSegment> &segments, int segmentIndex,
                                                    TextRange range);
// Runs of music words in display order, across paragraphs; words pending
// deletion neither extend nor end a run.
std::vector<std::vector<WordPosition>> musicGroups(const QList<TranscriptSegment> &segments);
// True when a selection takes some but not all whole words of a music run.
bool violatesMusicBoundary(const QList<TranscriptSegment> &segments, const SelectionMap &selections);
// "N occurrence(s) could not be corrected because ...".
QString skippedMessage(const CorrectAllScanResult &scan);
bool isCancelledEngineError(const QString &error);
bool isOfflineEngineError(const QString &error);
} // namespace TranscriptSelectionMath

// The viewer's commands that change words: delete (Backspace, Delete, the
// menus), correct, Correct All and reset to the original. Every change goes to
// the session by state index; the transcript shows it after the next reload.
class TranscriptViewerActions {
public:
    TranscriptViewerActions(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                            std::shared_ptr<bool> alive);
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
    bool mounted() const { return *m_alive; }
    bool editingAllowed() const;
    void refuse() const;
    void setCorrectionMark(std::optional<int> segmentIndex, std::optional<TextRange> range);
    void shakeWord(int segmentIndex, TextRange range);

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    std::shared_ptr<bool> m_alive;
    bool m_deleteInFlight = false;
    std::optional<int> m_correctingSegmentIndex;
    std::optional<TextRange> m_correctingRange;
};

} // namespace corvane::ui
