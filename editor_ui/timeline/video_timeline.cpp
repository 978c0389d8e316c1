/*
 * Shows the edited video as a scrollable, zoomable timeline and turns pointer input into seeks,
 * scrolls and zoom steps. Children, clip data and waveform follow the config given to setConfig.
 * Content x is local x plus m_offset; jumpContent is where scrolling changes that offset, moves
 * the scroll bar and asks for the waveform in view. Two deadlines keep the parts from chasing each
 * other: m_gestureDeadlineMs holds back config and sync updates while the user acts, and
 * m_programmaticDeadlineMs marks scrolls made by code, so that onScroll does not report them as
 * the user's.
 */
#include "editor_ui/timeline/video_timeline.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "corvane/notifier.h"
#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/timeline/collapsed_timeline_bar.h"
#include "editor_ui/timeline/playhead.h"
#include "editor_ui/timeline/timeline_ruler_painter.h"
#include "editor_ui/timeline/waveform_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {
using G = TimelineGeometry;
using namespace std::chrono_literals;

constexpr double kDragSlop = 3;
constexpr double kSameSlotTolerance = 1e-9;

bool live(double start, double end) { return end > start; }

// Tells whether a new answer would look the same as what is painted, so that the repaint can be
// skipped. Status and seconds must match exactly; min and max may differ by rounding, up to the
// tolerance.
bool sameSlots(const std::vector<TimelineWaveformSlot> &a, const std::vector<TimelineWaveformSlot> &b)
{
    if (&a == &b)
        return true;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].status != b[i].status || a[i].seconds != b[i].seconds ||
            std::abs(a[i].min - b[i].min) > kSameSlotTolerance || std::abs(a[i].max - b[i].max) > kSameSlotTolerance)
            return false;
    }
    return true;
}

const std::vector<TimelineWaveformSlot> &noSlots()
{
    static const std::vector<TimelineWaveformSlot> none;
    return none;
}
} // namespace

// The scroll bar and the collapsed bar must exist before layoutChildren, which places both. The
// waveform of the whole mix is not asked for here: resizeEvent does that once there is a width.
VideoTimeline::VideoTimeline(VideoTimelineConfig config, KitTime time, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_scrollAnimation(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_playheadSeconds = m_config.positionSeconds;

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setObjectName(QStringLiteral("video_timeline_scroll"));
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // syncScrollBar sets whole pixels. Without this check an offset of 120.4 would set the bar
        // to 120, and that value would come back as a new offset.
        if (m_syncingScrollBar)
            return;
        m_scrollAnimation->jumpTo(value);
        jumpContent(value); // a drag of the scrollbar is the user's own scroll
    });
    connect(m_scrollAnimation.get(), &AnimatedValue::valueChanged, this, [this](double v) { jumpContent(v); });

    styleScrollBar();

    m_bar = new CollapsedTimelineBar({}, this);
    m_bar->setGraphicsEffect(new QGraphicsOpacityEffect(m_bar));

    m_clipData = std::make_unique<TimelineClipData>([self = LiveGuard(this)] {
        if (self)
            self->update();
    });
    m_clipData->noiseLevel().setValue(m_config.noiseLevelDb.value_or(0.0));

    listen(nullptr);
    layoutChildren();

    refreshClipLabelsOnUpdate(nullptr);
    const VideoTimelineConfig &c = m_config;
    m_clipData->refreshSeparatedWaveforms(
        c.separatedMusicClips, c.pixelsPerSecond,
        c.stemCoveredRanges ? coverageSignature(*c.stemCoveredRanges) : coverageSignature({}),
        c.resolveMusicClipWaveform ? *c.resolveMusicClipWaveform : TimelineClipWaveformResolver());
    m_clipData->refreshBackgroundWaveforms(
        c.backgroundMusicClips, c.pixelsPerSecond,
        c.resolveBackgroundClipWaveform ? *c.resolveBackgroundClipWaveform : TimelineClipWaveformResolver());
}

VideoTimeline::~VideoTimeline()
{
    // Set first, because deferred callbacks and a resumed waveform request test it before they
    // touch the widget.
    m_disposed = true;
    // The scroll bar is a child and is deleted by the QWidget base, after this class's members are
    // gone. Its signals must be cut here, or a late one would run jumpContent on destroyed
    // members.
    disconnect(m_scrollBar, nullptr, this, nullptr);
    disconnect(m_scrollAnimation.get(), nullptr, this, nullptr);
    stopEdgePan();
    m_refetchCooldown.reset();
    m_owedTimer.reset();
    m_provider.clear();
    hideAllContextMenus();
    m_clipData->clear();
    disconnect(m_syncConnection);
    disconnect(m_refetchConnection);
    disconnect(m_collapseConnection);
    disconnect(m_selectionConnection);
}

// --- geometry ---------------------------------------------------------------------

double VideoTimeline::progress() const
{
    // Without a controller the timeline counts as fully expanded. The clamp keeps an animation
    // that overshoots 0..1 from giving negative or oversized heights.
    return m_config.collapseController ? std::clamp(m_config.collapseController->value(), 0.0, 1.0) : 1.0;
}

double VideoTimeline::effectiveDuration() const
{
    return timelineEffectiveDurationSeconds(m_config.backgroundMusicClips, m_config.durationSeconds);
}

double VideoTimeline::timelineHeight() const { return G::heightFor(progress(), occupiedLaneCount()); }

double VideoTimeline::contentWidth() const
{
    return G::contentWidth(m_viewportWidth, effectiveDuration(), m_config.pixelsPerSecond);
}

double VideoTimeline::maxScrollOffset() const
{
    return G::maxScrollOffset(m_viewportWidth, effectiveDuration(), m_config.pixelsPerSecond);
}

double VideoTimeline::timeToContentX(double seconds) const
{
    return G::timeToContentX(seconds, m_config.pixelsPerSecond);
}

