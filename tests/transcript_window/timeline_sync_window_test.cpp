// The transcript and the timeline kept in step, in a real window: scrolling
// the transcript pans a zoomed timeline, a seek on the timeline scrolls the
// transcript, the wheel over the timeline zooms in and out, and the zoom
// stepper at the end of the transport steps the zoom, shows it in percent
// and goes away with the timeline.

#include "transcript_window_fixture.h"

#include "editor_ui/editor/editor_view.h"
#include "editor_ui/editor/transport/audio_player.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/small_controls.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

// Qt's hook for delivering an event as the platform does (QCoreApplication
// names it as a friend; the platform-private API that tests would use instead
// is not installed).
bool qt_sendSpontaneousEvent(QObject *receiver, QEvent *event)
{
    return QCoreApplication::sendSpontaneousEvent(receiver, event);
}

namespace corvane::testing {
namespace {

class TimelineSyncWindow : public LongTranscriptWindowTest {
protected:
    ui::EditorViewState *view() const { return page()->editorView(); }
    double listOffset() const { return viewer()->list()->verticalScrollBar()->value(); }

    // A wheel notch over `at` (window coordinates), sent to the window as
    // the platform sends it (spontaneous: Qt's own propagation and focus
    // rules for wheels run): up is a positive vertical angle, down a
    // negative one.
    void wheel(QPoint at, QPoint angle)
    {
        QTest::mouseMove(qwindow(), at);
        QWheelEvent event(QPointF(at), QPointF(qwindow()->mapToGlobal(at)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        qt_sendSpontaneousEvent(qwindow(), &event);
        settle(2);
    }
    // Lets every suppression window of a gesture run out.
    void quiet() { settle(12); }

    QPoint timelineMiddle() const
    {
        ui::VideoTimeline *t = timelineView();
        return toWindow(t, QRectF(0, 60, t->width(), 40)).center();
    }
    ui::ControlStepper *stepper() const
    {
        ui::VeskAudioPlayer *transport = view()->transport();
        return transport ? transport->findChild<ui::ControlStepper *>() : nullptr;
    }
    QString expectedLabel() const { return QString::number(std::lround(view()->zoomPercent())) + QLatin1Char('%'); }
    void saveTransportShot(const QString &name)
    {
        ui::VeskAudioPlayer *transport = view()->transport();
        EXPECT_TRUE(transport->grab().save(shotPath(name), "PNG")) << name.toStdString();
    }
};

TEST_F(TimelineSyncWindow, TheWheelOverTheTimelineZoomsInUpAndOutDown)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_NE(timelineView(), nullptr);
    const QPoint at = timelineMiddle();
    const double start = view()->timelineZoom();

    wheel(at, QPoint(0, 120));
    const double in1 = view()->timelineZoom();
    EXPECT_GT(in1, start) << "wheel up zooms in";
    wheel(at, QPoint(0, 120));
    const double in2 = view()->timelineZoom();
    EXPECT_GT(in2, in1) << "wheel up again zooms in further";

    wheel(at, QPoint(0, -120));
    const double out1 = view()->timelineZoom();
    EXPECT_LT(out1, in2) << "wheel down zooms out";
    wheel(at, QPoint(0, -120));
    EXPECT_LT(view()->timelineZoom(), out1) << "wheel down again zooms out further";

    // A mostly sideways turn scrolls; it never zooms.
    const double before = view()->timelineZoom();
    wheel(at, QPoint(-120, 40));
    EXPECT_EQ(view()->timelineZoom(), before);
}

TEST_F(TimelineSyncWindow, TheZoomStepperStepsTheZoomAndLeavesWithTheTimeline)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ui::ControlStepper *zoom = stepper();
    ASSERT_NE(zoom, nullptr) << "the transport's trailing area holds the zoom stepper";
    ASSERT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->config().label, expectedLabel());
    EXPECT_EQ(zoom->minusButton()->tooltip()->content().text, QStringLiteral("Timeline zoom out"));
    EXPECT_EQ(zoom->plusButton()->tooltip()->content().text, QStringLiteral("Timeline zoom in"));
    // The recording fits the window at its opening zoom: nothing to zoom out to.
    EXPECT_FALSE(zoom->config().canDecrement);
    EXPECT_TRUE(zoom->config().canIncrement);

    const double start = view()->timelineZoom();
    click(toWindow(zoom->plusButton(), QRectF(zoom->plusButton()->rect())).center());
    const double zoomedIn = view()->timelineZoom();
    EXPECT_GT(zoomedIn, start) << "plus zooms in";
    EXPECT_EQ(zoom->config().label, expectedLabel());
    EXPECT_TRUE(zoom->config().canDecrement);
    saveTransportShot(QStringLiteral("transport_zoom_stepper_light"));
    setBrightness(ui::Brightness::dark);
    saveTransportShot(QStringLiteral("transport_zoom_stepper_dark"));
    setBrightness(ui::Brightness::light);

    click(toWindow(zoom->minusButton(), QRectF(zoom->minusButton()->rect())).center());
    EXPECT_LT(view()->timelineZoom(), zoomedIn) << "minus zooms out";
    EXPECT_EQ(zoom->config().label, expectedLabel());

