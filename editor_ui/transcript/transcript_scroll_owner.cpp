/*
 * Moves the list for several competing sources by writing offsets to the host. A source calls
 * acquire, which stops what is running, then moves the list in one jump, by a per-frame chase, by
 * a timed animation or by a glide, and releases its claim with the token it got. While the code
 * itself moves the list m_depth is above zero, which is how listScrolled tells these moves from
 * the user's. Work that needs fresh layout waits for the host's next frame and then checks again
 * that the object lives, the list is shown and, where a claim is carried over, that it still
 * holds.
 */
#include "editor_ui/transcript/transcript_scroll_owner.h"

#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/transcript/transcript_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::ui {

// The running glide to a paragraph position, ticked every frame interval.
struct TranscriptScrollOwner::Glide {
    int index = 0;
    std::optional<int> charOffset;
    qint64 durationMs = 0;
    int retriesLeft = 0;
    double topInset = 0;
    int token = 0;
    qint64 startMs = 0;
    // Elapsed time at the previous tick; the difference to the current one is the step the glide
    // may cover.
    qint64 previousElapsed = 0;
    std::unique_ptr<Timer> timer;
};

// A running animation of the list's offset (a reveal or an animated scroll).
struct TranscriptScrollOwner::Motion {
    double from = 0;
    double to = 0;
    qint64 startMs = 0;
    qint64 durationMs = 0;
    bool easeInOut = false;
    // Runs when the motion ends, whether it arrived or was stopped; the callers lower m_depth and
    // release their claim in it.
    std::function<void()> done;
    std::unique_ptr<Timer> timer;
};

namespace {

// Maps progress 0..1 to the share of the distance covered. The cubic in-out curve gives 0.0625 at
// t = 0.25 and 0.9375 at t = 0.75; the quadratic ease-out already gives 0.75 at t = 0.5.
double scrollOwnerEase(double t, bool inOut)
{
    if (inOut)
        return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    return 1 - (1 - t) * (1 - t); // ease out
}

} // namespace

TranscriptScrollOwner::TranscriptScrollOwner(TranscriptScrollHost &host, EditorScrollSync *sync, KitTime time,
                                             QObject *parent)
    : QObject(parent), m_host(host), m_sync(sync), m_time(time)
{
}

TranscriptScrollOwner::~TranscriptScrollOwner()
{
    // Ended first, so that work still waiting for a frame finds its watch dead and returns before
    // touching members.
    m_alive.end();
    if (m_motion)
        m_motion->done = {}; // nothing is released on the way out
    dropTimer(m_userTimer);
    dropTimer(m_autoScrollTimer);
    if (m_glide)
        dropTimer(m_glide->timer);
    if (m_motion)
        dropTimer(m_motion->timer);
}

void TranscriptScrollOwner::setScrollSync(EditorScrollSync *sync) { m_sync = sync; }

// ---- claims ----

std::optional<int> TranscriptScrollOwner::acquire(Owner owner)
{
    // A lower priority is refused, an equal one takes over: a chase cannot interrupt a reveal, but
    // a second reveal replaces the first.
    if (m_owner != Owner::none && int(owner) < int(m_owner))
        return std::nullopt;
    // Must come before the new owner is stored. Stopping an animation runs its callback, which
    // releases the old claim; with the new owner set but the token not yet raised, a reveal that
    // follows a reveal would be freed at once.
    cancelInFlight();
    // The remembered topic index outlives a claim only when the next claim is a topic jump too, as
    // in a glide's retry.
    if (owner != Owner::topicJump)
        m_topicJumpIndex.reset();
    m_owner = owner;
    return ++m_token;
}

void TranscriptScrollOwner::release(Owner owner, int token)
{
    if (owner != m_owner || token != m_token)
        return; // overtaken: the list belongs to someone else now
    m_owner = Owner::none;
    if (owner == Owner::topicJump)
        m_topicJumpIndex.reset();
}