double VideoTimeline::contentXToSeconds(double contentX) const
{
    return G::contentXToSeconds(contentX, m_config.pixelsPerSecond, effectiveDuration());
}

bool VideoTimeline::hasMusicLane() const
{
    if (m_config.separatedMusicClips)
        for (const auto &c : *m_config.separatedMusicClips)
            if (!c.isNoiseClip() && live(c.start, c.end))
                return true;
    if (m_config.musicSegments)
        for (const auto &s : *m_config.musicSegments)
            if (live(s.start, s.end))
                return true;
    return false;
}

bool VideoTimeline::hasNoiseLane() const
{
    if (m_config.hasBackgroundNoise)
        return true;
    if (m_config.separatedMusicClips)
        for (const auto &c : *m_config.separatedMusicClips)
            if (c.isNoiseClip() && live(c.start, c.end))
                return true;
    return false;
}

bool VideoTimeline::hasBackgroundLane() const
{
    return m_config.backgroundMusicClips && !m_config.backgroundMusicClips->empty();
}

int VideoTimeline::clipLaneCount() const { return int(hasMusicLane()) + int(hasNoiseLane()); }

int VideoTimeline::occupiedLaneCount() const { return clipLaneCount() + int(hasBackgroundLane()); }

QSize VideoTimeline::sizeHint() const { return {800, int(std::ceil(timelineHeight()))}; }

const std::vector<TimelineWaveformSlot> &VideoTimeline::paintedWaveform() const
{
    return m_painted ? *m_painted : noSlots();
}

bool VideoTimeline::isGeneratingChipShown() const
{
    return paintedWaveform().empty() && m_config.waveformResolver && progress() > G::collapsedThreshold;
}

// The line shows only over the timeline's own span. The time is first worked out without a limit,
// so a pointer past the end hides the line: at 10 px per second, 700 px right of originX is 70 s,
// beyond a 60 s timeline. A scrub or a hovered playhead marker hides it as well.
std::optional<double> VideoTimeline::hoverLineSeconds() const
{
    if (isFullyCollapsed() || m_scrubbing || m_markerHovered || !m_hoverX || *m_hoverX < G::originX)
        return std::nullopt;
    if (!(m_config.pixelsPerSecond > 0))
        return std::nullopt;
    const double t = (*m_hoverX - G::originX) / m_config.pixelsPerSecond;
    if (t > effectiveDuration())
        return std::nullopt;
    return contentXToSeconds(*m_hoverX);
}

qint64 VideoTimeline::nowMs() const { return m_time.clock.nowMsSinceEpoch(); }

// --- inputs -----------------------------------------------------------------------

void VideoTimeline::listen(const VideoTimelineConfig *old)
{
    // A null old config connects everything, as the constructor needs. Otherwise a connection
    // moves only when its object changed, and the old one is cut first so that a replaced object
    // can no longer drive this widget.
    if (!old || old->scrollSync != m_config.scrollSync) {
        disconnect(m_syncConnection);
        if (m_config.scrollSync)
            m_syncConnection = connect(m_config.scrollSync, &ChangeNotifier::changed, this, [this] { onSyncChanged(); });
    }
    if (!old || old->waveformRefetchSignal != m_config.waveformRefetchSignal) {
        disconnect(m_refetchConnection);
        if (m_config.waveformRefetchSignal)
            m_refetchConnection = connect(m_config.waveformRefetchSignal, &ChangeNotifier::changed, this,
                                          [this] { onWaveformRefetchSignal(); });
    }
    if (!old || old->collapseController != m_config.collapseController) {
        disconnect(m_collapseConnection);
        if (m_config.collapseController)
            m_collapseConnection = connect(m_config.collapseController, &AnimationController::valueChanged, this,
                                           [this] { onCollapseProgressChanged(); });
    }
    if (!old || old->wordSelectionRange != m_config.wordSelectionRange) {
        disconnect(m_selectionConnection);
        if (m_config.wordSelectionRange)
            m_selectionConnection =
                connect(m_config.wordSelectionRange, &ChangeNotifier::changed, this, [this] { update(); });
    }
}

