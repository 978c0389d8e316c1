#include "fake_clock.h"
#include "run_task.h"
#include "timeline_rig.h"
#include "timeline_test_support.h"

#include "corvane/notifier.h"
#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/timeline/collapsed_timeline_bar.h"
#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/timeline/video_timeline.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

using namespace corvane::ui;
using namespace std::chrono_literals;
using corvane::CountNotifier;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::FakeWaveformSource;
using corvane::testing::TimelineRig;


TEST(VideoTimelineTest, HeightFollowsTheLanesAndTheCollapse)
{
    TimelineRig rig;
    EXPECT_DOUBLE_EQ(rig.timeline->timelineHeight(), 162);
    rig.config.musicSegments = makeTimelineList<VideoTimelineMusicSegment>({{10, 20}});
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{0, 30, "bg1"}});
    rig.apply();
    EXPECT_DOUBLE_EQ(rig.timeline->timelineHeight(), 226);
    // A noise clip among the separated clips opens the noise lane.
    rig.config.separatedMusicClips = makeTimelineList<VideoTimelineSeparatedMusicClip>({{0, 5, "bgn_1", 1, 0, 0}});
    rig.apply();
    EXPECT_EQ(rig.timeline->occupiedLaneCount(), 3);
    EXPECT_DOUBLE_EQ(rig.timeline->timelineHeight(), 258);
    rig.collapse.setValue(0);
    EXPECT_DOUBLE_EQ(rig.timeline->timelineHeight(), 16);
    EXPECT_DOUBLE_EQ(VideoTimeline::collapseDragTravel(), 146);
}

