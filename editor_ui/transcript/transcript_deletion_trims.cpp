/*
 * Lets the edges of a pending deletion be dragged to cover more or fewer words. The math half
 * works on paragraph lists alone: how far a span may reach, which word an edge lands on, and how
 * the paragraphs look with a changed span. The stateful half runs a drag in the order started,
 * updated, ended: the start takes a snapshot, updates lay the span over that snapshot for display,
 * and the end asks the delegate to retarget the deletion, putting the snapshot back on refusal. A
 * reload in mid-drag replaces the snapshot, so the preview continues on the newer paragraphs.
 */
#include "editor_ui/transcript/transcript_deletion_trims.h"

#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <algorithm>
#include <set>

namespace corvane::ui {

namespace {

// The pointers lead into `segments`, so the result is usable only while that list lives unchanged.
// Flattening lets a span travel across paragraph borders.
std::vector<const TranscriptWord *> flatTrimWords(const QList<TranscriptSegment> &segments)
{
    std::vector<const TranscriptWord *> out;
    for (const TranscriptSegment &segment : segments)
        for (const TranscriptWord &word : segment.words)
            out.push_back(&word);
    return out;
}

// An edit with several groups is represented by its first; no list or an empty one gives no group.
std::optional<GroupId> firstGroupOfEdit(const TextEdit &edit)
{
    if (!edit.groupIds || edit.groupIds->isEmpty())
        return std::nullopt;
    return GroupId(edit.groupIds->first());
}

} // namespace

// Widest state range the deletion `first`..`last` may grow to. With words 0 to 9, this group on
// 4..5, another group on 8 and silence at 0, the left walk reaches 0 and the right one stops at 7;
// dropping the silence gives {1, 7}. If either end isn't found, the range can't grow.
std::pair<qint64, qint64> DeletionTrimMath::travelBounds(const QList<TranscriptSegment> &segments, GroupId groupId,
                                                         qint64 first, qint64 last)
{
    const std::vector<const TranscriptWord *> words = flatTrimWords(segments);
    std::optional<size_t> a;
    std::optional<size_t> b;
    // `a` keeps the first match and `b` the last, so a repeated state index gives the wider
    // stretch.
    for (size_t i = 0; i < words.size(); ++i) {
        if (!a && words[i]->stateIndex == first)
            a = i;
        if (words[i]->stateIndex == last)
            b = i;
    }
    if (!a || !b)
        return {first, last};
    // A word of another pending edit blocks; a pending word without a group does not.
    const auto blocks = [&](size_t i) {
        const TranscriptWord &w = *words[i];
        return (w.isPendingInsert || w.isPendingDelete) && w.groupId && *w.groupId != groupId;
    };
    size_t i = *a;
    while (i > 0 && !blocks(i - 1))
        --i;
    size_t j = *b;
    while (j + 1 < words.size() && !blocks(j + 1))
        ++j;
    // Bounds shouldn't rest on silence, but stepping back ends at the current edges, so the
    // existing span is never cut.
    while (i < *a && words[i]->isSilence)
        ++i;
    while (j > *b && words[j]->isSilence)
        --j;
    const qint64 lower = words[i]->stateIndex;
    const qint64 upper = words[j]->stateIndex;
    // The walk goes by list position, while the result is in state indices. Where the two orders
    // disagree, the bounds might not enclose the span, and the unchanged span is returned.
    if (lower <= first && upper >= last)
        return {lower, upper};
    return {first, last};
}

// Silence is left out, so the edges sit on spoken words: a deletion of 4, 5 and 6 gives 4..6 even
// when 5 is silence, and a group that deletes only silence has no trim.
std::optional<TranscriptDeletionTrim> DeletionTrimMath::resolve(const QList<TranscriptSegment> &segments,
                                                                const QList<TextEdit> &edits, GroupId groupId)
{
    std::vector<qint64> spoken;
    for (const TranscriptSegment &segment : segments)
        for (const TranscriptWord &word : segment.words)
            if (word.isPendingDelete && word.groupId == groupId && !word.isSilence)
                spoken.push_back(word.stateIndex);
    if (spoken.empty())
        return std::nullopt;
    std::sort(spoken.begin(), spoken.end());
    for (const TextEdit &edit : edits) // a correction's deletion is not trimmed
        if (edit.groupIds && edit.groupIds->contains(groupId)
            && (!edit.insertedText.isEmpty() || edit.previewCount.value_or(0) > 0))
            return std::nullopt;
    const auto [lower, upper] = travelBounds(segments, groupId, spoken.front(), spoken.back());
    return TranscriptDeletionTrim{groupId, spoken.front(), spoken.back(), lower, upper};
}

// Words inside the span join the group as pending deletions, and the group's words outside it are
// released; others stay as they are. A group on 4..6 moved to 5..8 frees 4 and marks 5 to 8. A
// word inside that belonged to another group is taken over in the copy.
QList<TranscriptSegment> DeletionTrimMath::segmentsWithSpan(const QList<TranscriptSegment> &snapshot, GroupId groupId,
                                                            qint64 start, qint64 end)
{
    QList<TranscriptSegment> out = snapshot;
    for (TranscriptSegment &segment : out) {
        for (TranscriptWord &word : segment.words) {
            const bool inside = word.stateIndex >= start && word.stateIndex <= end;
            if (!inside && word.groupId != groupId)
                continue;
            TranscriptWord::Changes changes;
            changes.isPendingDelete = inside;
            changes.groupId = [inside, groupId]() -> std::optional<GroupId> {
                return inside ? std::optional<GroupId>(groupId) : std::nullopt;
            };
            word = word.copyWith(changes);
        }
    }
    return out;
}

// The nearest answer wins, the earlier one on a tie. A pointer past that paragraph's start or end
// moves on to the neighbouring candidate: with candidates 3, 5 and 8 and a nearest of 5, past the
// start gives 3 and past the end gives 8. Without a neighbour the nearest stays.
std::optional<qint64> DeletionTrimMath::chooseEdgeTarget(const std::vector<EdgeTargetAnswer> &answers,
                                                         const std::function<std::vector<qint64>()> &allCandidates)
{
    const EdgeTargetAnswer *best = nullptr;
    for (const EdgeTargetAnswer &answer : answers)
        if (!best || answer.distance < best->distance)
            best = &answer;
    if (!best)
        return std::nullopt;
    if (!best->pastStart && !best->pastEnd)
        return best->stateIndex;
    // Candidates are gathered only in the past-an-edge case; the set orders them and merges
    // duplicates from different paragraphs.
    std::set<qint64> sorted;
    if (allCandidates)
        for (qint64 index : allCandidates())
            sorted.insert(index);
    if (best->pastStart) {
        const auto it = sorted.lower_bound(best->stateIndex);
        return it == sorted.begin() ? best->stateIndex : *std::prev(it);
    }
    const auto it = sorted.upper_bound(best->stateIndex);
    return it == sorted.end() ? best->stateIndex : *it;
}

TranscriptDeletionTrims::TranscriptDeletionTrims(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                                                 LifeWatch alive)
    : m_viewer(viewer), m_delegate(delegate), m_alive(std::move(alive))
{
}

std::optional<TranscriptDeletionTrim> TranscriptDeletionTrims::deletionTrimForEdit(const TextEdit &edit)
{
    if (m_viewer.config().viewChanges)
        return std::nullopt;
    const std::optional<GroupId> group = firstGroupOfEdit(edit);
    if (!group)
        return std::nullopt;
    // A group without a trim is cached too, so the stored value may itself be empty. Entries hold
    // only for the paragraphs now shown, which is why new ones clear the cache.
    const auto cached = m_cache.constFind(*group);
    if (cached != m_cache.constEnd())
        return *cached;
    const std::optional<TranscriptDeletionTrim> trim =
        DeletionTrimMath::resolve(m_viewer.renderedSegments(), m_viewer.textEdits(), *group);
    m_cache.insert(*group, trim);
    return trim;
}

std::optional<qint64> TranscriptDeletionTrims::resolveEdgeTarget(QPointF global, GroupId groupId,
                                                                 qint64 minStateIndex, qint64 maxStateIndex) const
{
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    std::vector<EdgeTargetAnswer> answers;
    for (int index : c.registeredIndices())
        if (WordSelectableText *p = c.segment(index))
            if (const std::optional<EdgeTargetAnswer> answer =
                    p->edgeTargetNear(global, groupId, minStateIndex, maxStateIndex))
                answers.push_back(*answer);
    return DeletionTrimMath::chooseEdgeTarget(answers, [&] {
        std::vector<qint64> all;
        for (int index : c.registeredIndices())
            if (WordSelectableText *p = c.segment(index))
                for (qint64 s : p->edgeCandidateStateIndices(groupId, minStateIndex, maxStateIndex))
                    all.push_back(s);
        return all;
    });
}

void TranscriptDeletionTrims::showSegments(QList<TranscriptSegment> segments)
{
    m_cache.clear();
    m_viewer.showTrimSegments(std::move(segments));
}

void TranscriptDeletionTrims::dragStarted(const TextEdit &edit)
{
    // Updates build on this base rather than on the last preview, so words the span has left
    // regain their earlier state.
    m_snapshot = m_viewer.renderedSegments();
    const std::optional<TranscriptDeletionTrim> trim = deletionTrimForEdit(edit);
    m_original = trim ? std::optional(std::make_pair(trim->startStateIndex, trim->endStateIndex)) : std::nullopt;
    m_previewGroup.reset();
    m_previewSpan.reset();
    m_dragSegmentIndex = edit.segmentIndex;
    m_viewer.refreshTrimDrag();
}

void TranscriptDeletionTrims::dragUpdated(const TextEdit &edit, qint64 start, qint64 end)
{
    const std::optional<GroupId> group = firstGroupOfEdit(edit);
    if (!group || !m_snapshot)
        return;
    // Kept so that a reload during the drag can lay the same span over the new paragraphs.
    m_previewGroup = group;
    m_previewSpan = std::make_pair(start, end);
    showSegments(DeletionTrimMath::segmentsWithSpan(*m_snapshot, *group, start, end));
}

// `edit` is taken by value because the coroutine still needs its data after suspending.
QCoro::Task<void> TranscriptDeletionTrims::dragEnded(TextEdit edit, qint64 start, qint64 end)
{
    const std::optional<GroupId> group = firstGroupOfEdit(edit);
    // Emptying the drag state before the wait makes a reload during it count as outside a drag,
    // with no preview laid over it.
    std::optional<QList<TranscriptSegment>> snapshot = std::exchange(m_snapshot, std::nullopt);
    const std::optional<std::pair<qint64, qint64>> original = std::exchange(m_original, std::nullopt);
    m_previewGroup.reset();
    m_previewSpan.reset();
    m_dragSegmentIndex.reset();
    if (m_alive)
        m_viewer.refreshTrimDrag();
    if (!group || !snapshot || end < start || (original && original->first == start && original->second == end))
        co_return; // an edge let go where it started sends nothing; the last preview stays
    // Copied into the coroutine, since the object may be gone when the wait ends and its members
    // can't be read then.
    const LifeWatch alive = m_alive;
    const int loadBefore = m_viewer.loadGeneration();
    const std::function<void(bool)> skip = setSkipNextGroupScroll;
    if (skip)
        skip(true);
    std::optional<GroupId> moved;
    try {
        moved = co_await m_delegate.retargetPendingDelete(*group, start, end);
    } catch (...) {
        moved.reset(); // the session reports its own failures
    }
    if (moved || !alive)
        co_return; // the session selects the new group and reloads
    // No new group came back, so the request to skip a scroll is withdrawn; otherwise it would be
    // left for a later, unrelated one.
    if (skip)
        skip(false);
    // A load begun meanwhile shows the session's newer paragraphs: the
    // snapshot never goes over them.
    if (m_viewer.loadGeneration() == loadBefore)
        showSegments(std::move(*snapshot));
}

// Returns the paragraphs to show in place of `loaded`, or nothing when no preview has to be laid
// over them.
std::optional<QList<TranscriptSegment>> TranscriptDeletionTrims::segmentsReloaded(const QList<TranscriptSegment> &loaded)
{
    m_cache.clear();
    if (!m_snapshot)
        return std::nullopt;
    // The session's paragraphs are newer than the drag's base: they become it.
    m_snapshot = loaded;
    if (!m_previewGroup || !m_previewSpan)
        return std::nullopt;
    bool groupStillPending = false;
    for (const TranscriptSegment &segment : loaded)
        for (const TranscriptWord &word : segment.words)
            groupStillPending = groupStillPending || (word.isPendingDelete && word.groupId == m_previewGroup);
    if (!groupStillPending) {
        m_previewGroup.reset(); // the deletion went meanwhile: the session's view stands
        m_previewSpan.reset();
        return std::nullopt;
    }
    return DeletionTrimMath::segmentsWithSpan(loaded, *m_previewGroup, m_previewSpan->first, m_previewSpan->second);
}

} // namespace corvane::ui
