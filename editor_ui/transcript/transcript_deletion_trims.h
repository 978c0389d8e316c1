#pragma once

#include "editor_ui/selection/deletion_edge_handles.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QMap>
#include <QPointF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

class EditorTranscriptViewer;
class TranscriptViewerDelegate;

// The trim arithmetic over the loaded paragraphs, free of any widget.
namespace DeletionTrimMath {

// The trim of a pending deletion group: none when the group has no deleted
// word that is not a silence, or when it belongs to a correction (an edit of
// the group inserts text or carries voice takes).
std::optional<TranscriptDeletionTrim> resolve(const QList<TranscriptSegment> &segments, const QList<TextEdit> &edits,
                                              GroupId groupId);

// How far the edges of the run from `first` to `last` may travel: up to the
// nearest word of another pending edit, across paragraphs and ordinary words,
// never ending on a silence. (first, last) when nothing wider holds.
std::pair<qint64, qint64> travelBounds(const QList<TranscriptSegment> &segments, GroupId groupId, qint64 first,
                                       qint64 last);

// The paragraphs with the group's deletion spanning exactly start..end:
// words of the group outside it become ordinary, words inside it join it.
QList<TranscriptSegment> segmentsWithSpan(const QList<TranscriptSegment> &snapshot, GroupId groupId, qint64 start,
                                          qint64 end);

// The edge target from the paragraphs' answers (in paragraph order): the
// nearest one, stepped to the neighbouring candidate of another paragraph
// when the point lies beyond its first or last candidate.
std::optional<qint64> chooseEdgeTarget(const std::vector<EdgeTargetAnswer> &answers,
                                       const std::function<std::vector<qint64>()> &allCandidates);

} // namespace DeletionTrimMath

// The viewer's side of dragging the edges of a pending deletion: which
// deletions are trimmable, the live preview of the dragged span and the
// retarget request when the drag ends. While a drag runs the viewer shows the
// preview; a reload during the drag becomes the drag's new base, so a refused
// retarget never brings back paragraphs older than the session's.
class TranscriptDeletionTrims {
public:
    TranscriptDeletionTrims(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                            LifeWatch alive);

    std::optional<TranscriptDeletionTrim> deletionTrimForEdit(const TextEdit &edit);
    std::optional<qint64> resolveEdgeTarget(QPointF global, GroupId groupId, qint64 minStateIndex,
                                            qint64 maxStateIndex) const;
    void dragStarted(const TextEdit &edit);
    void dragUpdated(const TextEdit &edit, qint64 start, qint64 end);
    QCoro::Task<void> dragEnded(TextEdit edit, qint64 start, qint64 end);

    // The viewer loaded the session's paragraphs: cached trims go, and a
    // running drag takes them as its base; the answer is what to show instead
    // (its span applied again), none to show them as loaded.
    std::optional<QList<TranscriptSegment>> segmentsReloaded(const QList<TranscriptSegment> &loaded);
    bool isDragging() const { return m_snapshot.has_value(); }
    std::optional<int> dragSegmentIndex() const { return m_dragSegmentIndex; }
    // Tells the pending groups that the next selected group opens without scrolling.
    std::function<void(bool)> setSkipNextGroupScroll{};

private:
    void showSegments(QList<TranscriptSegment> segments);

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    LifeWatch m_alive;
    QMap<GroupId, std::optional<TranscriptDeletionTrim>> m_cache;
    std::optional<QList<TranscriptSegment>> m_snapshot;
    std::optional<std::pair<qint64, qint64>> m_original;
    std::optional<int> m_dragSegmentIndex;
    // The group and span of the last preview shown, applied again over a reload.
    std::optional<GroupId> m_previewGroup;
    std::optional<std::pair<qint64, qint64>> m_previewSpan;
};

} // namespace corvane::ui
