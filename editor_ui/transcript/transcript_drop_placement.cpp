/*
 * Turns a pointer position or a paragraph index into an engine position and asks the delegate to
 * put the audio there. The free functions count over the paragraph list and keep no state;
 * TranscriptImportDrop joins them to the view through its callbacks. A drag start stores the
 * dragged unit, pointer moves refresh the stored placement, and the drop uses that placement and
 * then clears the drag state. Words with a negative state index are passed over when positions are
 * counted.
 */
#include "editor_ui/transcript/transcript_drop_placement.h"

#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <QMimeData>
#include <QUrl>

#include <cmath>

namespace corvane::ui {

QString importChipMimeType() { return QStringLiteral("application/x-corvane-import-chip"); }

bool acceptsTranscriptDrop(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasFormat(importChipMimeType()))
        return true;
    if (!data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // std::all_of is true for an empty list, hence the separate isEmpty check. A single URL that
    // is not a local file turns down the whole drop.
    return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl &u) { return u.isLocalFile(); });
}

std::optional<qint64> lastStateIndexUpTo(const QList<TranscriptSegment> &segments, int n)
{
    // `n` may lie outside the list: past the end it is cut to the last paragraph, and -1 skips the
    // loop and gives none, which is how the place before paragraph 0 becomes position 0.
    for (int j = std::min(n, int(segments.size()) - 1); j >= 0; --j) {
        const QList<TranscriptWord> &words = segments[j].words;
        for (auto it = words.crbegin(); it != words.crend(); ++it)
            if (it->stateIndex >= 0)
                return it->stateIndex;
    }
    return std::nullopt;
}

qint64 stateIndexAfterSegment(const QList<TranscriptSegment> &segments, int n)
{
    return insertionPosition(lastStateIndexUpTo(segments, n));
}

qint64 stateIndexForWordGap(const QList<TranscriptSegment> &segments, int i, int charOffset)
{
    if (i < 0 || i >= segments.size() || segments[i].words.isEmpty())
        return insertionPosition(std::nullopt);
    const QList<TranscriptWord> &words = segments[i].words;
    const QList<std::pair<int, int>> offsets = computeTranscriptCharOffsets(words);
    std::optional<qint64> before;
    // A word that starts exactly at the gap stays behind it. With "one two three" (starts 0, 4, 8;
    // state indices 5, 6, 7) and charOffset 8, the last word counted is "two", so the position is
    // 6 + 1 = 7.
    for (int w = 0; w < words.size() && offsets[w].first < charOffset; ++w)
        if (words[w].stateIndex >= 0)
            before = words[w].stateIndex;
    if (before)
        return insertionPosition(before);
    // The words before the gap are all display-only, or there are none, so the search goes back to
    // earlier paragraphs.
    return stateIndexAfterSegment(segments, i - 1);
}

std::optional<TranscriptDropPlacement>
boundaryDropPlacement(const QList<TranscriptSegment> &segments,
                      const std::function<std::optional<QRectF>(int)> &itemRect, const QPointF &p)
{
    for (int i = 0; i < segments.size(); ++i) {
        const std::optional<QRectF> rect = itemRect ? itemRect(i) : std::nullopt;
        // An item without a usable box cannot hold the pointer, but a later one still may.
        if (!rect || !std::isfinite(rect->top()) || !std::isfinite(rect->left()))
            continue;
        if (!(rect->left() <= p.x() && p.x() < rect->right() && rect->top() <= p.y() && p.y() < rect->bottom()))
            continue;
        // The 20 px put the line in the middle of the 40 px that follow a paragraph; the first
        // item has no such space above it. For a later item from y 100 to 300 the lines are at 80
        // and 280, so the halves meet at 180, and that tie goes to the line below.
        const double above = i == 0 ? rect->top() : rect->top() - 20;
        const double below = rect->bottom() - 20;
        const bool after = std::abs(p.y() - below) <= std::abs(p.y() - above);
        TranscriptDropPlacement placement;
        placement.stateIndex = stateIndexAfterSegment(segments, after ? i : i - 1);
        const double y = after ? below : above;
        placement.boundaryRect = QRectF(QPointF(rect->left(), y), QPointF(rect->right(), y));
        return placement;
    }
    return std::nullopt;
}

