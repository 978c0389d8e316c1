/*
 * Answers questions about where words, ranges and carets lie in a laid-out paragraph. Points
 * arrive in global coordinates and are mapped into the view, while original offsets go through the
 * view's offset map to rendered ones before paragraphRangeBoxes turns them into boxes. Scroll
 * targets take the first of those boxes into the viewport's coordinates and add the scroll bar's
 * value. Word gaps build on the nearest-word search, run without a distance limit. Nothing is
 * cached, so each answer reflects the view at the time of the call.
 */
#include "editor_ui/selection/paragraph_geometry.h"

#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/selection/paragraph_text_view.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <cmath>

namespace corvane::ui {

namespace {

// The layout count is tested first, so textLayout() is not called on a view that has no layout.
bool laidOut(const ParagraphTextView &view) { return view.layoutCount() > 0 && view.textLayout().lineCount() > 0; }

} // namespace

QAbstractScrollArea *ParagraphGeometry::enclosingScrollArea(const ParagraphTextView &view)
{
    // The walk starts at the parent, and the innermost scroll area wins when several are nested.
    for (QWidget *w = view.parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
    return nullptr;
}

bool ParagraphGeometry::containsGlobalPoint(const QPointF &global) const
{
    if (!laidOut(m_view) || m_view.size().isEmpty())
        return false;
    const QPointF local = m_view.mapFromGlobal(global);
    return QRectF(QPointF(0, 0), QSizeF(m_view.size())).contains(local);
}

std::optional<double> ParagraphGeometry::textRangeScrollTarget(const TextRange &range) const
{
    if (!laidOut(m_view) || m_view.size().isEmpty())
        return std::nullopt;
    const ParagraphOffsetMap &map = m_view.map();
    // Mapping the end as exclusive keeps a gap or marker that stands right at the range's end out
    // of the boxes.
    const TextRange rendered{map.originalToRendered(range.start, false), map.originalToRendered(range.end, true)};
    const std::vector<QRectF> boxes = paragraphRangeBoxes(m_view.textLayout(), rendered);
    if (boxes.empty())
        return std::nullopt;
    QAbstractScrollArea *area = enclosingScrollArea(m_view);
    if (!area)
        return std::nullopt;
    const QWidget *viewport = area->viewport();
    // Going through global coordinates gives a position that already includes the current
    // scrolling, so top is measured from the visible edge.
    const QPointF topLeft = viewport->mapFromGlobal(m_view.mapToGlobal(boxes.front().topLeft()));
    const double top = topLeft.y();
    const double bottom = top + boxes.front().height();
    const double height = viewport->height();
    // In a viewport 600 high, a line between 64 and 536 counts as visible and nothing scrolls.
    if (top >= revealMargin && bottom <= height - revealMargin)
        return std::nullopt;
    const QScrollBar *bar = area->verticalScrollBar();
    // With the bar at 200 and the line's top at 500 in a viewport 600 high, the target is 200 +
    // 500 - 300 = 400.
    const double target = bar->value() + top - height / 2;
    return std::clamp(target, double(bar->minimum()), double(bar->maximum()));
}

std::optional<double> ParagraphGeometry::activeWordScrollTarget() const
{
    if (!laidOut(m_view))
        return std::nullopt;
    const std::vector<TextRange> played = m_view.playedWordRenderedRanges();
    QAbstractScrollArea *area = enclosingScrollArea(m_view);
    if (played.empty() || !area)
        return std::nullopt;
    // These ranges are already rendered offsets, so they must not go through the offset map again.
    const std::vector<QRectF> boxes = paragraphRangeBoxes(m_view.textLayout(), played.front());
    if (boxes.empty())
        return std::nullopt;
    const QPointF topLeft = area->viewport()->mapFromGlobal(m_view.mapToGlobal(boxes.front().topLeft()));
    // Unlike textRangeScrollTarget, this is not clamped to the bar's range and is given even when
    // the line is already in view.
    return area->verticalScrollBar()->value() + topLeft.y();
}

std::optional<QPointF> ParagraphGeometry::caretOffset(int rendered) const { return m_view.caretOffset(rendered); }

std::optional<double> ParagraphGeometry::caretY(int rendered) const
{
    const std::optional<QPointF> caret = caretOffset(rendered);
    return caret ? std::optional<double>(caret->y()) : std::nullopt;
}

std::optional<int> ParagraphGeometry::wordIndexAt(const QPointF &global, double slopLines) const
{
    const std::vector<TextRange> &words = m_view.input().styled.wordBoundaries;
    if (!laidOut(m_view) || words.empty())
        return std::nullopt;
    const QPointF local = m_view.mapFromGlobal(global);
    // A point on an edit's drawn text or in a gap has no original offset, so it finds no word,
    // whatever the slop.
    const std::optional<int> original = m_view.map().renderedToOriginal(m_view.renderedCharIndexAt(local));
    if (!original)
        return std::nullopt;
    const int a = std::clamp(*original, 0, int(m_view.input().styled.segmentText.size()));
    std::optional<int> nearest;
    int best = std::numeric_limits<int>::max();
    for (size_t i = 0; i < words.size(); ++i) {
        const TextRange &w = words[i];
        if (w.start <= a && a < w.end) {
            nearest = int(i);
            best = 0;
            break;
        }
        // Both sides count from 1: for a word 4..9, offsets 3 and 9 are each at distance 1.
        const int distance = a < w.start ? w.start - a : a - w.end + 1;
        // The strict comparison lets the earlier word win a tie, as on the single space between
        // two words.
        if (distance < best) {
            best = distance;
            nearest = int(i);
        }
    }
    if (!nearest || !std::isfinite(slopLines))
        return nearest;
    // Within the slop: the word's boxes, inflated by slopLines of their height.
    const ParagraphOffsetMap &map = m_view.map();
    const TextRange &w = words[size_t(*nearest)];
    const std::vector<QRectF> boxes = paragraphRangeBoxes(
        m_view.textLayout(), {map.originalToRendered(w.start, false), map.originalToRendered(w.end, true)});
    if (boxes.empty())
        return nearest;
    QRectF around = boxes.front();
    for (const QRectF &box : boxes)
        around = around.united(box);
    const double grow = slopLines * around.height();
    return around.adjusted(-grow, -grow, grow, grow).contains(local) ? nearest : std::nullopt;
}

std::optional<WordGap> ParagraphGeometry::wordGapAtGlobalPosition(const QPointF &global) const
{
    const std::vector<TextRange> &words = m_view.input().styled.wordBoundaries;
    if (!laidOut(m_view) || m_view.size().isEmpty() || words.empty())
        return std::nullopt;
    const std::optional<int> hit = wordIndexAt(global, std::numeric_limits<double>::infinity());
    if (!hit)
        return std::nullopt;
    const std::optional<QRectF> rect = m_view.wordRenderedRect(words[size_t(*hit)]);
    if (!rect)
        return std::nullopt;
    const QPointF local = m_view.mapFromGlobal(global);
    const bool after = local.x() > rect->center().x();
    // Gap i lies before word i, so the right half of word 2 gives gap 3, and the index runs from 0
    // to the number of words.
    const int gapIndex = *hit + (after ? 1 : 0);
    const std::optional<QRectF> before =
        gapIndex >= 1 ? m_view.wordRenderedRect(words[size_t(gapIndex - 1)]) : std::nullopt;
    const std::optional<QRectF> next =
        gapIndex < int(words.size()) ? m_view.wordRenderedRect(words[size_t(gapIndex)]) : std::nullopt;
    QRectF reference = *rect;
    double caretX = after ? rect->right() : rect->left();
    // Only neighbours on the same line share a midpoint: edges at 40 and 46 put the caret at 43.
    // Across a line break it stays at the edge of the word that was hit.
    if (before && next && std::abs(before->top() - next->top()) < 0.5) {
        caretX = (before->right() + next->left()) / 2;
        reference = *next;
    }
    WordGap gap;
    gap.caretCenter = m_view.mapToGlobal(QPointF(caretX, reference.center().y()));
    gap.charOffset = gapIndex < int(words.size()) ? words[size_t(gapIndex)].start
                                                  : int(m_view.input().styled.segmentText.size());
    gap.gapIndex = gapIndex;
    gap.lineHeight = reference.height();
    return gap;
}

} // namespace corvane::ui