void VideoTimeline::setConfig(VideoTimelineConfig next)
{
    // The new config is in place before anything else runs, because the helpers called below read
    // m_config; old serves only for comparisons. Listeners, layout and clip data are brought up to
    // date on each call, while the steps after the gesture check may be skipped by an early
    // return.
    const VideoTimelineConfig old = std::exchange(m_config, std::move(next));
    const VideoTimelineConfig &c = m_config;
    const bool ppsChanged = old.pixelsPerSecond != c.pixelsPerSecond;
    const bool revisionChanged = old.dataRevision != c.dataRevision;

    // 1. The playhead marker and the collapsed bar follow the position.
    if (old.positionSeconds != c.positionSeconds) {
        // Set before layoutChildren, which hands this time to the collapsed bar.
        m_playheadSeconds = c.positionSeconds;
        update();
    }
    // 3. Listeners move to new objects.
    listen(&old);
    layoutChildren();
    updateGeometry();
    // 2, 4 to 7: the noise level, the clip waveforms and the background-clip
    // edit that a new clip list settles.
    refreshClipDataOnUpdate(old);
    update();

    // 8. Keep the view anchored when the content's width changes.
    if ((old.durationSeconds != c.durationSeconds || ppsChanged ||
         old.backgroundMusicClips != c.backgroundMusicClips)) {
        // Captured by value, since m_config already holds the new zoom when the callback runs.
        // Until then m_offset still belongs to the old scale, which anchorZoom needs to find the
        // time under the pointer.
        const double oldPps = old.pixelsPerSecond;
        afterFrame([this, oldPps] { anchorZoom(oldPps); });
    }
    // 9.
    if (!ppsChanged)
        m_zoomAnchorX.reset();

    const bool refreshWanted = old.durationSeconds != c.durationSeconds || revisionChanged ||
                               old.waveformResolver != c.waveformResolver || ppsChanged;
    // 10. While the user's own gesture runs the update stops here. What it
    // owed the waveform is kept and done when the suppression ends, so the
    // waveform does not stay stale after a drag.
    // The clip labels follow a new list or revision even in an update that
    // ends early: otherwise a clip added during a drag would keep 0 dB.
    const bool labelsWanted = revisionChanged || old.separatedMusicClips != c.separatedMusicClips ||
                              old.backgroundMusicClips != c.backgroundMusicClips ||
                              old.resolveMusicClipDb != c.resolveMusicClipDb ||
                              old.resolveBackgroundClipDb != c.resolveBackgroundClipDb;
    if (nowMs() < m_gestureDeadlineMs) {
        if (refreshWanted)
            oweRefresh(revisionChanged);
        if (labelsWanted)
            refreshClipLabelsOnUpdate(nullptr);
        return;
    }
    // 11. A jump is a position change of more than 0.12 s.
    const bool jump = std::abs(c.positionSeconds - old.positionSeconds) > G::jumpSeconds;
    // With sync suppressed, ordinary playback steps end here and do not move the view: 10.00 to
    // 10.05 s is below the limit. A move from 10 to 12 s is a jump and goes on.
    if (c.scrollSync && c.scrollSync->isSuppressed() && !jump) {
        if (labelsWanted)
            refreshClipLabelsOnUpdate(nullptr);
        return;
    }
    // 12.
    if (!m_scrubbing && c.isPlaying) {
        afterFrame([this] { maybeFollowPlayhead(); });
    } else if (!m_scrubbing && !c.isPlaying && jump) {
        // Reads m_config when it runs, so several jumps within one frame end at the latest
        // position.
        afterFrame([this] { panToSeconds(m_config.positionSeconds, 0.5, true); });
        if (labelsWanted)
            refreshClipLabelsOnUpdate(nullptr);
        return;
    }
    // 13.
    if (refreshWanted) {
        if (revisionChanged)
            m_provider.clear();
        requestVisibleWaveform();
    }
    // 14. The clip levels of both clip lanes.
    refreshClipLabelsOnUpdate(&old);
}

void VideoTimeline::oweRefresh(bool clearCache)
{
    m_owedRefresh = true;
    // Once a clear is owed it stays owed: a later zoom within the same drag must not cancel the
    // clear that a new revision asked for.
    m_owedClear = m_owedClear || clearCache;
    scheduleOwedRefresh();
}

void VideoTimeline::scheduleOwedRefresh()
{
    if (!m_owedRefresh || m_disposed)
        return;
    // The deadline may have moved while the timer ran, so it is checked afresh. With 100 ms left
    // the timer waits 100 ms; if the drag has added 150 ms by then, it waits again for those.
    const qint64 remaining = m_gestureDeadlineMs - nowMs();
    if (remaining > 0) {
        m_owedTimer = m_time.timers.singleShot(std::chrono::milliseconds(remaining), [this] {
            dropTimer(m_owedTimer);
            scheduleOwedRefresh();
        });
        return;
    }
    const bool clear = m_owedClear;
    m_owedRefresh = false;
    m_owedClear = false;
    if (!clear) {
        requestVisibleWaveform();
    } else if (m_requestInFlight) {
        // The running request still uses the provider, so the clear waits; runWaveformRequest does
        // it when that request ends, then asks again.
        m_clearBeforeRefresh = true;
        m_refreshQueued = true;
    } else {
        m_provider.clear();
        requestVisibleWaveform();
    }
}

// --- waveform ---------------------------------------------------------------------

void VideoTimeline::requestVisibleWaveform() { runWaveformRequest(); }

// Keeps one request running at a time. Calls made meanwhile only set m_refreshQueued, so ten
// scroll steps during a fetch lead to one further request, which reads the offset, width and zoom
// of that moment. Callers drop the returned task; it runs on by itself.
QCoro::Task<void> VideoTimeline::runWaveformRequest()
{
    if (m_requestInFlight) {
        m_refreshQueued = true;
        co_return;
    }
    m_requestInFlight = true;
    m_refreshQueued = false;
    // The widget can be destroyed while the request waits at co_await. The guard is a local of the
    // coroutine, so it can still be read afterwards, before a member is touched.
    const LiveGuard guard(this);

    const double d = effectiveDuration();
    const double w = m_viewportWidth;
    if (m_disposed || !m_config.waveformResolver || d <= 0 || w <= 0) {
        if (m_painted && !m_painted->empty() && !m_disposed) {
            m_painted.reset();
            update();
        }
        m_requestInFlight = false;
    } else {
        const double a = contentXToSeconds(m_offset);
        const double e = contentXToSeconds(m_offset + w);
        // Fetches beyond the screen so that short scrolls find slots ready. With 30 to 50 s in
        // view the pad is max(4, 0.75 * 20) = 15 s and the range 15 to 65 s, cut to 0..d.
        const double pad = std::max(4.0, 0.75 * std::abs(e - a));
        const double from = std::clamp(a - pad, 0.0, d);
        const double to = std::clamp(e + pad, 0.0, d);
        if (!(to > from)) {
            m_requestInFlight = false;
        } else {
            TimelineWaveformRangeResult result;
            bool failed = false;
            try {
                // The end comes before the start in this call.
                result = co_await m_provider.getForRange(m_config.waveformResolver, to, m_config.pixelsPerSecond,
                                                         from);
            } catch (const std::exception &error) {
                // A failed request keeps the painted waveform, and the code goes on to clear
                // m_requestInFlight; otherwise no later request could start.
                failed = true;
                AppLogger::warning(QStringLiteral("VideoTimeline: waveform request failed"),
                                   QString::fromUtf8(error.what()));
            }
            if (!guard || guard->m_disposed)
                co_return; // disposed meanwhile: nothing is stored or drawn
            // A superseded answer keeps what is painted (or the placeholder)
            // until the refresh queued with the change answers.
            if (!failed && !result.superseded
                && (result.fetchedAnything || !sameSlots(result.slotList, paintedWaveform()))) {
                m_painted = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(result.slotList));
                update();
            }
            m_requestInFlight = false;
        }
    }
    // 7. A refresh asked for meanwhile runs now.
    if (m_refreshQueued && !m_disposed) {
        // No request is running at this point, so a clear put off by refetchWaveform or
        // scheduleOwedRefresh can be done before the next one fills the cache.
        if (m_clearBeforeRefresh) {
            m_clearBeforeRefresh = false;
            m_provider.clear();
        }
        runWaveformRequest();
    }
}