    // The stepper shrinks and fades away as the timeline collapses, and
    // comes back with it.
    view()->animateTimelineCollapseTo(0);
    settle(10);
    EXPECT_TRUE(!zoom->isVisible() || zoom->width() == 0) << "collapsed: no stepper";
    view()->animateTimelineCollapseTo(1);
    settle(10);
    EXPECT_TRUE(zoom->isVisible() && zoom->width() > 0) << "expanded: the stepper is back";
}

// A page opened over a session that is already open, as when the recording
// is opened again, knows the duration before it reaches the window: its
// opening zoom still fits the recording to the window it is shown in, not
// to the size of a widget that has no window yet.
TEST_F(TimelineSyncWindow, AReopenedEditorFitsItsOpeningZoomToTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const double duration = session->state().totalDuration.value_or(0);
    ASSERT_GT(duration, 0);
    EditorPage *again = pushPage();
    ASSERT_TRUE(waitFor([&] { return again->editorView() && again->editorView()->isVisible(); }, 10s));
    settle(10);
    ui::EditorViewState *reopened = again->editorView();
    // The whole recording across the window's width: its least zoom.
    ASSERT_LT(duration, 300);
    EXPECT_DOUBLE_EQ(reopened->timelineZoom(), window->width() / duration);
    EXPECT_DOUBLE_EQ(reopened->zoomPercent(), 0);
}

TEST_F(TimelineSyncWindow, ScrollingTheTranscriptPansTheZoomedTimeline)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    for (int i = 0; i < 6; ++i)
        view()->zoomTimelineIn();
    quiet();
    ui::VideoTimeline *timeline = timelineView();
    ASSERT_GT(timeline->maxScrollOffset(), timeline->viewportWidth()) << "the zoomed timeline scrolls";
    const double timelineBefore = timeline->scrollOffset();

    const QPoint inTranscript = toWindow(viewer(), QRectF(viewer()->rect())).center();
    ASSERT_GT(viewer()->list()->verticalScrollBar()->maximum(), 300) << "the transcript is longer than its view";
    for (int i = 0; i < 8; ++i)
        wheel(inTranscript, QPoint(0, -120));
    quiet();
    ASSERT_GT(listOffset(), 100) << "the transcript scrolled";
    EXPECT_GT(timeline->scrollOffset(), timelineBefore + 50) << "the timeline follows the transcript";
    // The speaker lane keeps its labels in sight while zoomed (looked at).
    moveTo(timelineMiddle());
    EXPECT_TRUE(timeline->grab().save(shotPath(QStringLiteral("timeline_zoomed_light")), "PNG"));
}

TEST_F(TimelineSyncWindow, PanningTheZoomedTimelineScrollsTheTranscript)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    for (int i = 0; i < 6; ++i)
        view()->zoomTimelineIn();
    quiet();
    ASSERT_LT(listOffset(), 1);
    // The hand drags the content left with the middle button: later times come into view.
    const QPoint from = timelineMiddle() + QPoint(300, 0);
    QTest::mouseMove(qwindow(), from);
    QTest::mousePress(qwindow(), Qt::MiddleButton, {}, from);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(qwindow(), from - QPoint(50 * i, 0));
        settle(1);
    }
    QTest::mouseRelease(qwindow(), Qt::MiddleButton, {}, from - QPoint(600, 0));
    quiet();
    ASSERT_GT(timelineView()->scrollOffset(), 300) << "the timeline panned";
    EXPECT_GT(listOffset(), 100) << "the transcript follows the timeline";
}

TEST_F(TimelineSyncWindow, EscapeClosesTheSpeakerLanesMenu)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ui::VideoTimeline *timeline = timelineView();
    const std::vector<ui::SpeakerPillLayout> pills = timeline->speakerPills();
    ASSERT_FALSE(pills.empty());
    const double top = timeline->laneStack().speakerTop() + ui::TimelineGeometry::headroom * timeline->progress();
    click(toWindow(timeline, QRectF(pills.front().left - timeline->scrollOffset() + 12, top + 14, 1, 1)).topLeft());
    const auto menuShown = [&] {
        const auto *menu = window->findChild<QWidget *>(QStringLiteral("timeline_speaker_menu"));
        return menu && menu->isVisible();
    };
    ASSERT_TRUE(menuShown()) << "a click on the speaker lane opens its menu";
    key(Qt::Key_Escape);
    EXPECT_FALSE(menuShown()) << "Escape closes it";
}

TEST_F(TimelineSyncWindow, ASeekOnTheTimelineScrollsTheTranscript)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_LT(listOffset(), 1);
    ui::VideoTimeline *timeline = timelineView();
    // A click on the ruler near the right end of the timeline, late in the recording.
    const double x = timeline->width() - 20;
    ASSERT_GT(timeline->secondsFromLocalDx(x), 45);
    click(toWindow(timeline, QRectF(x, 20, 1, 1)).topLeft());
    quiet();
    ASSERT_GT(view()->reportedPosition(), 45) << "the click seeks";
    EXPECT_GT(listOffset(), 100) << "the transcript scrolls to the time sought";
}

} // namespace
} // namespace corvane::testing