// Stops the movement but leaves m_owner and m_token alone, apart from what a stopped animation's
// callback releases. The list stays at the offset it had reached.
void TranscriptScrollOwner::cancelInFlight()
{
    if (m_glide) {
        dropTimer(m_glide->timer);
        m_glide.reset();
    }
    // A chase frame already posted still runs, but chaseFrame gives up on a changed token or a
    // missing target.
    m_chaseTarget.reset();
    m_chaseScheduled = false;
    // An animation keeps m_depth raised until its callback has run, so at zero there is none to
    // stop.
    if (m_depth > 0 && m_host.position())
        stopMotion();
}

void TranscriptScrollOwner::driveScroll(double offset)
{
    if (!m_host.position())
        return;
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    const double target = std::clamp(offset, 0.0, std::max(0.0, m_host.extent()));
    // Raised around the jump so that a scroll notice arriving during the call is not taken for the
    // user's; the local guard lowers it again on leaving the scope.
    ++m_depth;
    struct Lower {
        int &depth;
        ~Lower() { --depth; }
    } lower{m_depth};
    m_host.jumpTo(target);
}

// Called for each user movement. The user has the highest priority, so the claim is granted even
// over a running glide, and each call starts the 420 ms hold afresh. Suppressing the sync for the
// same time keeps playbackTick from pulling the list back.
void TranscriptScrollOwner::claimUserScroll()
{
    if (annotationRevealing && annotationRevealing() && dismissAnnotationReveal)
        dismissAnnotationReveal();
    const std::optional<int> token = acquire(Owner::user);
    if (!token)
        return;
    if (m_sync)
        m_sync->suppressFor(userHold);
    dropTimer(m_userTimer);
    // The timer carries the token of its own claim, so a late shot cannot free a newer one.
    m_userTimer = m_time.timers.singleShot(userHold, [this, t = *token] {
        if (m_host.isShown())
            release(Owner::user, t);
    });
}

// Ends the hold early and without a token: whichever user claim is current is dropped.
void TranscriptScrollOwner::endUserScroll()
{
    dropTimer(m_userTimer);
    if (m_owner == Owner::user)
        m_owner = Owner::none;
    if (const std::optional<double> position = m_host.position())
        driveScroll(*position); // stops a fling
}

void TranscriptScrollOwner::listScrolled()
{
    // Claiming these moves for the user would cancel the very animation or chase that caused them.
    if (m_depth > 0)
        return;
    claimUserScroll();
    publishVisibleTime();
}

// ---- following the playing word ----

void TranscriptScrollOwner::playbackTick(bool isPlaying, std::optional<qint64> stateIndex)
{
    if (!isPlaying || !stateIndex)
        return;
    if (m_sync && m_sync->isSuppressed())
        return; // the user scrolled lately
    if (const std::optional<int> index = TranscriptUtils::getSegmentIndexForStateIndex(*stateIndex, m_host.segments()))
        scrollToActiveSegment(*index);
}

// Waits a frame, claims the list as a chase and asks the host for the offset of the played word's
// line. If that line has left the comfortable band a chase starts, otherwise the claim goes back.
// A call during a running chase replaces it, and so also ends it once the line is back in the
// band.
void TranscriptScrollOwner::scrollToActiveSegment(int index)
{
    if (index < 0 || index >= m_host.segments().size())
        return;
    const LifeWatch alive = m_alive.watch();
    m_host.postFrame([this, alive, index] {
        // The index is tested again because the paragraphs may have changed while waiting for the
        // frame.
        if (!alive || !m_host.isShown() || index >= m_host.segments().size())
            return;
        const std::optional<int> token = acquire(Owner::playbackChase);
        if (!token)
            return;
        const std::optional<double> position = m_host.position();
        const std::optional<double> height = m_host.viewportHeight();
        if (!position || !height) {
            release(Owner::playbackChase, *token);
            return;
        }
        const std::optional<double> target = m_host.activeWordScrollTarget(index);
        if (!target) {
            if (!isSegmentVisible(index))
                scrollToSegment(index); // takes over as a reveal
            // If scrollToSegment has claimed the list this token is stale and nothing happens; if
            // the paragraph was already visible, this frees the chase's claim.
            release(Owner::playbackChase, *token);
            return;
        }
        const std::optional<double> follow = followTarget(*target - *position, *height);
        if (!follow) {
            release(Owner::playbackChase, *token);
            return;
        }
        m_chaseTarget = std::clamp(*follow, 0.0, std::max(0.0, m_host.extent()));
        scheduleChase(*token);
    });
}