void VideoTimeline::onWaveformRefetchSignal()
{
    if (m_disposed)
        return;
    // The first signal refetches at once and starts the cooldown; signals during it are merged
    // into one. Five signals in quick succession give two refetches, the second when the cooldown
    // ends, and that one starts a cooldown of its own.
    if (!m_refetchCooldown) {
        refetchWaveform();
        m_refetchCooldown = m_time.timers.singleShot(refetchCooldown, [this] {
            dropTimer(m_refetchCooldown);
            if (!m_refetchPending)
                return;
            m_refetchPending = false;
            onWaveformRefetchSignal();
        });
        return;
    }
    m_refetchPending = true;
}

void VideoTimeline::refetchWaveform()
{
    if (m_requestInFlight) {
        m_clearBeforeRefresh = true;
        m_refreshQueued = true;
        return;
    }
    m_provider.clear();
    requestVisibleWaveform();
}

void VideoTimeline::onCollapseProgressChanged()
{
    if (m_disposed)
        return;
    layoutChildren();
    updateGeometry();
    update();
    if (progress() > G::collapsedThreshold)
        requestVisibleWaveform();
}

// --- scrolling --------------------------------------------------------------------

void VideoTimeline::afterFrame(std::function<void()> callback)
{
    // The callback may run after the widget is gone, hence the guard. update() below asks for a
    // repaint, so that a frame follows even when nothing else changed.
    FrameScheduler::instance().addPostFrameCallback(
        [self = LiveGuard(this), callback = std::move(callback)] {
            if (self && !self->m_disposed)
                callback();
        },
        this);
    update();
}

void VideoTimeline::armGestureSuppression(std::chrono::milliseconds duration)
{
    // The later deadline wins, so a short suppression cannot cut a longer one: with the deadline
    // at 5000 and now at 4900, 50 ms leaves it at 5000.
    m_gestureDeadlineMs = std::max(m_gestureDeadlineMs, nowMs() + duration.count());
    if (m_config.scrollSync)
        m_config.scrollSync->suppressFor(duration);
}

void VideoTimeline::jumpContent(double offset)
{
    // The clamped target is compared with m_offset to end the round trip: the animation, the
    // scroll bar and scrollByUser all arrive here, often with the same value. m_offset must be
    // stored before syncScrollBar and onScroll, which read it.
    const double target = std::clamp(offset, 0.0, maxScrollOffset());
    if (target == m_offset)
        return;
    m_offset = target;
    syncScrollBar();
    update();
    onScroll();
}

void VideoTimeline::animateContent(double offset)
{
    // Starts from where the content is now, since resizeEvent can change m_offset without telling
    // the animation.
    m_scrollAnimation->jumpTo(m_offset);
    m_scrollAnimation->animateTo(offset, scrollAnimation, Curve::easeOut);
}

void VideoTimeline::scrollByUser(double offset)
{
    // Also used for scrolls made by code, which set m_programmaticDeadlineMs first. The animation
    // is moved along so that it does not hold an older offset; the direct call then covers the
    // case where its value did not change.
    m_scrollAnimation->jumpTo(offset);
    jumpContent(offset);
}

void VideoTimeline::onScroll()
{
    // Scrolling closes the lane menus, except the background-clip menu.
    hideMusicClipActions();
    hideSpeakerOverlays();
    requestVisibleWaveform();
    // Scrolls that answer the sync or come from code stop here, after the waveform request:
    // reported as the user's own, they would send the position back to where it came from.
    if (m_applyingSyncPan || nowMs() < m_programmaticDeadlineMs)
        return;
    if (m_config.durationSeconds <= 0 && !hasBackgroundLane())
        return;
    armGestureSuppression(tapSuppression);
    if (!m_config.scrollSync)
        return;
    m_config.scrollSync->origin = ScrollSyncOrigin::timeline;
    const double max = maxScrollOffset();
    // At either end the true limit is reported, because the time at syncFraction of the width need
    // not reach it. If the content fits the width, the offset and the maximum are both 0 and the
    // start wins.
    double t;
    if (m_offset <= 0.5)
        t = 0;
    else if (std::abs(max - m_offset) <= 0.5)
        t = effectiveDuration();
    else
        t = contentXToSeconds(m_offset + G::syncFraction * m_viewportWidth);
    m_config.scrollSync->report(ScrollSyncOrigin::timeline, t);
}

void VideoTimeline::onSyncChanged()
{
    // The timeline ignores its own reports, and those of others while the user scrubs or a gesture
    // is recent. Otherwise each side would answer the other's scroll.
    EditorScrollSync *sync = m_config.scrollSync;
    if (m_disposed || !sync || sync->origin == ScrollSyncOrigin::timeline || m_scrubbing ||
        nowMs() < m_gestureDeadlineMs)
        return;
    m_applyingSyncPan = true;
    panToSeconds(sync->timeSeconds, G::syncFraction);
    m_applyingSyncPan = false;
}

void VideoTimeline::panToSeconds(double seconds, double fraction, bool animate)
{
    const auto target = G::panTarget(seconds, fraction, m_offset, m_viewportWidth, m_config.pixelsPerSecond,
                                     effectiveDuration());
    if (!target)
        return;
    // Must be set before the scroll starts, as onScroll tests it. An animated pan scrolls over
    // several steps and gets the longer window, 150 ms against 30.
    m_programmaticDeadlineMs = nowMs() + (animate ? 150 : 30);
    if (animate)
        animateContent(*target);
    else
        scrollByUser(*target);
}

