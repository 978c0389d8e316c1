/*
 * Holds the annotations of a transcript and runs the review of one of them: scrolling to its word,
 * waiting for its marker to appear, then opening a popover there and keeping it in place.
 * Scrolling, marker positions and the popover itself are reached through optional host callbacks,
 * each tested before use. A request first dismisses the previous review, then reveals in timed
 * attempts until the marker has a rectangle. m_generation ties that delayed work to its request:
 * dismissing a review, or the user closing the popover, raises it, and older callbacks then do
 * nothing.
 */
#include "editor_ui/transcript/transcript_annotations.h"

#include <QSet>

namespace corvane::ui {

namespace {

using AnnotationUnitKey = std::pair<qint64, UnitId>;

} // namespace

TranscriptAnnotations::TranscriptAnnotations(KitTime time, QObject *parent) : QObject(parent), m_time(time) {}

TranscriptAnnotations::~TranscriptAnnotations()
{
    // Ends the watches held by posted work, which then skips its body. The timer has to be dropped
    // separately, as its callback uses this object without such a watch.
    m_alive.end();
    dropTimer(m_revealTimer);
}

// Without postFrame the work runs at once, inside the caller, so callers must finish setting their
// state before they call this.
void TranscriptAnnotations::later(std::function<void()> work)
{
    const LifeWatch alive = m_alive.watch();
    auto guarded = [alive, work = std::move(work)] {
        if (alive)
            work();
    };
    if (postFrame)
        postFrame(std::move(guarded));
    else
        guarded();
}

// The pointer leads into m_annotations and is good only until the next sync replaces that list.
const TranscriptUnitAnnotation *TranscriptAnnotations::annotation(const TranscriptAnnotationKey &key) const
{
    for (const TranscriptUnitAnnotation &a : m_annotations)
        if (TranscriptAnnotationKey::of(a) == key)
            return &a;
    return nullptr;
}

// One unit may carry several annotations that differ only in their key.
QList<TranscriptAnnotationKey> TranscriptAnnotations::keysOfUnit(qint64 stateIndex, UnitId unitId) const
{
    QList<TranscriptAnnotationKey> keys;
    for (const TranscriptUnitAnnotation &a : m_annotations)
        if (a.stateIndex == stateIndex && a.unitId == unitId)
            keys.append(TranscriptAnnotationKey::of(a));
    return keys;
}

void TranscriptAnnotations::syncAnnotationData(const QList<TranscriptUnitAnnotation> &annotations, bool segmentsReady)
{
    const QList<TranscriptSegment> *loaded = segments ? &segments() : nullptr;
    // The new data is taken at once when the segments are ready, when no paragraph is loaded or
    // when there is no segments callback.
    if (!segmentsReady && loaded && !loaded->isEmpty()) {
        // Annotations that moved to words the load under way has not brought
        // yet keep the old data until the load ends.
        QSet<AnnotationUnitKey> words;
        for (const TranscriptSegment &s : *loaded)
            for (const TranscriptWord &w : s.words)
                if (w.unitId)
                    words.insert({w.stateIndex, *w.unitId});
        QList<TranscriptAnnotationKey> incoming;
        for (const TranscriptUnitAnnotation &a : annotations)
            incoming.append(TranscriptAnnotationKey::of(a));
        QSet<QString> waiting;
        for (const TranscriptUnitAnnotation &a : m_annotations)
            if (a.key && incoming.contains(TranscriptAnnotationKey::of(a)) && !words.contains({a.stateIndex, a.unitId}))
                waiting.insert(*a.key);
        for (const TranscriptUnitAnnotation &a : annotations)
            if (a.key && waiting.contains(*a.key) && !words.contains({a.stateIndex, a.unitId})) {
                // The whole old list stays, not just the waiting entries, and
                // updateAnnotationReview leaves a given target alone until a later sync goes
                // through.
                m_syncDeferred = true;
                return;
            }
    }
    m_syncDeferred = false;
    // Built without duplicate keys, so annotation() has a single answer for each key.
    QList<TranscriptUnitAnnotation> rebuilt;
    for (const TranscriptUnitAnnotation &a : annotations) {
        const TranscriptAnnotationKey key = TranscriptAnnotationKey::of(a);
        auto same = std::find_if(rebuilt.begin(), rebuilt.end(),
                                 [&](const TranscriptUnitAnnotation &b) { return TranscriptAnnotationKey::of(b) == key; });
        if (same != rebuilt.end())
            *same = a; // a later one replaces an earlier one in its place
        else
            rebuilt.append(a);
    }
    m_annotations = std::move(rebuilt);
}

void TranscriptAnnotations::updateAnnotationReview(const std::optional<TranscriptAnnotationTarget> &target)
{
    if (!target) {
        dismissAnnotationReview();
        return;
    }
    // The list is still the old one, so a target missing from it may yet arrive and must not end
    // the review.
    if (m_syncDeferred)
        return;
    const TranscriptAnnotationKey k = TranscriptAnnotationKey::of(*target);
    if (!annotation(k)) {
        dismissAnnotationReview();
        return;
    }
    // The same breath keeps its review even when it moved to another state index.
    const bool same = m_reviewedKey && (*m_reviewedKey == k || (k.key && m_reviewedKey->key == k.key));
    // An unchanged revision only moves the key and refreshes the popover; a new one starts the
    // reveal again. The keys are set first because the reposition may run at once and looks up the
    // marker by them.
    if (same && m_reviewedRevision == target->revision) {
        m_reviewedKey = k;
        if (m_popoverOpen)
            m_popoverKey = k;
        scheduleAnnotationReposition(true);
        return;
    }
    requestAnnotationReview(*target);
}

void TranscriptAnnotations::requestAnnotationReview(const TranscriptAnnotationTarget &target)
{
    dismissAnnotationReview();
    const TranscriptAnnotationKey k = TranscriptAnnotationKey::of(target);
    if (!annotation(k))
        return;
    if (hidePersistentDiscardMenus)
        hidePersistentDiscardMenus();
    if (target.reveal && endUserScroll)
        endUserScroll(); // the reveal may scroll
    // Must be read after the dismissal above, which raised it. A further dismissal makes this copy
    // stale and so cancels the work posted below.
    const int g = m_generation;
    m_reviewedKey = k;
    m_reviewedRevision = target.revision;
    // Holds back repositioning while the reveal is running, since the reveal opens the popover
    // itself.
    m_revealInProgress = target.reveal;
    later([this, target, g] {
        if ((!isShown || isShown()) && m_generation == g)
            revealAnnotation(target, g, 0);
    });
}

void TranscriptAnnotations::revealAnnotation(const TranscriptAnnotationTarget &target, int g, int attempt)
{
    if ((isShown && !isShown()) || m_generation != g)
        return;
    const TranscriptAnnotationKey k = TranscriptAnnotationKey::of(target);
    std::optional<std::pair<int, int>> place; // paragraph, character offset
    if (segments) {
        const QList<TranscriptSegment> &list = segments();
        for (int i = 0; i < list.size() && !place; ++i) {
            const QList<TranscriptWord> &words = list[i].words;
            // A word about to be deleted is no place to scroll to, so the search goes on past it.
            for (int w = 0; w < words.size(); ++w)
                if (words[w].stateIndex == target.stateIndex && words[w].unitId == target.unitId
                    && !words[w].isPendingDelete) {
                    place = {i, computeTranscriptCharOffsets(words)[w].first};
                    break;
                }
        }
    }
    // Only the reveal ends here. The review key stays, so a later reposition can still open the
    // popover once the marker has a rectangle.
    if (!place || !annotation(k)) {
        m_revealInProgress = false;
        return;
    }
    const bool visible = markerRect && markerRect(k);
    // The first attempt scrolls even when the marker already shows; later ones scroll only while
    // it does not. Without target.reveal nothing scrolls and the attempts just wait for the
    // marker.
    if (target.reveal && (attempt == 0 || !visible) && glideTo)
        glideTo(place->first, place->second);
    const auto wait = target.reveal && attempt == 0 ? firstRevealWait : revealWait;
    dropTimer(m_revealTimer);
    m_revealTimer = m_time.timers.singleShot(wait, [this, target, g, attempt, k] {
        if ((isShown && !isShown()) || m_generation != g)
            return;
        if (markerRect && markerRect(k)) {
            m_revealInProgress = false;
            showAnnotationPopover(k, true);
        } else if (attempt + 1 < maxRevealAttempts) {
            // Attempts count from 0, so a limit of 3 would allow attempts 0, 1 and 2.
            revealAnnotation(target, g, attempt + 1);
        } else {
            m_revealInProgress = false; // never came on screen: no popover
        }
    });
}

void TranscriptAnnotations::showAnnotationPopover(const TranscriptAnnotationKey &k, bool forReview)
{
    const TranscriptUnitAnnotation *a = annotation(k);
    const std::optional<QRectF> rect = markerRect ? markerRect(k) : std::nullopt;
    if (!a || !rect)
        return;
    // Another annotation, or a closed popover, needs a fresh one. For the same annotation the open
    // popover is kept, and only its content and position change.
    if (!m_popoverOpen || m_popoverKey != k) {
        // Comes before the new key is stored, because it clears m_popoverKey.
        takeDownAnnotationPopover();
        m_popoverKey = k;
        if (forReview)
            m_reviewedKey = k;
        m_popoverOpen = true;
        if (openPopover)
            openPopover(*rect, a->popoverBuilder);
        return;
    }
    if (setPopoverContent)
        setPopoverContent(a->popoverBuilder);
    if (forReview)
        m_reviewedKey = k;
    if (movePopover)
        movePopover(*rect);
}

// Takes the close as already done and so does not call closePopover. The host hears of it only if
// a review was active, not for a popover opened without one.
void TranscriptAnnotations::popoverClosedByUser()
{
    if (!m_popoverOpen)
        return;
    m_popoverOpen = false;
    m_popoverKey.reset();
    const bool reviewing = m_reviewedKey.has_value();
    m_reviewedKey.reset();
    ++m_generation;
    if (reviewing && onAnnotationReviewDismissed)
        onAnnotationReviewDismissed();
}

void TranscriptAnnotations::scheduleAnnotationReposition(bool refreshContent)
{
    // Requests made before the pass runs share it, and one that asks for fresh content is enough:
    // false, true, false gives a single pass that refreshes.
    m_repositionRefresh = m_repositionRefresh || refreshContent;
    if (m_repositionScheduled)
        return;
    m_repositionScheduled = true;
    later([this] {
        // Both flags are cleared before any early return or callback, so a request made during the
        // pass schedules a new one instead of being lost.
        const bool refresh = std::exchange(m_repositionRefresh, false);
        m_repositionScheduled = false;
        if ((isShown && !isShown()) || m_revealInProgress)
            return;
        // The reviewed annotation goes before one whose popover is merely open. This is a copy, as
        // taking the popover down resets m_popoverKey.
        const std::optional<TranscriptAnnotationKey> key = m_reviewedKey ? m_reviewedKey : m_popoverKey;
        if (!key)
            return;
        const std::optional<QRectF> rect = markerRect ? markerRect(*key) : std::nullopt;
        if (!rect) {
            takeDownAnnotationPopover(); // the review stays; the popover comes back with its marker
        } else if (!m_popoverOpen) {
            showAnnotationPopover(*key, m_reviewedKey.has_value());
        } else {
            if (refresh && setPopoverContent)
                if (const TranscriptUnitAnnotation *a = annotation(*key))
                    setPopoverContent(a->popoverBuilder);
            if (movePopover)
                movePopover(*rect);
        }
    });
}

void TranscriptAnnotations::dismissAnnotationReview(bool notifyHost)
{
    // Read before the key is reset below, to know whether there was a review to report.
    const bool reviewing = m_reviewedKey.has_value();
    ++m_generation;
    dropTimer(m_revealTimer);
    // Tested before the flag is cleared, so only a scroll belonging to a running reveal is
    // cancelled.
    if (m_revealInProgress && cancelInFlightScroll)
        cancelInFlightScroll();
    m_revealInProgress = false;
    m_reviewedKey.reset();
    m_reviewedRevision.reset();
    takeDownAnnotationPopover();
    // Told last, when the review state is already cleared, so a host that starts another review
    // from here does not have it wiped by this call.
    if (notifyHost && reviewing && onAnnotationReviewDismissed)
        onAnnotationReviewDismissed();
}

void TranscriptAnnotations::takeDownAnnotationPopover()
{
    // Marked closed before closePopover is called, so if that call reports back through
    // popoverClosedByUser, it returns early and is not taken for the user's own close.
    const bool open = std::exchange(m_popoverOpen, false);
    m_popoverKey.reset();
    if (open && closePopover)
        closePopover();
}

void TranscriptAnnotations::activateMarker(const TranscriptAnnotationKey &key)
{
    // Revision and reveal keep the target's defaults. The host is told first, and the request then
    // starts the review afresh whatever the host did in its callback.
    TranscriptAnnotationTarget target;
    target.stateIndex = key.stateIndex;
    target.unitId = key.unitId;
    target.key = key.key;
    if (onAnnotationActivated)
        onAnnotationActivated(target);
    requestAnnotationReview(target);
}

} // namespace corvane::ui