TranscriptImportDrop::TranscriptImportDrop(TranscriptViewerDelegate &delegate) : m_delegate(delegate) {}

std::optional<UnitId> TranscriptImportDrop::importUnitOf(const TranscriptSegment &segment)
{
    return segment.words.isEmpty() ? std::nullopt : segment.words.front().unitId;
}

void TranscriptImportDrop::onImportDragStarted(std::optional<UnitId> unitId)
{
    // The active flag is kept apart from the unit because a drag may start without one;
    // handleImportDrop then inserts the staged audio instead of moving a unit.
    m_draggedImportUnitId = unitId;
    m_importDragActive = true;
    if (onChanged)
        onChanged();
    if (startAutoScroll)
        startAutoScroll();
}

void TranscriptImportDrop::updateDropPlacement(const QPointF &p)
{
    std::optional<TranscriptDropPlacement> placement = resolveDropPlacement(p);
    if (placement == m_dropPlacement)
        return; // the view rebuilds only when the place moved
    m_dropPlacement = std::move(placement);
    if (onChanged)
        onChanged();
}

std::optional<TranscriptDropPlacement> TranscriptImportDrop::resolveDropPlacement(const QPointF &p) const
{
    if (!allowed() || !segments)
        return std::nullopt;
    const QList<TranscriptSegment> &list = segments();
    // A word gap wins over a paragraph boundary. It fills the caret fields and leaves boundaryRect
    // empty, while a boundary does the opposite.
    if (wordGapAt)
        if (const std::optional<std::pair<int, WordGap>> gap = wordGapAt(p)) {
            TranscriptDropPlacement placement;
            placement.caretCenter = gap->second.caretCenter;
            placement.lineHeight = gap->second.lineHeight;
            placement.stateIndex = stateIndexForWordGap(list, gap->first, gap->second.charOffset);
            return placement;
        }
    return boundaryDropPlacement(list, itemRect, p);
}

void TranscriptImportDrop::handleImportDrop(int index)
{
    if (allowed() && segments) {
        // The placement last shown comes first, so the audio lands where the indicator was.
        // Without one the drag's last pointer is resolved now, and if that fails too the audio
        // goes after paragraph `index`.
        std::optional<TranscriptDropPlacement> placement = m_dropPlacement;
        if (!placement && dragPointer)
            if (const std::optional<QPointF> pointer = dragPointer())
                placement = resolveDropPlacement(*pointer);
        const qint64 position = placement ? placement->stateIndex : stateIndexAfterSegment(segments(), index);
        // Not awaited: the session reports its own failures.
        if (m_draggedImportUnitId)
            m_delegate.moveImport(*m_draggedImportUnitId, position);
        else
            m_delegate.insertStagedAudioAtPosition(position);
    }
    // Runs even when editing is not allowed, so a refused drop leaves no indicator and no running
    // auto-scroll.
    clearDragState();
}

void TranscriptImportDrop::clearDragState()
{
    if (stopAutoScroll)
        stopAutoScroll();
    // Taken before the resets, which would hide the difference. The listener is called after them
    // and so reads the cleared state; a second call in a row does not notify again.
    const bool changed = m_importDragActive || m_draggedImportUnitId || m_dropPlacement;
    m_importDragActive = false;
    m_draggedImportUnitId.reset();
    m_dropPlacement.reset();
    if (changed && onChanged)
        onChanged();
}

void TranscriptImportDrop::insertPendingImportAtMidpoint(int midVisibleIndex)
{
    if (!allowed() || !segments)
        return;
    m_delegate.insertStagedAudioAtPosition(stateIndexAfterSegment(segments(), midVisibleIndex));
}

std::optional<int> TranscriptImportDrop::findImportSegmentAtPosition(double seconds) const
{
    if (!segments)
        return std::nullopt;
    const QList<TranscriptSegment> &list = segments();
    // The end is exclusive, so clips that touch never both match: one from 2000 to 5000 ms holds
    // 2.0 s but not 5.0 s.
    for (int i = 0; i < list.size(); ++i)
        if (list[i].isImported && list[i].startMs / 1000.0 <= seconds && seconds < list[i].endMs / 1000.0)
            return i;
    return std::nullopt;
}

} // namespace corvane::ui