TEST(VideoTimelineTest, CollapsedBarTakesThePointerOnlyWhenFullyCollapsed)
{
    TimelineRig rig;
    CollapsedTimelineBar *bar = rig.timeline->collapsedBar();
    EXPECT_FALSE(bar->isVisible()); // expanded: no bar at all

    rig.collapse.setValue(0.5);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(bar->config().onSeek);

    rig.collapse.setValue(0);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    const double w = bar->width();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(6 + (w - 12) / 2, 8), bar->mapToGlobal(QPointF(6, 8)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    ASSERT_EQ(rig.seeks.size(), 1u);
    EXPECT_NEAR(rig.seeks[0], 300, 1e-9);
    // The seek held off the timeline's own following for 420 ms.
    EXPECT_EQ(rig.timeline->gestureSuppressionDeadlineMs(), rig.clock.nowMsSinceEpoch() + 420);
}

TEST(VideoTimelineTest, CollapsedBarMapsThePointerPastTheKnobHalves)
{
    const std::tuple<double, double, double> cases[] = {
        {6, 200, 0}, {194, 200, 1}, {100, 200, 0.5}, {0, 200, 0}, {300, 200, 1}, {50, 12, 0}, {5, 10, 0},
    };
    for (const auto &[dx, width, fraction] : cases)
        EXPECT_DOUBLE_EQ(CollapsedTimelineBar::fractionForDx(dx, width), fraction) << dx << " " << width;

    // Without a duration nothing seeks, but a drag still reports its start and end.
    std::vector<QString> log;
    CollapsedTimelineBar bar({0, 0, [&](double) { log.push_back("seek"); }, [&] { log.push_back("start"); },
                              [&] { log.push_back("end"); }});
    bar.resize(200, 16);
    bar.show();
    for (const auto &[type, x, buttons] :
         {std::tuple{QEvent::MouseButtonPress, 20.0, Qt::LeftButton}, {QEvent::MouseMove, 60.0, Qt::LeftButton},
          {QEvent::MouseButtonRelease, 60.0, Qt::NoButton}}) {
        QMouseEvent e(type, QPointF(x, 8), bar.mapToGlobal(QPointF(x, 8)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&bar, &e);
    }
    EXPECT_EQ(log, (std::vector<QString>{"start", "end"}));
    EXPECT_FALSE(bar.isTooltipShowing());
}

TEST(VideoTimelineTest, WheelZoomKeepsTheTimeUnderThePointer)
{
    TimelineRig rig;
    rig.timeline->scrollByUser(2000);
    rig.timers.advance(500ms); // past the scroll's own suppression
    const double x = 300;
    const double before = rig.timeline->secondsFromLocalDx(x);
    rig.wheel(QPointF(x, 60), 120); // upward: in
    rig.settle();
    EXPECT_DOUBLE_EQ(rig.config.pixelsPerSecond, 12.5);
    EXPECT_NEAR(rig.timeline->secondsFromLocalDx(x), before, 1e-9);
    EXPECT_NEAR(rig.timeline->scrollOffset(), before * 12.5 + 41 - x, 1e-9);

    rig.wheel(QPointF(x, 60), -120); // downward: out
    rig.settle();
    EXPECT_DOUBLE_EQ(rig.config.pixelsPerSecond, 10);
    EXPECT_NEAR(rig.timeline->secondsFromLocalDx(x), before, 1e-9);

    // At the maximum nothing changes.
    rig.zoomTo(100);
    rig.settle();
    const double offset = rig.timeline->scrollOffset();
    rig.wheel(QPointF(x, 60), 120);
    rig.settle();
    EXPECT_DOUBLE_EQ(rig.config.pixelsPerSecond, 100);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), offset);
    // A mostly sideways scroll never zooms.
    QWheelEvent sideways(QPointF(x, 60), QPointF(x, 60), QPoint(), QPoint(120, 30), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    rig.zoomTo(10);
    QApplication::sendEvent(rig.timeline, &sideways);
    EXPECT_DOUBLE_EQ(rig.config.pixelsPerSecond, 10);
}

TEST(VideoTimelineTest, ScrubbingNearAnEdgePans14PxEvery16Ms)
{
    TimelineRig rig;
    rig.press({500, 60});
    rig.move({520, 60}); // the drag starts where it was pressed
    ASSERT_TRUE(rig.timeline->isScrubbing());
    EXPECT_TRUE(rig.timeline->isPlayheadHighlighted());
    EXPECT_FALSE(rig.timeline->hoverLineSeconds());
    ASSERT_EQ(rig.seeks.size(), 2u);
    EXPECT_NEAR(rig.seeks[0], (500 - 41) / 10.0, 1e-9);

    rig.move({1000, 60}); // at the right edge: full speed
    EXPECT_TRUE(rig.timeline->isEdgePanRunning());
    const size_t seeksBefore = rig.seeks.size();
    rig.timers.advance(16ms);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), 14);
    rig.timers.advance(48ms);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), 56);
    ASSERT_EQ(rig.seeks.size(), seeksBefore + 4);
    EXPECT_NEAR(rig.seeks.back(), (56 + 1000 - 41) / 10.0, 1e-9);

    rig.move({976, 60}); // half way into the zone: half speed
    rig.timers.advance(16ms);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), 63);

    // At the end of the range the ticks go on seeking the same time.
    rig.timeline->scrollByUser(rig.timeline->maxScrollOffset());
    rig.move({1000, 60});
    rig.timers.advance(32ms);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), rig.timeline->maxScrollOffset());
    EXPECT_NEAR(rig.seeks.back(), 600, 1e-9);

    rig.release({1000, 60});
    EXPECT_FALSE(rig.timeline->isScrubbing());
    EXPECT_FALSE(rig.timeline->isEdgePanRunning());
    EXPECT_EQ(rig.timeline->gestureSuppressionDeadlineMs(), rig.clock.nowMsSinceEpoch() + 500);
}

TEST(VideoTimelineTest, TapsSeekAboveTheClipLanesOnly)
{
    TimelineRig rig;
    rig.press({141, 20});
    rig.release({141, 20});
    ASSERT_EQ(rig.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.seeks[0], 10);
    rig.press({141, 10 + 145}); // inside the first clip lane
    rig.release({141, 10 + 145});
    EXPECT_EQ(rig.seeks.size(), 1u);
}