// The band reaches from the top to 85% of the height. With a 1000 px viewport at offset 2000, y =
// 900 gives 2450, which puts the line at 45% of the height; y = -50 gives 1800, which puts it 150
// px below the top. Any y from 0 to 850 gives none.
std::optional<double> TranscriptScrollOwner::followTarget(double y, double viewportHeight) const
{
    const std::optional<double> position = m_host.position();
    if (!position)
        return std::nullopt;
    if (y > 0.85 * viewportHeight)
        return *position + y - 0.45 * viewportHeight;
    if (y < 0)
        return *position + y - 0.15 * viewportHeight;
    return std::nullopt;
}

void TranscriptScrollOwner::scheduleChase(int token)
{
    // One pending frame is enough; it reads m_chaseTarget when it runs.
    if (m_chaseScheduled)
        return;
    m_chaseScheduled = true;
    const LifeWatch alive = m_alive.watch();
    m_host.postFrame([this, alive, token] {
        if (!alive)
            return;
        m_chaseScheduled = false;
        chaseFrame(token);
    });
}

// Covers 18% of the remaining distance per frame, so the chase slows as it nears: from 100 px away
// it moves 18 px, then 14.76. Once less than about 2.8 px remain it jumps to the target and
// releases. A stale token returns without a release, as the claim is no longer its own.
void TranscriptScrollOwner::chaseFrame(int token)
{
    if (!m_host.isShown() || m_owner != Owner::playbackChase || token != m_token)
        return;
    const std::optional<double> position = m_host.position();
    if (!m_chaseTarget || !position) {
        release(Owner::playbackChase, token);
        return;
    }
    const double d = *m_chaseTarget - *position;
    // A list that moves in whole pixels would never cover a step under half
    // a pixel: such a step arrives.
    if (std::abs(d) < 1 || std::abs(chaseShare * d) < 0.5) {
        driveScroll(*m_chaseTarget);
        m_chaseTarget.reset();
        release(Owner::playbackChase, token);
        return;
    }
    driveScroll(*position + chaseShare * d);
    scheduleChase(token);
}

// Leaves out 40 px at both ends of the viewport. With a height of 600 an item must reach into
// 40..560: one starting at 550 counts, one ending at 40 does not. An item that is not built counts
// as not visible.
bool TranscriptScrollOwner::isSegmentVisible(int index) const
{
    const std::optional<TranscriptItemBox> box = m_host.builtItem(index);
    const std::optional<double> height = m_host.viewportHeight();
    const std::optional<double> position = m_host.position();
    if (!box || !height || !position)
        return false;
    const double top = box->top - *position;
    return 40 < top + box->height && 40 + (*height - 80) > top;
}

// ---- following a time ----

void TranscriptScrollOwner::scrollToTime(double seconds)
{
    m_pendingTime = seconds;
    if (m_timeScheduled)
        return; // the latest time wins
    m_timeScheduled = true;
    const LifeWatch alive = m_alive.watch();
    m_host.postFrame([this, alive] {
        if (!alive)
            return;
        m_timeScheduled = false;
        // Takes the time out, so that a value left over from this frame cannot be applied by a
        // later one.
        const std::optional<double> time = std::exchange(m_pendingTime, std::nullopt);
        if (!m_host.isShown() || !time || !m_host.position())
            return;
        // Uses the lowest priority, so the time is dropped while a reveal, a glide or the user
        // holds the list.
        const std::optional<int> token = acquire(Owner::playbackChase);
        if (!token)
            return;
        applyTimeScroll(*time);
        // Does nothing if applyTimeScroll handed over to a reveal, whose claim made this token
        // stale.
        release(Owner::playbackChase, *token);
    });
}

