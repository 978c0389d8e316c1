// The edge handles of pending deletions in a selectable paragraph: where each
// trimmable deletion begins and ends on screen, the handles drawn there, and
// the drag that snaps an edge to another word.

#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/runtime/frame_scheduler.h"

#include <algorithm>
#include <utility>

namespace corvane::ui {

namespace {

bool editHasGroup(const TextEdit &edit, GroupId group)
{
    return edit.groupIds && edit.groupIds->contains(group);
}

bool isPlainDeletion(const TextEdit &edit)
{
    return edit.insertedText.isEmpty() && !edit.deletedText.isEmpty();
}

} // namespace

bool WordSelectableText::hasPendingDelete() const
{
    return std::any_of(m_config.words.begin(), m_config.words.end(),
                       [](const TranscriptWord &w) { return w.isPendingDelete; });
}

// Lists the deletions whose edges can be dragged. Without onTrimDragEnd nobody would receive the
// new bounds, so no deletion qualifies then. An edit also drops out when it inserts text, or when
// deletionTrimFor gives no trim for it.
std::vector<TextEdit> WordSelectableText::adjustableDeletions() const
{
    std::vector<TextEdit> out;
    if (!m_config.deletionTrimFor || !m_config.onTrimDragEnd || !hasPendingDelete())
        return out;
    for (const TextEdit &edit : m_config.edits)
        if (isPlainDeletion(edit) && m_config.deletionTrimFor(edit))
            out.push_back(edit);
    return out;
}

// Works out where each edge handle stands, in this widget's coordinates. The result is empty
// without a trim callback, a laid-out text or a width, and the caller takes an empty list as "show
// no handles".
std::vector<EdgeSpec> WordSelectableText::measureEdges() const
{
    if (!m_config.deletionTrimFor)
        return {};
    const double w = width();
    if (m_text->layoutCount() == 0 || w <= 0)
        return {};
    if (m_config.trimDragSegmentIndex && *m_config.trimDragSegmentIndex != m_config.segmentIndex)
        return {}; // a drag runs in another paragraph
    // While an edge of this paragraph is dragged the old measurement is returned unchanged, so
    // measureEdgesNow() finds no difference and leaves the handles alone.
    if (m_edgeDrag)
        return m_edgeSpecs;
    // An edge belongs to the paragraph that holds its outermost deleted word. With a trim from
    // state index 5 to 9 and only words 5 to 7 pending here, this paragraph gets the start handle
    // and no end handle.
    const auto holds = [this](GroupId group, qint64 stateIndex) {
        return std::any_of(m_config.words.begin(), m_config.words.end(), [&](const TranscriptWord &word) {
            return word.isPendingDelete && word.groupId == group && word.stateIndex == stateIndex;
        });
    };
    const EdgeHandleLook &look = edgeHandleLook();
    std::vector<EdgeSpec> specs;
    for (const TextEdit &edit : adjustableDeletions()) {
        const std::optional<TranscriptDeletionTrim> trim = m_config.deletionTrimFor(edit);
        if (!trim)
            continue;
        const std::optional<TextRange> span = discardAnchorRenderedSpan(m_text->map(), m_config.edits, edit);
        if (!span)
            continue;
        // The range is the anchor's rendered start plus the length of the deleted text: a start of
        // 40 and 12 deleted characters give 40 to 52. The first rectangle then places the start
        // edge and the second one the end edge.
        const auto rects = m_text->renderedRangeRects({span->start, span->start + int(edit.deletedText.size())});
        if (!rects)
            continue;
        // The rectangles come in the text view's coordinates, while the handles are children of
        // this widget, hence the shift by the view's position.
        const QRectF first = rects->first.translated(m_text->pos());
        const QRectF last = rects->second.translated(m_text->pos());
        if (holds(trim->groupId, trim->startStateIndex)) {
            const EdgeStrip strip = edgeHandleStrip(first.left() - look.edgeGap, w);
            specs.push_back({trim->groupId, TranscriptTrimEdge::start, first, strip.left, strip.circleX});
        }
        if (holds(trim->groupId, trim->endStateIndex)) {
            const EdgeStrip strip = edgeHandleStrip(last.right() + look.edgeGap, w);
            specs.push_back({trim->groupId, TranscriptTrimEdge::end, last, strip.left, strip.circleX});
        }
    }
    return specs;
}

// Takes a fresh measurement and rebuilds the handles only if it differs from the last one. Call it
// once the layout is settled; scheduleEdgeMeasure() arranges that.
void WordSelectableText::measureEdgesNow()
{
    std::vector<EdgeSpec> next = measureEdges();
    if (EdgeSpec::listEquals(next, m_edgeSpecs))
        return; // the same measurement builds nothing again
    m_edgeSpecs = std::move(next);
    buildEdgeHandles();
}

// Asks for one measurement after the next frame, however often it is called before then. It still
// runs when no deletion is pending but old specs remain, because that measurement is what empties
// them and removes their handles.
void WordSelectableText::scheduleEdgeMeasure()
{
    if (m_edgeMeasureScheduled || (!hasPendingDelete() && m_edgeSpecs.empty()))
        return;
    m_edgeMeasureScheduled = true;
    FrameScheduler::instance().addPostFrameCallback(
        [this] {
            // The flag is cleared before measuring, so a request made from inside the measurement
            // is not swallowed.
            m_edgeMeasureScheduled = false;
            measureEdgesNow();
        },
        this);
    update(); // the measurement waits for a frame
}

// The circles show while the pointer is on one of the group's handles or on the deletion's own
// text. During a drag they are hidden for every group.
bool WordSelectableText::edgeCirclesVisible(const TranscriptDeletionTrim &trim) const
{
    if (m_edgeDrag)
        return false;
    if (m_hoveredDeletionGroupId == trim.groupId)
        return true;
    return m_hoveredEdit && editHasGroup(*m_hoveredEdit, trim.groupId);
}

void WordSelectableText::setHoveredDeletion(std::optional<GroupId> group)
{
    if (group == m_hoveredDeletionGroupId)
        return;
    m_hoveredDeletionGroupId = group;
    buildEdgeHandles();
}

// Brings the handle widgets in line with m_edgeSpecs: it finds the deletion and trim for each
// spec, adjusts the number of handles, then gives each handle its place and new callbacks. It
// measures nothing itself, so it can run on hover and drag changes without touching the layout.
void WordSelectableText::buildEdgeHandles()
{
    std::vector<std::pair<EdgeSpec, std::pair<TextEdit, TranscriptDeletionTrim>>> shown;
    if (m_config.deletionTrimFor) {
        const std::vector<TextEdit> deletions = m_edgeSpecs.empty() ? std::vector<TextEdit>{} : adjustableDeletions();
        for (const EdgeSpec &edgeSpec : m_edgeSpecs) {
            if (m_edgeDrag && edgeSpec.edge == m_edgeDrag->edge) {
                shown.push_back({edgeSpec, {m_edgeDrag->edit, m_edgeDrag->trim}});
                continue;
            }
            // The specs may be older than the configuration, since measuring waits for a frame. A
            // spec whose deletion has gone meanwhile is skipped here and disappears with the next
            // measurement.
            const auto it = std::find_if(deletions.begin(), deletions.end(),
                                         [&](const TextEdit &e) { return editHasGroup(e, edgeSpec.groupId); });
            if (it == deletions.end())
                continue;
            if (const std::optional<TranscriptDeletionTrim> trim = m_config.deletionTrimFor(*it))
                shown.push_back({edgeSpec, {*it, *trim}});
        }
    }
    // Paragraphs that never had a handle stop here and never create the marker layer. If handles
    // are left over, the code goes on so that they are removed.
    if (shown.empty() && m_edgeHandles.empty())
        return;
    if (!m_edgeLayer) {
        m_edgeLayer = new EdgeMarkerLayer(this);
        m_edgeLayer->setGeometry(rect());
        m_edgeLayer->show();
    }
    // The layer is raised first and each handle after it in the loop below, which keeps the
    // handles above the layer.
    m_edgeLayer->raise();
    // Handles are kept by position, so the one being dragged lives on.
    while (m_edgeHandles.size() > shown.size()) {
        DeletionEdgeHandle *gone = m_edgeHandles.back();
        m_edgeHandles.pop_back();
        // A handle in mid-drag may be the very one whose callback led here, so it is hidden at
        // once and destroyed later from the event loop. Deleting it directly could pull the object
        // away under its own running code.
        if (gone->isDragging()) {
            gone->hide();
            gone->deleteLater();
        } else {
            delete gone;
        }
    }
    while (m_edgeHandles.size() < shown.size()) {
        auto *handle = new DeletionEdgeHandle(this, m_time);
        handle->show();
        m_edgeHandles.push_back(handle);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        const EdgeSpec &edgeSpec = shown[i].first;
        // Edit and trim are copied because the callbacks outlive the local list they come from.
        const TextEdit edit = shown[i].second.first;
        const TranscriptDeletionTrim trim = shown[i].second.second;
        DeletionEdgeHandle::Callbacks callbacks;
        callbacks.onHover = [this, group = trim.groupId](bool inside) {
            setHoveredDeletion(inside ? std::optional<GroupId>(group) : std::nullopt);
        };
        callbacks.onDragStart = [this, edit, trim, edge = edgeSpec.edge] { onEdgeDragStart(edit, trim, edge); };
        callbacks.onDragUpdate = [this, trim, edge = edgeSpec.edge](QPointF global) {
            onEdgeDragUpdate(trim, edge, global);
        };
        callbacks.onDragEnd = [this] { onEdgeDragEnd(); };
        callbacks.onDragCancel = [this] { onEdgeDragCancel(); };
        m_edgeHandles[i]->place(edgeSpec, std::move(callbacks), edgeCirclesVisible(trim), m_edgeDrag.has_value());
        m_edgeHandles[i]->raise();
    }
    m_edgeLayer->setHandles(m_edgeHandles);
}

// The arguments are taken by value: buildEdgeHandles() gives the handle new callbacks, and the
// closure that held the originals may go with the old ones. The drag begins with the trim's
// present bounds as its first and last word.
void WordSelectableText::onEdgeDragStart(TextEdit edit, TranscriptDeletionTrim trim, TranscriptTrimEdge edge)
{
    m_edgeDrag = EdgeDrag{edge, edit, trim, trim.startStateIndex, trim.endStateIndex};
    buildEdgeHandles();
    // The viewer answers with a new configuration: call a copy.
    if (const auto started = m_config.onTrimDragStart)
        started(edit);
}

// Moves the dragged edge to the word under the pointer. The configuration's resolver is asked
// first, and this paragraph's own words are searched only if it is unset or has no answer.
void WordSelectableText::onEdgeDragUpdate(TranscriptDeletionTrim trim, TranscriptTrimEdge edge, QPointF global)
{
    if (!m_edgeDrag)
        return;
    std::optional<qint64> target;
    if (m_config.resolveEdgeTarget)
        target = m_config.resolveEdgeTarget(global, trim.groupId, trim.minStateIndex, trim.maxStateIndex);
    if (!target)
        target = edgeTargetStateIndex(m_edgeDrag->edit, trim, global);
    if (!target)
        return;
    qint64 first = m_edgeDrag->first;
    qint64 last = m_edgeDrag->last;
    // The dragged edge can't cross the other one, so at least one word stays deleted. With a
    // minimum of 10 and last at 14, a start target of 20 becomes 14 and a target of 3 becomes 10.
    // The inner min and max keep the lower limit from exceeding the upper one, which std::clamp
    // requires.
    if (edge == TranscriptTrimEdge::start)
        first = std::clamp(*target, std::min(trim.minStateIndex, last), last);
    else
        last = std::clamp(*target, first, std::max(first, trim.maxStateIndex));
    // Many pointer moves stay on the same word; these neither rebuild the handles nor reach the
    // callback.
    if (first == m_edgeDrag->first && last == m_edgeDrag->last)
        return;
    m_edgeDrag = m_edgeDrag->movedTo(first, last);
    // The edit is copied because the callback may lead to a new configuration and change
    // m_edgeDrag while the call is still running.
    const TextEdit edit = m_edgeDrag->edit;
    buildEdgeHandles();
    if (const auto updated = m_config.onTrimDragUpdate)
        updated(edit, first, last);
}

// The drag is taken out of the member before anything else, so the handles are built as at rest
// and a configuration set by the callback meets no running drag. The local copy still holds the
// final bounds to report.
void WordSelectableText::onEdgeDragEnd()
{
    const std::optional<EdgeDrag> drag = std::exchange(m_edgeDrag, std::nullopt);
    buildEdgeHandles();
    if (const auto ended = m_config.onTrimDragEnd; drag && ended)
        ended(drag->edit, drag->first, drag->last);
}

// Drops the drag without calling onTrimDragEnd, so the bounds reached so far are not reported as a
// result.
void WordSelectableText::onEdgeDragCancel()
{
    m_edgeDrag.reset();
    buildEdgeHandles();
}

// Collects the kept words between the two limits, which an edge can take into the deletion.
// Silences are left out.
std::vector<EdgeCandidate> WordSelectableText::givenBackCandidates(qint64 lowest, qint64 highest) const
{
    std::vector<EdgeCandidate> out;
    const ParagraphOffsetMap &map = m_text->map();
    size_t boundary = 0;
    for (const TranscriptWord &word : m_config.words) {
        if (word.isPendingDelete)
            continue;
        if (boundary >= m_config.wordBoundaries.size())
            break;
        // wordBoundaries has entries for kept words only, silences included, so the index must
        // advance before the filter below. For the words kept, pending, silence, kept, the entries
        // 0, 1 and 2 belong to the first, third and fourth word.
        const TextRange bounds = m_config.wordBoundaries[boundary++];
        if (word.isSilence || word.stateIndex < lowest || word.stateIndex > highest)
            continue;
        out.push_back({word.stateIndex, map.originalToRendered(bounds.start, false),
                       map.originalToRendered(bounds.end, true)});
    }
    return out;
}

// Joins the group's deleted words with the kept words around them, sorted by state index. Only the
// kept words are filtered by the limits.
std::vector<EdgeCandidate> WordSelectableText::edgeCandidates(const TextEdit &edit, GroupId group, qint64 lowest,
                                                              qint64 highest) const
{
    std::vector<EdgeCandidate> out;
    const std::optional<TextRange> span = discardAnchorRenderedSpan(m_text->map(), m_config.edits, edit);
    int c = span ? span->start : m_text->map().originalToRendered(edit.range.start, false);
    bool firstWord = true;
    for (const TranscriptWord &word : m_config.words) {
        if (!word.isPendingDelete || word.groupId != group)
            continue;
        // Deleted words have no boundaries of their own, so their places are counted along the
        // deleted text: one character between words, two before a paragraph start. From 40, "so"
        // takes 40 to 42 and "well" 43 to 47, or 44 to 48 if it starts a paragraph. Silences move
        // the count on but are no candidates.
        if (!firstWord)
            c += word.paragraphStart ? 2 : 1;
        firstWord = false;
        const int end = c + int(word.text.size());
        if (!word.isSilence)
            out.push_back({word.stateIndex, c, end});
        c = end;
    }
    for (const EdgeCandidate &back : givenBackCandidates(lowest, highest))
        out.push_back(back);
    std::stable_sort(out.begin(), out.end(),
                     [](const EdgeCandidate &a, const EdgeCandidate &b) { return a.stateIndex < b.stateIndex; });
    return out;
}

// A paragraph without a matching deletion still offers its kept words, so an edge can be moved
// into it.
std::vector<EdgeCandidate> WordSelectableText::candidatesForGroup(GroupId group, qint64 lowest, qint64 highest) const
{
    for (const TextEdit &edit : m_config.edits)
        if (isPlainDeletion(edit) && editHasGroup(edit, group))
            return edgeCandidates(edit, group, lowest, highest);
    return givenBackCandidates(lowest, highest);
}

std::vector<qint64> WordSelectableText::edgeCandidateStateIndices(GroupId group, qint64 lowest, qint64 highest) const
{
    std::vector<qint64> out;
    for (const EdgeCandidate &c : candidatesForGroup(group, lowest, highest))
        out.push_back(c.stateIndex);
    return out;
}

std::optional<qint64> WordSelectableText::edgeTargetStateIndex(const TextEdit &edit, const TranscriptDeletionTrim &trim,
                                                               const QPointF &global) const
{
    if (m_text->layoutCount() == 0)
        return std::nullopt;
    const std::vector<EdgeCandidate> candidates =
        edgeCandidates(edit, trim.groupId, trim.minStateIndex, trim.maxStateIndex);
    if (candidates.empty())
        return std::nullopt;
    const int k = m_text->renderedCharIndexAt(m_text->mapFromGlobal(global));
    return edgeCandidatesByDistance(candidates, k).front().stateIndex;
}

// Picks the word for a pointer position, preferring words on the pointer's own line. The closest
// word by character count may sit at the end of the line above, far from the pointer on screen.
std::optional<qint64> WordSelectableText::snapToEdgeWord(const std::vector<EdgeCandidate> &candidates,
                                                         const QPointF &global) const
{
    if (candidates.empty())
        return std::nullopt;
    const QPointF local = m_text->mapFromGlobal(global);
    const std::vector<EdgeCandidate> ordered = edgeCandidatesByDistance(candidates, m_text->renderedCharIndexAt(local));
    std::optional<qint64> best;
    double bestDx = 0;
    // Only the eight closest words by character distance are measured, which bounds the work per
    // pointer move.
    for (size_t i = 0; i < ordered.size() && i < 8; ++i) {
        const auto rects = m_text->renderedRangeRects({ordered[i].start, ordered[i].end});
        if (!rects)
            continue;
        const QRectF &line = rects->first;
        if (local.y() < line.top() || local.y() > line.bottom())
            continue;
        // The horizontal distance is zero inside the word. At x 130, a word from 100 to 120 is 10
        // away and one from 135 to 160 is 5 away, so the second wins. On a tie the word closer in
        // characters stays.
        const double dx = local.x() < line.left() ? line.left() - local.x()
                          : local.x() > line.right() ? local.x() - line.right()
                                                     : 0;
        if (!best || dx < bestDx) {
            best = ordered[i].stateIndex;
            bestDx = dx;
        }
    }
    return best ? best : std::optional<qint64>(ordered.front().stateIndex);
}

// Answers for a point that may lie outside this paragraph. The distance is vertical only: with the
// box from 200 to 260, a pointer at 290 is 30 away, and one at 230 is 0 away however far to the
// side.
std::optional<EdgeTargetAnswer> WordSelectableText::edgeTargetNear(const QPointF &global, GroupId group,
                                                                   qint64 lowest, qint64 highest) const
{
    if (m_text->layoutCount() == 0 || m_text->width() <= 0 || m_text->height() <= 0)
        return std::nullopt;
    const std::vector<EdgeCandidate> candidates = candidatesForGroup(group, lowest, highest);
    if (candidates.empty())
        return std::nullopt;
    const QRectF box(m_text->mapToGlobal(QPointF(0, 0)), QSizeF(m_text->size()));
    EdgeTargetAnswer answer;
    answer.distance = global.y() < box.top()      ? box.top() - global.y()
                      : global.y() > box.bottom() ? global.y() - box.bottom()
                                                  : 0;
    const std::optional<qint64> snapped = snapToEdgeWord(candidates, global);
    if (!snapped)
        return std::nullopt;
    const double past = edgeHandleLook().pastEdge;
    answer.stateIndex = *snapped;
    // The past flags need both the outermost candidate and a pointer beyond the box by more than
    // the look's margin, so a pointer just outside the text still means the word itself.
    answer.pastStart = *snapped == candidates.front().stateIndex && global.x() < box.left() - past;
    answer.pastEnd = *snapped == candidates.back().stateIndex && global.x() > box.right() + past;
    return answer;
}

} // namespace corvane::ui