TEST(VideoTimelineTest, FollowKeepsThePlayheadInsideTheBand)
{
    TimelineRig rig;
    rig.config.isPlaying = true;
    rig.config.positionSeconds = 70; // centre at 741 of 1000: inside 18..82 %
    rig.apply();
    rig.settle();
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), 0);
    rig.config.positionSeconds = 85; // 891: past 82 %, back to 80 %
    rig.apply();
    rig.settle();
    EXPECT_NEAR(rig.timeline->scrollOffset(), 891 - 800, 1e-6);
}

TEST(VideoTimelineTest, PausedJumpCentresThePlayheadUnlessTheUserJustActed)
{
    TimelineRig rig;
    rig.config.positionSeconds = 300;
    rig.apply();
    rig.settle();
    EXPECT_NEAR(rig.timeline->scrollOffset(), 3041 - 500, 1e-6);

    rig.timers.advance(500ms);
    rig.press({500, 20});
    rig.release({500, 20}); // a tap: 420 ms of suppression
    rig.config.positionSeconds = 400;
    rig.apply();
    rig.settle();
    EXPECT_NEAR(rig.timeline->scrollOffset(), 3041 - 500, 1e-6);
    EXPECT_DOUBLE_EQ(rig.timeline->playheadSeconds(), 400); // the marker still moves
}

TEST(VideoTimelineTest, ScrollingBackFetchesNothingAndZoomingStartsOver)
{
    TimelineRig rig;
    ASSERT_EQ(rig.source.calls.size(), 1u);
    EXPECT_FALSE(rig.timeline->paintedWaveform().empty());
    EXPECT_FALSE(rig.timeline->isGeneratingChipShown());
    rig.timeline->scrollByUser(500);
    ASSERT_EQ(rig.source.calls.size(), 2u); // only the new ground
    EXPECT_GT(rig.source.calls[1].start, 100);
    rig.timeline->scrollByUser(0);
    EXPECT_EQ(rig.source.calls.size(), 2u);
    rig.timers.advance(500ms);
    rig.zoomTo(12.5);
    rig.settle();
    EXPECT_EQ(rig.source.calls.size(), 3u);
    EXPECT_EQ(rig.timeline->waveformProvider().bucketSeconds(), 0.24);
}

TEST(VideoTimelineTest, LevelChangesRefetchAtMostEvery80Ms)
{
    TimelineRig rig;
    const size_t initial = rig.source.calls.size();
    // A slider drag: a live change every 10 ms for 200 ms.
    for (int i = 1; i <= 20; ++i) {
        rig.refetch.setValue(i);
        rig.timers.advance(10ms);
    }
    // At 0, 80 and 160 ms, and once more after the last change.
    EXPECT_EQ(rig.source.calls.size() - initial, 3u);
    rig.timers.advance(200ms);
    EXPECT_EQ(rig.source.calls.size() - initial, 4u);
    rig.timers.advance(200ms);
    EXPECT_EQ(rig.source.calls.size() - initial, 4u);
}

TEST(VideoTimelineTest, AnUpdateDuringAGestureRefreshesTheWaveformWhenTheGestureEnds)
{
    TimelineRig rig;
    const size_t initial = rig.source.calls.size();
    rig.press({500, 20});
    rig.release({500, 20}); // arms 420 ms
    rig.config.dataRevision += 1; // the session's data changed meanwhile (a clip moved)
    rig.apply();
    EXPECT_EQ(rig.source.calls.size(), initial);
    rig.timers.advance(419ms);
    EXPECT_EQ(rig.source.calls.size(), initial);
    rig.timers.advance(1ms);
    // The cache was dropped: the whole window is asked for again.
    ASSERT_EQ(rig.source.calls.size(), initial + 1);
    EXPECT_EQ(rig.source.calls.back().count, rig.source.calls.front().count);
}

TEST(VideoTimelineTest, FailedBucketsPaintFlatInsteadOfTheGeneratingChip)
{
    FakeWaveformSource failing;
    failing.failuresLeft = 1000;
    TimelineRig rig;
    rig.config.waveformResolver = failing.resolver();
    rig.config.dataRevision += 1;
    rig.apply();
    rig.settle();
    ASSERT_FALSE(rig.timeline->paintedWaveform().empty());
    for (const auto &slot : rig.timeline->paintedWaveform())
        EXPECT_EQ(slot.status, TimelineWaveformStatus::failed);
    EXPECT_FALSE(rig.timeline->isGeneratingChipShown());
}