void TranscriptScrollOwner::applyTimeScroll(double seconds)
{
    const QList<TranscriptSegment> &segments = m_host.segments();
    if (segments.isEmpty())
        return;
    // The end first: the lookup below answers the last paragraph for any
    // later time, so testing it afterwards would never reach the end.
    const TranscriptSegment &last = segments.back();
    // For a last paragraph from 90 s to 100 s the end is shown from 95 s on; for one from 98 s to
    // 100 s, from 98 s on, as both conditions must hold.
    if (seconds >= last.startMs / 1000.0 && seconds >= 0.95 * (last.endMs / 1000.0)) {
        driveScroll(m_host.extent());
        return;
    }
    const std::optional<int> found = TranscriptUtils::getSegmentIndexAtPosition(segments, seconds);
    if (!found)
        return;
    const int i = *found;
    const std::optional<TranscriptItemBox> box = m_host.builtItem(i);
    const std::optional<double> height = m_host.viewportHeight();
    const std::optional<double> position = m_host.position();
    // Without a box there is no height to interpolate in, so the paragraph is revealed as a whole.
    if (!box || !height || !position) {
        scrollToSegment(i);
        return;
    }
    const TranscriptSegment &s = segments[i];
    const double span = s.endMs - s.startMs;
    // How far the time lies into the paragraph: 12 s within 10 s to 14 s gives 0.5. A span under 1
    // ms takes the middle, which also avoids dividing by zero.
    const double f = span < 1 ? 0.5 : std::clamp((seconds * 1000 - s.startMs) / span, 0.0, 1.0);
    const double b = box->textTop;
    // Spreads the time over the text part of the item. With top 1000, offset 800, text top 20,
    // height 120 and f = 0.5, y is 200 + 20 + 50 = 270 below the viewport's top.
    const double y = box->top - *position + b + (box->height - b) * f;
    if (const std::optional<double> target = followTarget(y, *height))
        driveScroll(*target);
}

void TranscriptScrollOwner::syncChanged()
{
    // A change marked as the transcript's own comes from publishVisibleTime; following it would
    // feed the list's movement back into itself.
    if (!m_sync || m_sync->origin == ScrollSyncOrigin::transcript || m_host.segments().isEmpty()
        || !m_host.position())
        return;
    scrollToTime(m_sync->timeSeconds);
}

// ---- reveals ----

void TranscriptScrollOwner::scrollToSegment(int index, double alignment, std::chrono::milliseconds duration)
{
    if (m_host.segments().isEmpty() || !m_host.position())
        return;
    const std::optional<int> token = acquire(Owner::reveal);
    if (!token)
        return;
    if (m_host.builtItem(index)) {
        revealItem(index, duration, *token, alignment);
        return;
    }
    // No box yet: jump close to the estimated place so the host can build the item, then aim with
    // its real geometry a frame later. The item's height is unknown, so the alignment here uses
    // the viewport alone.
    driveScroll(estimateSegmentOffset(index) - m_host.viewportHeight().value_or(0) * alignment);
    const LifeWatch alive = m_alive.watch();
    m_host.postFrame([this, alive, index, duration, alignment, t = *token] {
        if (!alive || !m_host.isShown() || m_owner != Owner::reveal || m_token != t)
            return;
        if (m_host.builtItem(index))
            revealItem(index, duration, t, alignment);
        else
            release(Owner::reveal, t);
    });
}