void VideoTimeline::maybeFollowPlayhead()
{
    if (effectiveDuration() <= 0)
        return;
    const double c = TimelinePlayheadMarker::centerX(m_config.positionSeconds, m_config.pixelsPerSecond);
    const auto target = G::followTarget(c, m_offset, m_viewportWidth, maxScrollOffset());
    if (!target)
        return;
    // Keeps the follow scroll from counting as the user's, which would arm the gesture suppression
    // and hold back the next position updates.
    m_programmaticDeadlineMs = nowMs() + 200;
    animateContent(*target);
}

void VideoTimeline::anchorZoom(double oldPps)
{
    const double w = m_viewportWidth;
    const double m = maxScrollOffset();
    const double pps = m_config.pixelsPerSecond;
    // Keeps the time under the pointer in place. Taking originX as 0: offset 200 and pointer 100
    // at 10 px per second is 30 s; at 12.5 that time lies at 375, so the offset becomes 275. The
    // anchor serves one zoom and is then dropped.
    if (m_zoomAnchorX && oldPps != pps && oldPps > 0) {
        const double a = std::clamp(*m_zoomAnchorX, 0.0, w);
        const double t = std::clamp((m_offset + a - G::originX) / oldPps, 0.0, effectiveDuration());
        m_programmaticDeadlineMs = nowMs() + 50;
        m_zoomAnchorX.reset();
        scrollByUser(std::clamp(t * pps + G::originX - a, 0.0, m));
        return;
    }
    // Shorter content can leave the offset past the new end; it is brought back before the view is
    // centred on the position.
    if (m < m_offset) {
        m_programmaticDeadlineMs = nowMs() + 50;
        scrollByUser(m);
    }
    panToSeconds(m_config.positionSeconds, 0.5);
}

void VideoTimeline::syncScrollBar()
{
    m_syncingScrollBar = true;
    // Rounded up so that a fraction of a pixel at the end can be reached: 120.3 gives a range to
    // 121, and jumpContent clamps back to 120.3. setRange and setValue can both emit valueChanged,
    // hence the flag around them.
    m_scrollBar->setRange(0, int(std::ceil(maxScrollOffset())));
    m_scrollBar->setPageStep(int(std::max(1.0, m_viewportWidth)));
    m_scrollBar->setValue(int(std::round(m_offset)));
    m_syncingScrollBar = false;
}

void VideoTimeline::layoutChildren()
{
    const double p = progress();
    const int w = width();
    const double h = timelineHeight();
    const bool collapsed = isFullyCollapsed();
    m_scrollBar->setVisible(!collapsed && w > 0);
    const double gutter = G::scrollbarGutter * p;
    m_scrollBar->setGeometry(0, int(std::round(h - gutter)), w, int(std::max(0.0, std::round(gutter))));
    syncScrollBar();

    // The collapsed bar fades in as the timeline collapses and takes the
    // pointer only once it is fully collapsed.
    const bool barShown = 1 - p > G::collapsedThreshold;
    m_bar->setVisible(barShown && w > 0);
    if (barShown) {
        const double top = std::max(0.0, G::headroom * p + G::tracksHeight(p, occupiedLaneCount()) +
                                              (1 - p) * G::collapsedStrip - CollapsedTimelineBar::barHeight);
        const QMargins pad = m_config.barPadding;
        m_bar->setGeometry(pad.left(), int(std::round(top)), std::max(0, w - pad.left() - pad.right()),
                           CollapsedTimelineBar::barHeight);
        // The cast relies on the effect the constructor installed; the bar must not be given
        // another kind.
        static_cast<QGraphicsOpacityEffect *>(m_bar->graphicsEffect())->setOpacity(std::clamp(1 - p, 0.0, 1.0));
        m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, !collapsed);
        CollapsedTimelineBarConfig bar;
        bar.durationSeconds = effectiveDuration();
        bar.positionSeconds = m_playheadSeconds;
        // While it still fades in, the bar gets no onSeek, besides being transparent to the mouse.
        if (collapsed) {
            bar.onSeek = [this](double seconds) {
                armGestureSuppression(tapSuppression);
                if (m_config.onSeek) {
                    // Called through a copy: the handler may lead to setConfig, which replaces
                    // m_config and would destroy the function while it runs. The other onSeek
                    // calls do the same.
                    const auto seek = m_config.onSeek;
                    seek(seconds);
                }
            };
        }
        bar.onScrubStart = [this] {
            if (m_config.scrollSync)
                m_config.scrollSync->origin = ScrollSyncOrigin::timeline;
            armGestureSuppression(tapSuppression);
        };
        bar.onScrubEnd = [this] { armGestureSuppression(dragEndSuppression); };
        m_bar->setConfig(std::move(bar));
    }
}

void VideoTimeline::styleScrollBar()
{
    // A thin rounded thumb on a clear track, shown firmly while the pointer
    // is over the timeline.
    const AppColorsExt set = AppColorsContext::colors(this);
    const QColor thumb = m_hovered ? set.textSecondary : set.textDisabled;
    // The radius is half the thickness and the margins share out the rest of the gutter, which
    // centres the thumb: a 12 px gutter leaves 4 px above and below.
    const int thickness = 4;
    m_scrollBar->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { background: transparent; border: none; margin: 0; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: %2px; min-width: 24px;"
                       " margin: %3px 0; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(thumb.name(QColor::HexArgb))
            .arg(thickness / 2)
            .arg((int(G::scrollbarGutter) - thickness) / 2));
}