// While the engine is still reading the recording for its waveform, the
// lane shows the placeholder; an answer that arrives after the data changed
// (an edit meanwhile) is dropped instead of painting a flat line, and the
// refresh that the change queued paints the waveform.
TEST(VideoTimelineTest, AnAnswerOvertakenByAnEditKeepsThePlaceholderUntilTheRefreshAnswers)
{
    TimelineRig rig;
    rig.config.waveformResolver = nullptr;
    rig.apply();
    rig.settle();
    ASSERT_TRUE(rig.timeline->paintedWaveform().empty());
    FakeWaveformSource slow;
    slow.hold = true;
    rig.config.waveformResolver = slow.resolver(); // a recording just opened
    rig.config.dataRevision += 1;
    rig.apply();
    rig.settle();
    ASSERT_EQ(slow.calls.size(), 1u);
    EXPECT_TRUE(rig.timeline->isGeneratingChipShown());

    rig.config.dataRevision += 1; // an edit while the engine reads
    rig.apply();
    rig.settle();
    slow.releaseWaiting(); // the answer for the data before the edit
    corvane::testing::processEventsFor(20ms);
    ASSERT_EQ(slow.calls.size(), 2u); // the refresh asks again
    EXPECT_TRUE(rig.timeline->paintedWaveform().empty());
    EXPECT_TRUE(rig.timeline->isGeneratingChipShown());

    slow.release();
    corvane::testing::processEventsFor(20ms);
    ASSERT_FALSE(rig.timeline->paintedWaveform().empty());
    for (const auto &slot : rig.timeline->paintedWaveform())
        EXPECT_EQ(slot.status, TimelineWaveformStatus::ready);
    EXPECT_FALSE(rig.timeline->isGeneratingChipShown());
}

TEST(VideoTimelineTest, DisposalDuringAFetchIsSafe)
{
    auto rig = std::make_unique<TimelineRig>();
    rig->source.hold = true;
    rig->refetch.setValue(1); // refetch now, cooldown running
    ASSERT_TRUE(rig->timeline->isWaveformRequestInFlight());
    delete rig->timeline;
    rig->timeline = nullptr;
    EXPECT_EQ(rig->timers.activeTimerCount(), 0); // the cooldown went with it
    rig->source.release(); // the answer finds the timeline gone and stores nothing
    corvane::testing::processEventsFor(20ms);
    rig->timers.advance(200ms);
    EXPECT_EQ(rig->source.calls.size(), 2u);
}

TEST(VideoTimelineTest, ScrollCouplingWithTheTranscript)
{
    TimelineRig rig;
    EditorScrollSync sync(rig.clock);
    rig.config.scrollSync = &sync;
    rig.apply();

    // The user scrolls the timeline: it reports the time at 35 % of its width.
    rig.timeline->scrollByUser(1000);
    EXPECT_EQ(sync.origin, ScrollSyncOrigin::timeline);
    EXPECT_NEAR(sync.timeSeconds, (1000 + 350 - 41) / 10.0, 1e-9);

    // The transcript scrolls: the timeline puts that time at 35 %, once its
    // own gesture suppression is over.
    sync.panPeerFromTranscript(200);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), 1000);
    rig.timers.advance(420ms);
    sync.panPeerFromTranscript(200);
    EXPECT_NEAR(rig.timeline->secondsFromLocalDx(350), 200, 1e-9);
    EXPECT_EQ(sync.origin, ScrollSyncOrigin::transcript); // its own pan is not reported back

    // A middle-button drag moves the content with the hand and never seeks.
    rig.timers.advance(420ms);
    const double offset = rig.timeline->scrollOffset();
    rig.send(QEvent::MouseButtonPress, {600, 60}, Qt::MiddleButton, Qt::MiddleButton);
    rig.send(QEvent::MouseMove, {500, 60}, Qt::NoButton, Qt::MiddleButton);
    rig.send(QEvent::MouseButtonRelease, {500, 60}, Qt::MiddleButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(rig.timeline->scrollOffset(), offset + 100);
    EXPECT_TRUE(rig.seeks.empty());
    EXPECT_EQ(sync.origin, ScrollSyncOrigin::timeline);
    EXPECT_NEAR(sync.timeSeconds, rig.timeline->secondsFromLocalDx(350), 1e-9);
}