void TranscriptScrollOwner::revealItem(int index, std::chrono::milliseconds duration, int token, double alignment)
{
    const std::optional<TranscriptItemBox> box = m_host.builtItem(index);
    const double height = m_host.viewportHeight().value_or(0);
    if (!box) {
        release(Owner::reveal, token);
        return;
    }
    // Alignment 0 puts the item at the top, 0.5 in the middle, 1 at the bottom. With top 1000,
    // item height 100, viewport 500 and 0.5, the target is 1000 - 400 * 0.5 = 800, so the item
    // fills 200..300 of the view.
    const double target = std::clamp(box->top - (height - box->height) * alignment, 0.0, std::max(0.0, m_host.extent()));
    // Stays raised for the whole animation, since stepMotion calls jumpTo directly. The callback
    // must lower it exactly once, or later user scrolls would be misjudged.
    ++m_depth;
    animate(target, duration, false, [this, token] {
        --m_depth;
        release(Owner::reveal, token);
    });
}

void TranscriptScrollOwner::animateScrollTo(double offset)
{
    if (!m_host.position())
        return;
    // Shares its priority with scrollToSegment, so the later of the two replaces the earlier.
    const std::optional<int> token = acquire(Owner::reveal);
    if (!token)
        return;
    ++m_depth;
    animate(std::clamp(offset, 0.0, std::max(0.0, m_host.extent())), std::chrono::milliseconds(200), true,
            [this, t = *token] {
                --m_depth;
                release(Owner::reveal, t);
            });
}

void TranscriptScrollOwner::animate(double to, std::chrono::milliseconds duration, bool easeInOut,
                                    std::function<void()> done)
{
    stopMotion();
    const std::optional<double> from = m_host.position();
    // A duration of zero or less jumps at once and still calls done, which the caller needs to
    // balance m_depth; it also keeps stepMotion from dividing by zero.
    if (!from || duration.count() <= 0) {
        if (from)
            m_host.jumpTo(to);
        done();
        return;
    }
    m_motion = std::make_unique<Motion>();
    m_motion->from = *from;
    m_motion->to = to;
    m_motion->startMs = m_time.clock.steadyMs();
    m_motion->durationMs = duration.count();
    m_motion->easeInOut = easeInOut;
    m_motion->done = std::move(done);
    m_motion->timer = m_time.timers.periodic(tickInterval, [this] { stepMotion(); });
}

// Works from the clock, not from a count of ticks, so late ticks do not lengthen the motion. From
// 100 to 200 in 50 ms with ease-out, the offset after 25 ms is 175.
void TranscriptScrollOwner::stepMotion()
{
    if (!m_motion)
        return;
    const double t = std::clamp(double(m_time.clock.steadyMs() - m_motion->startMs) / double(m_motion->durationMs), 0.0, 1.0);
    if (m_host.position())
        m_host.jumpTo(m_motion->from + (m_motion->to - m_motion->from) * scrollOwnerEase(t, m_motion->easeInOut));
    if (t >= 1)
        stopMotion();
}

void TranscriptScrollOwner::stopMotion()
{
    if (!m_motion)
        return;
    // Taken out of the member first, so that m_motion is already empty when the callback runs.
    std::unique_ptr<Motion> motion = std::move(m_motion);
    dropTimer(motion->timer);
    if (motion->done)
        motion->done();
}

// ---- gliding to a paragraph position ----

void TranscriptScrollOwner::scrollToSegmentIndex(int index, std::optional<int> charOffset,
                                                 std::chrono::milliseconds duration, int retriesLeft, double topInset)
{
    if (!m_host.position() || index < 0 || index >= m_host.segments().size())
        return;
    const std::optional<int> token = acquire(Owner::topicJump);
    if (!token)
        return;
    m_glide = std::make_unique<Glide>();
    m_glide->index = index;
    m_glide->charOffset = charOffset;
    // At least 1 ms, because glideTick divides by it.
    m_glide->durationMs = std::max<qint64>(1, duration.count());
    m_glide->retriesLeft = retriesLeft;
    m_glide->topInset = topInset;
    m_glide->token = *token;
    m_glide->startMs = m_time.clock.steadyMs();
    m_glide->timer = m_time.timers.periodic(tickInterval, [this] { glideTick(); });
}