void VideoTimeline::resizeEvent(QResizeEvent *)
{
    if (m_viewportWidth != width()) {
        m_viewportWidth = width();
        // A new width changes the greatest offset. m_offset is set directly and not through
        // jumpContent, so a resize is not reported as a scroll.
        m_offset = std::clamp(m_offset, 0.0, maxScrollOffset());
    }
    layoutChildren();
    afterFrame([this] { requestVisibleWaveform(); });
}

// --- pointer ----------------------------------------------------------------------

bool VideoTimeline::inUpperArea(double y) const
{
    // Covers what lies above the first clip lane, headroom included, scaled as the painting is.
    // Presses that start elsewhere do not seek.
    const double p = progress();
    if (p <= G::collapsedThreshold)
        return false;
    return y - G::headroom * p < G::clipTop * p;
}

void VideoTimeline::setHoverX(std::optional<double> x)
{
    if (m_hoverX == x)
        return;
    m_hoverX = x;
    update();
}

void VideoTimeline::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (event->button() == Qt::MiddleButton) {
        m_middleDown = true;
        m_middleLast = pos;
        stopEdgePan();
        event->accept();
        return;
    }
    if (!isFullyCollapsed() && pressLaneItem(event))
        return; // a lane item takes the click: no seek
    if (event->button() != Qt::LeftButton)
        return;
    // The press only records where it began. The seek follows on release for a click, or from
    // mouseMoveEvent once the pointer has moved far enough.
    m_leftDown = true;
    m_pressPos = pos;
    m_pressInUpper = inUpperArea(pos.y());
    event->accept();
}

void VideoTimeline::startScrub(double localX)
{
    // Set before onSeek, because a position update that comes back through setConfig must find the
    // scrub running and not pan the view.
    m_scrubbing = true;
    update();
    if (m_config.scrollSync)
        m_config.scrollSync->origin = ScrollSyncOrigin::timeline;
    armGestureSuppression(tapSuppression);
    if (m_config.onSeek) {
        const auto seek = m_config.onSeek;
        seek(secondsFromLocalDx(localX));
    }
}

void VideoTimeline::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    setHoverX(pos.x() + m_offset);
    const double markerLeft =
        TimelinePlayheadMarker::contentLeftX(m_playheadSeconds, m_config.pixelsPerSecond) - m_offset;
    const bool overMarker = !isFullyCollapsed() && pos.x() >= markerLeft &&
                            pos.x() < markerLeft + TimelinePlayheadMarker::width &&
                            pos.y() < G::headroom * progress() + G::tracksHeight(progress(), occupiedLaneCount());
    if (overMarker != m_markerHovered) {
        m_markerHovered = overMarker;
        update();
    }

    if (moveLaneItem(event))
        return;
    if (m_middleDown) {
        if (!m_middleLast) {
            m_middleLast = pos;
            return;
        }
        // Dragging right shows earlier time: at offset 300 a move of +20 px gives 280.
        const double dx = pos.x() - m_middleLast->x();
        m_middleLast = pos;
        if (dx == 0)
            return;
        const double target = std::clamp(m_offset - dx, 0.0, maxScrollOffset());
        if (std::abs(target - m_offset) < 0.1)
            return;
        // The deadline stops onScroll before its own report, and the target's time is reported
        // here instead.
        m_programmaticDeadlineMs = nowMs() + 80;
        scrollByUser(target);
        if (m_config.scrollSync) {
            m_config.scrollSync->origin = ScrollSyncOrigin::timeline;
            m_config.scrollSync->report(ScrollSyncOrigin::timeline,
                                        contentXToSeconds(target + G::syncFraction * m_viewportWidth));
        }
        return;
    }
    if (!m_leftDown)
        return;
    if (!m_scrubbing) {
        // A scrub needs a press in the upper area, at least 3 px sideways, and no more vertical
        // than horizontal travel: 5 across and 6 down does not start one.
        if (!m_pressInUpper || std::abs(pos.x() - m_pressPos.x()) < kDragSlop ||
            std::abs(pos.x() - m_pressPos.x()) < std::abs(pos.y() - m_pressPos.y()))
            return;
        const LiveGuard guard(this);
        // Begins at the press position, then the code below seeks to the current one. onSeek may
        // destroy the widget, so the guard is tested before members are used again.
        startScrub(m_pressPos.x());
        if (!guard)
            return;
    }
    armGestureSuppression(tapSuppression);
    const LiveGuard guard(this);
    if (m_config.onSeek) {
        const auto seek = m_config.onSeek;
        seek(secondsFromLocalDx(pos.x()));
        if (!guard)
            return;
    }
    updateEdgePan(pos.x());
}

void VideoTimeline::endScrub()
{
    stopEdgePan();
    // The suppression is armed before m_scrubbing falls, so position updates that arrive just
    // after the drag do not pull the view away.
    armGestureSuppression(dragEndSuppression);
    m_scrubbing = false;
    update();
}

void VideoTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        m_middleDown = false;
        m_middleLast.reset();
        return;
    }
    if (releaseLaneItem(event))
        return;
    if (event->button() != Qt::LeftButton || !m_leftDown)
        return;
    m_leftDown = false;
    if (m_scrubbing) {
        endScrub();
        return;
    }
    // A click seeks only when it begins and ends in the upper area.
    if (!m_pressInUpper || !inUpperArea(event->position().y()))
        return;
    armGestureSuppression(tapSuppression);
    if (m_config.onSeek) {
        const auto seek = m_config.onSeek;
        seek(secondsFromLocalDx(event->position().x()));
    }
}

bool VideoTimeline::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        styleScrollBar();
    // Losing the mouse grab can mean that no release event will come, so the press state is
    // cleared here and no button is left looking held.
    if (event->type() == QEvent::UngrabMouse) {
        if (m_pressedItem && m_laneDragging) {
            // A clip drag cut short ends where it is, as a release would.
            m_pressedItem.reset();
            m_laneDragging = false;
            if (m_bgTrimHandle != 0)
                commitBackgroundTrim();
            else
                commitBackgroundClipMove();
        }
        m_pressedItem.reset();
        m_laneDragRefused = false;
        m_leftDown = false;
        m_middleDown = false;
        m_middleLast.reset();
        if (m_scrubbing)
            endScrub();
    }
    return QWidget::event(event);
}