TEST(VideoTimelineTest, HoverLineShowsOnlyOverTheRecording)
{
    TimelineRig rig(60, 10);
    const struct {
        double x;
        std::optional<double> seconds;
    } cases[] = {{141, 10}, {30, std::nullopt}, {51, 1}, {700, std::nullopt}};
    for (const auto &c : cases) {
        rig.send(QEvent::MouseMove, {c.x, 100}, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(rig.timeline->hoverLineSeconds(), c.seconds) << c.x;
    }
    // Over the playhead marker the hover line gives way to the playhead's label.
    rig.config.positionSeconds = 20;
    rig.apply();
    rig.send(QEvent::MouseMove, {241, 60}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(rig.timeline->hoverLineSeconds());
    EXPECT_TRUE(rig.timeline->isPlayheadHighlighted());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rig.timeline, &leave);
    EXPECT_FALSE(rig.timeline->hoverX());
    EXPECT_FALSE(rig.timeline->isPlayheadHighlighted());
}

TEST(VideoTimelineTest, CollapsedBarTooltipStaysOverTheBar)
{
    QWidget window;
    window.resize(400, 200);
    OverlayHost::install(&window);
    std::vector<QString> log;
    auto *bar = new CollapsedTimelineBar({100, 0, [&](double) { log.push_back("seek"); },
                                          [&] { log.push_back("start"); }, [&] { log.push_back("end"); }},
                                         &window);
    bar->setGeometry(0, 100, 300, 16);
    window.show();
    auto send = [&](QEvent::Type type, double x, double y, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, y), bar->mapToGlobal(QPointF(x, y)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    };
    // Hovering shows the time under the pointer, kept inside the bar's extent.
    send(QEvent::MouseMove, 150, 8, Qt::NoButton);
    ASSERT_TRUE(bar->isTooltipShowing());
    EXPECT_EQ(bar->tooltipText(), "00:50");
    QRect tip = bar->tooltipRectInBar();
    EXPECT_NEAR(tip.center().x(), 150, 1);
    EXPECT_EQ(tip.bottom() + 1, -8); // its bottom 8 px above the bar
    send(QEvent::MouseMove, 2, 8, Qt::NoButton);
    EXPECT_EQ(bar->tooltipRectInBar().left(), 0);
    send(QEvent::MouseMove, 298, 8, Qt::NoButton);
    EXPECT_EQ(bar->tooltipRectInBar().right() + 1, 300);

    // A drag that ends over the bar keeps the tooltip; one that ends outside hides it.
    send(QEvent::MouseButtonPress, 100, 8, Qt::LeftButton);
    send(QEvent::MouseMove, 120, 8, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 120, 8, Qt::NoButton);
    EXPECT_TRUE(bar->isTooltipShowing());
    send(QEvent::MouseButtonPress, 100, 8, Qt::LeftButton);
    send(QEvent::MouseMove, 120, 60, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 120, 60, Qt::NoButton);
    EXPECT_FALSE(bar->isTooltipShowing());
    EXPECT_EQ(std::count(log.begin(), log.end(), "start"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 2);

    // Display only (the timeline expanded again): the tooltip goes after the frame.
    send(QEvent::MouseMove, 150, 8, Qt::NoButton);
    ASSERT_TRUE(bar->isTooltipShowing());
    bar->setConfig({100, 0, {}, {}, {}});
    bar->update();
    corvane::testing::processEventsUntil([&] { return !bar->isTooltipShowing(); }, 2s, 5ms);
    EXPECT_FALSE(bar->isTooltipShowing());
}