// Moves by the share of the remaining time that has passed since the last tick. The target is
// worked out anew each time, because an estimated offset gives way to a real one once the
// paragraph is built.
void TranscriptScrollOwner::glideTick()
{
    if (!m_glide)
        return;
    Glide &g = *m_glide;
    const std::optional<double> position = m_host.position();
    if (!m_host.isShown() || !position || m_owner != Owner::topicJump || m_token != g.token) {
        // Copied out because g refers to the object that the reset destroys.
        const int token = g.token;
        dropTimer(g.timer);
        m_glide.reset();
        release(Owner::topicJump, token);
        return;
    }
    const qint64 elapsed = m_time.clock.steadyMs() - g.startMs;
    // After a stall at most 100 ms count, so the list does not leap.
    const double step = std::clamp(double(elapsed - g.previousElapsed), 0.0, 100.0);
    g.previousElapsed = elapsed;
    const double duration = double(g.durationMs);
    const double progress = std::clamp(elapsed / duration, 0.0, 1.0);
    const double target = computeTopicScrollTarget(g.index, g.charOffset, g.topInset);
    // With 500 ms in all, 100 ms elapsed and a 20 ms step, k is 20 / 400 = 0.05, so 50 px of a
    // distance of 1000. The floor of 16 ms keeps the divisor positive at the end.
    const double remaining = std::max(16.0, std::min(duration - elapsed, duration));
    const double k = std::clamp(step / remaining, 0.0, 1.0);
    const double next = *position + (target - *position) * k;
    // A skipped small move is not lost: the next tick measures from the actual offset again.
    if (std::abs(next - *position) > 0.5)
        driveScroll(next);
    if (progress >= 1)
        finishGlide(true);
}

// Lands exactly on the target if the paragraph is built by now. If it is not, the glide is
// repeated from the place reached, as long as retries remain.
void TranscriptScrollOwner::finishGlide(bool retry)
{
    if (!m_glide)
        return;
    std::unique_ptr<Glide> g = std::move(m_glide);
    dropTimer(g->timer);
    if (m_host.builtItem(g->index)) {
        const double target = computeTopicScrollTarget(g->index, g->charOffset, g->topInset);
        if (const std::optional<double> position = m_host.position(); position && std::abs(target - *position) > 0.5)
            driveScroll(target);
        release(Owner::topicJump, g->token);
        return;
    }
    if (!retry || g->retriesLeft <= 0) {
        release(Owner::topicJump, g->token);
        return;
    }
    const LifeWatch alive = m_alive.watch();
    // The claim is kept while waiting, so no lower source can slip in between. With the default of
    // one retry, a 500 ms glide is followed by at most one of 280 ms.
    m_host.postFrame([this, alive, index = g->index, charOffset = g->charOffset, inset = g->topInset,
                      retries = g->retriesLeft - 1, token = g->token] {
        if (!alive)
            return;
        if (m_host.isShown() && m_owner == Owner::topicJump && m_token == token)
            scrollToSegmentIndex(index, charOffset, std::chrono::milliseconds(280), retries, inset);
        else
            release(Owner::topicJump, token);
    });
}

// ---- geometry ----