void VideoTimeline::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // Sideways wheel: 120 units make 40 px, and a positive delta scrolls towards the start. Equal
    // amounts in both directions count as zoom.
    if (delta.y() == 0 || std::abs(delta.y()) < std::abs(delta.x())) {
        // Mostly sideways: the content scrolls.
        if (delta.x() != 0)
            scrollByUser(m_offset - delta.x() / 120.0 * 40);
        event->accept();
        return;
    }
    event->accept();
    // Stored before the callback, as the zoom may come back through setConfig within it, and
    // anchorZoom needs this x.
    m_zoomAnchorX = event->position().x();
    const double ppsBefore = m_config.pixelsPerSecond;
    const auto callback = delta.y() > 0 ? m_config.onZoomIn : m_config.onZoomOut;
    const LiveGuard guard(this);
    if (callback)
        callback();
    if (!guard)
        return;
    // If the zoom did not change, the anchor is cleared; otherwise the next zoom, perhaps from a
    // button, would hold on to this old x.
    afterFrame([this, ppsBefore] {
        if (m_config.pixelsPerSecond == ppsBefore)
            m_zoomAnchorX.reset(); // already at the bound
    });
}

void VideoTimeline::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    styleScrollBar();
    setHoverX(event->position().x() + m_offset);
}

void VideoTimeline::leaveEvent(QEvent *)
{
    m_hovered = false;
    styleScrollBar();
    m_markerHovered = false;
    if (m_hoveredItem) {
        m_hoveredItem.reset();
        unsetCursor();
    }
    setHoverX(std::nullopt);
}

// --- edge pan ---------------------------------------------------------------------

void VideoTimeline::updateEdgePan(double localX)
{
    // The position is stored on each move and the periodic timer works from it, so panning goes on
    // while the pointer rests at the edge.
    m_edgePanX = localX;
    m_edgePanWidth = m_viewportWidth;
    if (G::edgePanStrength(localX, m_viewportWidth) <= 0) {
        stopEdgePan();
        return;
    }
    if (!m_edgePanTimer)
        m_edgePanTimer = m_time.timers.periodic(edgePanInterval, [this] { edgePanTick(); });
}

void VideoTimeline::stopEdgePan() { dropTimer(m_edgePanTimer); }

void VideoTimeline::edgePanTick()
{
    if (!m_scrubbing) {
        stopEdgePan();
        return;
    }
    const double speed = G::edgePanSpeed(m_edgePanX, m_edgePanWidth);
    if (std::abs(speed) < 0.5) {
        stopEdgePan();
        return;
    }
    m_programmaticDeadlineMs = nowMs() + 100;
    armGestureSuppression(tapSuppression);
    // The scroll comes before the seek: the time is then read at the new offset and the playhead
    // stays under the resting pointer.
    const double target = std::clamp(m_offset + speed, 0.0, maxScrollOffset());
    scrollByUser(target);
    if (m_config.onSeek) {
        const auto seek = m_config.onSeek;
        seek(std::clamp(contentXToSeconds(m_offset + m_edgePanX), 0.0, effectiveDuration()));
    }
}

// --- painting ---------------------------------------------------------------------

