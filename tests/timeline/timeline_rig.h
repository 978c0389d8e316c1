/*
 * Hosts a real VideoTimeline in a window and drives it with synthetic Qt events while animation
 * time moves only through the fake timers. Zoom callbacks from the widget change the rig's config,
 * which goes back to the widget through setConfig, and seeks are collected in a list. The config
 * holds pointers to members and lambdas that capture this, so a rig must stay where it was built.
 */
#pragma once

// A shown timeline on a fake clock, with an owner that keeps the zoom as the
// editor view does, and helpers that send it pointer events.

#include "fake_clock.h"
#include "run_task.h"
#include "timeline_test_support.h"

#include "corvane/notifier.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/timeline/video_timeline.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <chrono>

namespace corvane::testing {

// A shown timeline with an owner that keeps the zoom, as the editor view does.
struct TimelineRig {
    using VideoTimeline = ui::VideoTimeline;
    using VideoTimelineConfig = ui::VideoTimelineConfig;
    using AnimationController = ui::AnimationController;
    using TimelineZoomBounds = ui::TimelineZoomBounds;
    // Declaration order matters: the timers and the collapse controller are built from the clock,
    // and all of them are declared before the window so that they outlive it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeWaveformSource source;
    CountNotifier refetch;
    AnimationController collapse{clock, timers, std::chrono::milliseconds(300)};
    QWidget window;
    // Owned by the window as its Qt child, so it is not deleted here.
    VideoTimeline *timeline = nullptr;
    VideoTimelineConfig config;
    std::vector<double> seeks;
    TimelineZoomBounds bounds;

    explicit TimelineRig(double duration = 600, double pps = 10, int width = 1000)
    {
        // Computed once from the starting width and duration; a test that later changes
        // config.durationSeconds keeps these bounds.
        bounds = ui::timelineZoomBounds(width, duration);
        collapse.setValue(1);
        config.durationSeconds = duration;
        config.pixelsPerSecond = pps;
        config.waveformResolver = source.resolver();
        config.waveformRefetchSignal = &refetch;
        config.collapseController = &collapse;
        config.onSeek = [this](double s) { seeks.push_back(s); };
        config.onZoomIn = [this] { zoomTo(ui::timelineZoomIn(config.pixelsPerSecond, bounds)); };
        config.onZoomOut = [this] { zoomTo(ui::timelineZoomOut(config.pixelsPerSecond, bounds)); };
        window.resize(width, 300);
        timeline = new VideoTimeline(config, {clock, timers}, &window);
        timeline->setGeometry(0, 0, width, 260);
        window.show();
        settle();
    }
    void zoomTo(double pps)
    {
        // A zoom step that leaves the value as it was sends no new config.
        if (pps == config.pixelsPerSecond)
            return;
        config.pixelsPerSecond = pps;
        apply();
    }
    void apply() { timeline->setConfig(config); }
    // Lets pending after-frame work and the animation of a scroll finish.
    void settle()
    {
        timeline->update();
        // Pending frame work runs first because it may start a scroll animation, which the clock
        // step below then carries on. That step is 200 ms, shorter than the 300 ms collapse.
        processEventsUntil(
            [] { return ui::FrameScheduler::instance().pendingCount() == 0; }, std::chrono::seconds(2),
            std::chrono::milliseconds(5));
        timers.advance(std::chrono::milliseconds(200));
    }
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, timeline->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(timeline, &event);
    }
    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    // For a move, Qt reports no causing button, only the held ones; a release is the reverse,
    // naming the button but no longer holding it.
    void move(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void click(QPointF at)
    {
        press(at);
        release(at);
    }
    void rightPress(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton); }
    // A primary-button drag in small steps.
    void drag(QPointF from, QPointF to, int steps = 8)
    {
        press(from);
        // The last step lands exactly on the target before the release: from 0 to 80 in 8 steps
        // gives moves at 10, 20 and so on to 80.
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * (double(i) / steps));
        release(to);
    }
    // A local point at content x `contentX` and `y` below the headroom.
    QPointF at(double contentX, double y) const
    {
        // Uses the current scroll offset and progress, so take the point again after a scroll.
        // With offset 100 and progress 1, content x 141 and y 20 give (41, 30).
        return {contentX - timeline->scrollOffset(), y + 10 * timeline->progress()};
    }
    void wheel(QPointF at, int dy)
    {
        // dy is the angle delta, where 120 is one notch of a common wheel; the pixel delta stays
        // null.
        QWheelEvent event(at, timeline->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(timeline, &event);
    }
};


} // namespace corvane::testing