double TranscriptScrollOwner::estimateSegmentOffset(int index) const
{
    const QList<TranscriptSegment> &segments = m_host.segments();
    if (!m_host.position() || segments.isEmpty() || index <= 0)
        return 0;
    const double extent = std::max(0.0, m_host.extent());
    const int measured = m_host.measuredCount();
    // Stands in for paragraphs without a measured height: the mean of the measured ones, or the
    // largest offset shared among all paragraphs when none is measured.
    const double average = measured > 0 ? m_host.totalMeasuredHeight() / measured
                                        : extent / std::max<qsizetype>(1, segments.size());
    auto heightOf = [&](int j) { return m_host.measuredHeight(j).value_or(average); };
    std::optional<int> nearest;
    double nearestTop = 0;
    int best = std::numeric_limits<int>::max();
    for (int k : m_host.builtIndices()) {
        const std::optional<TranscriptItemBox> box = m_host.builtItem(k);
        if (!box)
            continue;
        const int distance = std::abs(k - index);
        if (distance < best) { // the first made wins a tie
            best = distance;
            nearest = k;
            nearestTop = box->top;
            if (distance == 0)
                break;
        }
    }
    double offset = 0;
    // Starting at a real top limits the error to the paragraphs in between; one of the two loops
    // runs. With paragraph 5 at 700 and heights of 100, paragraph 8 is put at 1000 and paragraph 3
    // at 500.
    if (nearest) {
        offset = nearestTop;
        for (int j = *nearest; j < index; ++j)
            offset += heightOf(j);
        for (int j = index; j < *nearest; ++j)
            offset -= heightOf(j);
    } else {
        for (int j = 0; j < index; ++j)
            offset += heightOf(j);
    }
    return std::clamp(offset, 0.0, extent);
}

// Gives the list offset of the character's line, or the item's top when the host has no caret
// position. None for an unbuilt item, which makes computeTopicScrollTarget use the estimate.
std::optional<double> TranscriptScrollOwner::segmentAnchorInContent(int index, int charOffset) const
{
    if (index < 0 || index >= m_host.segments().size())
        return std::nullopt;
    const std::optional<TranscriptItemBox> box = m_host.builtItem(index);
    if (!box)
        return std::nullopt;
    if (const std::optional<double> y = m_host.caretY(index, std::max(0, charOffset)))
        return box->top + box->textTop + *y;
    return box->top;
}

double TranscriptScrollOwner::computeTopicScrollTarget(int index, std::optional<int> charOffset, double topInset) const
{
    if (!m_host.position())
        return 0;
    const double anchor = segmentAnchorInContent(index, charOffset.value_or(0)).value_or(estimateSegmentOffset(index));
    // The inset leaves room above the line: an anchor at 1000 with 16 gives 984.
    return std::clamp(anchor - topInset, 0.0, std::max(0.0, m_host.extent()));
}

// Halves the sum of the first and last visible index, rounding down: 4 to 7 gives 5. Items that
// merely touch an edge do not count. With nothing visible the middle of the whole list is taken,
// and 0 for an empty one.
int TranscriptScrollOwner::midVisibleSegmentIndex() const
{
    const QList<TranscriptSegment> &segments = m_host.segments();
    if (segments.isEmpty())
        return 0;
    const std::optional<double> position = m_host.position();
    const std::optional<double> height = m_host.viewportHeight();
    if (position && height) {
        std::optional<int> first;
        std::optional<int> last;
        for (int k : m_host.builtIndices()) {
            const std::optional<TranscriptItemBox> box = m_host.builtItem(k);
            if (!box || box->top + box->height <= *position || box->top >= *position + *height)
                continue;
            first = std::min(first.value_or(k), k);
            last = std::max(last.value_or(k), k);
        }
        if (first)
            return (*first + *last) / 2;
    }
    return int(segments.size()) / 2;
}