void VideoTimeline::paintEvent(QPaintEvent *)
{
    // Layers go from back to front: ruler, lanes, waveform, veils, clip items, hover line,
    // playhead, and last the crossed ruler labels. A step moved earlier may be covered by the
    // strips that follow it.
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    const double prog = progress();
    const bool collapsed = isFullyCollapsed();
    const double w = m_viewportWidth;
    const double pps = m_config.pixelsPerSecond;
    const double d = effectiveDuration();
    const double contentW = contentWidth();
    const double laneRight = contentW - G::trailingInset;
    const double headroom = G::headroom * prog;
    const double tracks = G::tracksHeight(prog, occupiedLaneCount());
    // Lane items are built for half a viewport beyond each side of the screen.
    const double fromSec = contentXToSeconds(m_offset - w / 2);
    const double toSec = contentXToSeconds(m_offset + 1.5 * w);

    p.save();
    p.setClipRect(QRectF(0, 0, w, height() - G::scrollbarGutter * prog));
    // From here x is content x and y = 0 is the top of the ruler; the headroom has negative y.
    p.translate(-m_offset, headroom);
    const double visLeft = m_offset;
    const double visRight = std::min(laneRight, m_offset + w);
    auto strip = [&](double top, double h, const QColor &color) {
        if (h > 0 && visRight > visLeft)
            p.fillRect(QRectF(visLeft, top, visRight - visLeft, h), color);
    };

    // Ruler; its labels give way to the time label that the hover line or
    // the highlighted playhead shows over it.
    std::optional<TimelineRulerPainter> ruler;
    if (!collapsed) {
        std::optional<std::pair<double, double>> chip;
        if (const auto hover = hoverLineSeconds()) {
            // The same offset places the chip when it is painted below; both must change together,
            // or the ruler would clear the wrong labels. The playhead's 11 has its partner there
            // too.
            const double left = *m_hoverX - 1.5 + 7;
            chip = std::make_pair(left, left + TimelineTimestampChip::width(*hover));
        } else if (isPlayheadHighlighted()) {
            const double left = TimelinePlayheadMarker::contentLeftX(m_playheadSeconds, pps) + 11;
            chip = std::make_pair(left, left + TimelineTimestampChip::width(m_playheadSeconds));
        }
        p.save();
        // The band is cut to its collapsing height while the ruler is laid out at full height, so
        // it is cropped from below and not squeezed.
        p.setClipRect(QRectF(m_offset, 0, w, G::rulerHeight * prog));
        ruler.emplace(TimelineRulerPainter::Config{set.surface3, rulerTickSteps(pps),
                                                   AppTextStyles::bodyRegularM(set.textPrimary), pps, m_offset, d, w,
                                                   chip});
        ruler->paint(p, G::rulerHeight);
        p.restore();
    }
    // Speaker lane.
    strip(G::speakerTop * prog, G::laneHeight * prog, set.surface0);
    if (!collapsed)
        paintSpeakerPills(p, set, fromSec, toSec);
    // Media lane, the imported spans and the selection's fill under the
    // whole-mix waveform.
    const double mediaTop = G::mediaTop * prog;
    const double mediaHeight = G::mediaHeight * prog;
    strip(mediaTop, mediaHeight, set.surface1);
    std::optional<TimelineMsRange> selection;
    if (m_config.wordSelectionRange)
        selection = m_config.wordSelectionRange->value();
    paintImportedSpans(p, set);
    paintSelectionPill(p, set, selection, true, false);
    const double boxWidth = G::originX + std::max(0.0, std::min(laneRight - G::originX, d * pps));
    if (boxWidth > 0 && mediaHeight > 0 && m_painted && !m_painted->empty()) {
        WaveformPainter wave;
        wave.slotList = m_painted;
        wave.pixelsPerSecond = pps;
        wave.originX = G::originX;
        // The end comes first in TimelineSecondsRange: 1500 to 4000 ms becomes {4.0, 1.5}. The
        // music ranges below are built the same way.
        if (selection)
            wave.selectionRange = TimelineSecondsRange{selection->endMs / 1000.0, selection->startMs / 1000.0};
        wave.color = selection ? set.waveform : set.textPrimary;
        wave.dimColor = set.textDisabled;
        wave.musicColor = set.textDisabled;
        if (m_config.musicSegments) {
            std::vector<TimelineSecondsRange> ranges;
            for (const auto &m : *m_config.musicSegments)
                if (live(m.start, m.end))
                    ranges.push_back({m.end, m.start});
            if (!ranges.empty())
                wave.musicRanges = std::make_shared<const std::vector<TimelineSecondsRange>>(std::move(ranges));
        }
        p.save();
        p.translate(0, mediaTop);
        // Intersects, so that the outer clip still keeps the scroll bar's gutter free; a plain
        // setClipRect would replace it.
        p.setClipRect(QRectF(0, 0, boxWidth, mediaHeight), Qt::IntersectClip);
        wave.paint(p, std::min(boxWidth, m_offset + w), mediaHeight, m_offset);
        p.restore();
    }
    paintMusicVeilsAndCoverage(p, set);
    if (isGeneratingChipShown() && m_config.strings && !m_config.strings->generatingWaveformLabel.isEmpty()) {
        const QString text = m_config.strings->generatingWaveformLabel;
        const TextStyle style = AppTextStyles::bodyRegularXS(set.textSecondary);
        const QFontMetricsF fm(style.font());
        const QSizeF size(fm.horizontalAdvance(text) + 16, fm.height() + 8);
        // Centred on the visible part, so the chip stays put while the content scrolls.
        const double cx = m_offset + w / 2;
        const QRectF chip(cx - size.width() / 2, mediaTop + mediaHeight / 2 - size.height() / 2, size.width(),
                          size.height());
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        p.drawRoundedRect(chip, corner::s, corner::s);
        p.setFont(style.font());
        p.setPen(set.textSecondary);
        p.drawText(chip, Qt::AlignCenter, text);
        p.restore();
    }
    paintSelectionPill(p, set, selection, false, true);
    // Clip-lane strips, then their items.
    if (!collapsed) {
        double top = G::clipTop * prog;
        const double step = (G::laneHeight + G::laneGap) * prog;
        const int lanes = occupiedLaneCount();
        for (int i = 0; i < lanes; ++i, top += step)
            strip(top, G::laneHeight * prog, set.surface1);
    }
    paintClipLanes(p, set);
    // Hover line.
    const std::optional<double> hover = hoverLineSeconds();
    if (hover) {
        TimelineHoverMarker::paint(p, *m_hoverX - 1.5, 0, tracks, set.textSecondary, set.surface0);
        TimelineTimestampChip::paint(p, *m_hoverX - 1.5 + 7, 3, *hover, set);
    }
    // Playhead, its head reaching into the headroom.
    if (!collapsed) {
        const double left = TimelinePlayheadMarker::contentLeftX(m_playheadSeconds, pps);
        p.save();
        // Fades with the collapse, so it does not vanish at once when the collapsed state is
        // reached.
        p.setOpacity(std::clamp(prog, 0.0, 1.0));
        TimelinePlayheadMarker::paint(p, left, -headroom, tracks + headroom,
                                      TimelinePlayheadMarker::lineColor(set), set.surface0);
        if (isPlayheadHighlighted())
            TimelineTimestampChip::paint(p, left + 11, -headroom + 13, m_playheadSeconds, set);
        p.restore();
    }
    // A ruler label that the playhead's or the hover line's column crosses
    // (the playhead resting at 0 stands on "0:00") stays readable: it is
    // drawn again over the line, on the halo's colour.
    if (ruler) {
        // Must follow the playhead and the hover line, since it paints over both. It uses the
        // labels that this frame's ruler drew and the same column edges as the two markers.
        p.save();
        p.setClipRect(QRectF(m_offset, 0, w, G::rulerHeight * prog));
        const double playheadLeft = TimelinePlayheadMarker::contentLeftX(m_playheadSeconds, pps);
        ruler->repaintLabelsOver(p, G::rulerHeight, playheadLeft, playheadLeft + TimelinePlayheadMarker::width,
                                 set.surface0);
        if (hover)
            ruler->repaintLabelsOver(p, G::rulerHeight, *m_hoverX - 1.5,
                                     *m_hoverX - 1.5 + TimelineHoverMarker::width, set.surface0);
        p.restore();
    }
    p.restore();
}

} // namespace corvane::ui