void TranscriptScrollOwner::publishVisibleTime()
{
    const QList<TranscriptSegment> &segments = m_host.segments();
    const std::optional<double> position = m_host.position();
    if (!m_sync || segments.isEmpty() || !position)
        return;
    // Set before the report, so that syncChanged can recognise the change as the list's own.
    m_sync->origin = ScrollSyncOrigin::transcript;
    const double extent = m_host.extent();
    double t = 0;
    // At both ends the exact start or end time is reported, which the viewport's centre could not
    // reach there.
    if (*position <= 0.5) {
        t = segments.front().startMs / 1000.0;
    } else if (extent > 0 && *position >= extent - 0.5) {
        t = segments.back().endMs / 1000.0;
    } else {
        const std::optional<double> height = m_host.viewportHeight();
        if (!height)
            return;
        const double centre = *position + *height / 2;
        std::vector<int> built = m_host.builtIndices();
        // The host lists items in the order they were made; sorted, the lowest index containing
        // the centre wins.
        std::sort(built.begin(), built.end());
        bool found = false;
        for (int k : built) {
            const std::optional<TranscriptItemBox> box = m_host.builtItem(k);
            if (!box || k >= segments.size() || centre < box->top || centre >= box->top + box->height)
                continue;
            const double f = box->height > 0 ? std::clamp((centre - box->top) / box->height, 0.0, 1.0) : 0.5;
            const TranscriptSegment &s = segments[k];
            // A centre at 250 in a box from 200 to 300 gives f = 0.5, so a paragraph from 10 s to
            // 14 s reports 12 s.
            t = s.startMs / 1000.0 + f * (s.endMs - s.startMs) / 1000.0;
            found = true;
            break;
        }
        if (!found) {
            const int i = midVisibleSegmentIndex();
            if (i < 0 || i >= segments.size())
                return;
            // The centre lies in no built item: takes the midpoint of the middle visible
            // paragraph, averaging and turning milliseconds into seconds in one division.
            t = (segments[i].startMs + segments[i].endMs) / 2000.0;
        }
    }
    m_sync->report(ScrollSyncOrigin::transcript, t);
}

// ---- drag auto-scroll ----

// Up to 12 px a tick within 80 px of the top; down from 160 px above the
// bottom (3 px a tick there), 12 px a tick from 100 px above it. A view too
// short for those keeps its middle half still: each band shrinks to a quarter
// of the height, the bottom one with its ramp scaled alike.
double TranscriptScrollOwner::autoScrollSpeed(double y, double viewportHeight)
{
    const double top = MultiSegmentSelectionController::edgeBand(80, viewportHeight);
    const double bottom = MultiSegmentSelectionController::edgeBand(160, viewportHeight);
    const double scale = bottom / 160;
    // With the full 80 px band, y = 40 gives -6 a tick; above the viewport the clamp holds it at
    // -12.
    if (y < top)
        return -12 * (1 - std::clamp(y / top, 0.0, 1.0));
    // In a view 800 high with full bands, y = 660 gives 12 * (1 - 40 / 80) = 6.
    if (y > viewportHeight - bottom)
        return 12 * (1 - std::clamp((viewportHeight - 100 * scale - y) / (80 * scale), 0.0, 1.0));
    return 0;
}

void TranscriptScrollOwner::startAutoScroll()
{
    dropTimer(m_autoScrollTimer);
    m_autoScrollTimer = m_time.timers.periodic(tickInterval, [this] { autoScrollTick(); });
}

void TranscriptScrollOwner::stopAutoScroll()
{
    dropTimer(m_autoScrollTimer);
    m_dragPointer.reset();
}

void TranscriptScrollOwner::autoScrollTick()
{
    if (!m_dragPointer)
        return;
    const QPointF pointer = *m_dragPointer;
    // Runs even when the list stands still or cannot move, so the drop place follows the pointer
    // at any speed.
    if (updateDropPlacement)
        updateDropPlacement(pointer);
    const std::optional<double> position = m_host.position();
    const std::optional<double> top = m_host.viewportGlobalTop();
    const std::optional<double> height = m_host.viewportHeight();
    if (!position || !top || !height)
        return;
    const double v = autoScrollSpeed(pointer.y() - *top, *height);
    if (v == 0)
        return;
    // Counts as a user scroll, which holds off playback following. driveScroll's own notice is
    // ignored by listScrolled because m_depth is raised, so the time has to be published here.
    claimUserScroll();
    driveScroll(*position + v);
    publishVisibleTime();
}

} // namespace corvane::ui
