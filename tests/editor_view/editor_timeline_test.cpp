// The editor view's timeline: zoom bounds, steps and percent, the collapse
// handle's drag and fling, lane loads (stale ones dropped, failures kept
// from the view), the clip resolvers' routing by the noise prefix, the clip
// level popups and the separation of detected music.

#include "corvane/async.h"
#include "editor_ui/editor/editor_collapse_handle.h"
#include "editor_ui/editor/editor_timeline_rules.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_toast.h"
#include "fake_clock.h"
#include "run_task.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

// ---- the arithmetic ----

TEST(EditorTimelineRulesTest, ZoomBoundsStepsAndPercent)
{
    // One row holds a viewport width in px, a duration in seconds and the results expected from
    // them. In the last row initial and percentAtInitial are 0 only as fillers, because the loop
    // leaves an unknown duration before it reads them.
    struct Case {
        double width, duration;
        double min, max, initial, percentAtInitial;
    };
    const Case cases[] = {
        // The first hour fills the width at most; five minutes at first.
        {1440, 7200, 0.4, 100, 4.8, 100 * std::log(12.0) / std::log(250.0)},
        // Shorter than the width allows: one zoom, no steps, 0 %.
        {1440, 10, 144, 144, 144, 0},
        // Unknown duration.
        {1440, 0, 1, 100, 0, 0},
    };
    // For 7200 s the lowest zoom is 1440 / 3600 = 0.4 px/s and the first zoom 1440 / 300 = 4.8.
    // For 10 s the whole recording fits at 1440 / 10 = 144, which is above the usual top of 100,
    // so min and max are both 144.
    for (const Case &c : cases) {
        const ui::TimelineZoomBounds b = ui::timelineZoomBounds(c.width, c.duration);
        EXPECT_DOUBLE_EQ(b.min, c.min) << c.duration;
        EXPECT_DOUBLE_EQ(b.max, c.max) << c.duration;
        // With no duration only the fallback bounds 1 to 100 are defined here; there is nothing to
        // fit an initial zoom to.
        if (c.duration <= 0)
            continue;
        const double initial = ui::initialTimelineZoom(b, c.duration, c.width);
        EXPECT_DOUBLE_EQ(initial, c.initial) << c.duration;
        // The percent is logarithmic: ln(4.8 / 0.4) / ln(100 / 0.4) = 2.485 / 5.521, about 45 %.
        // Where min equals max that divisor would be ln(1) = 0, so the 10 s row pins the answer to
        // 0.
        EXPECT_NEAR(ui::editorTimelineZoomPercent(initial, b), c.percentAtInitial, 1e-9) << c.duration;
    }
    EXPECT_EQ(std::lround(ui::editorTimelineZoomPercent(4.8, {0.4, 100})), 45);
    EXPECT_DOUBLE_EQ(ui::editorTimelineZoomPercent(100, {0.4, 100}), 100);
    EXPECT_DOUBLE_EQ(ui::editorTimelineZoomPercent(0.4, {0.4, 100}), 0);
    // Steps stop at the bounds.
    EXPECT_DOUBLE_EQ(ui::timelineZoomIn(90, {0.4, 100}), 100);
    // Both steps would pass the bound and must land exactly on it. The fixture test below sees 4.8
    // step to 6, a factor of 1.25; at that factor 90 would go to 112.5 and 0.45 to 0.36.
    EXPECT_DOUBLE_EQ(ui::timelineZoomOut(0.45, {0.4, 100}), 0.4);
}

// Velocity is in px/s and negative upwards, as in screen coordinates, while the collapse value
// runs from 0 (collapsed) to 1 (expanded). A fling decides by its direction alone; below the
// threshold the position decides, and exactly 0.5 goes to expanded.
TEST(EditorTimelineRulesTest, CollapseSettlesByFlingOrTheNearerEnd)
{
    struct Case {
        double value, velocity, target;
    };
    const Case cases[] = {
        {0.2, -300, 1}, // a fling up from 20 % expands
        {0.9, 300, 0},  // a fling down collapses
        {0.6, 0, 1},    // a slow release at 60 % expands
        {0.4, 0, 0},    // at 40 % collapses
        {0.4, -250, 0}, // exactly 250 px/s is no fling
        {0.5, 0, 1},
    };
    // Exact comparison is right here, since the target is one of the two ends and not a computed
    // fraction.
    for (const Case &c : cases)
        EXPECT_EQ(ui::editorCollapseSettleTarget(c.value, c.velocity), c.target) << c.value << " " << c.velocity;
    // A tap goes to the far end, the opposite of a settle: at 0.5 the timeline counts as expanded
    // and collapses, while the settle row above sends 0.5 to 1.
    EXPECT_EQ(ui::editorCollapseTapTarget(0.5), 0);
    EXPECT_EQ(ui::editorCollapseTapTarget(0.49), 1);
    // Dragging up by half the travel from 20 % reaches 70 %; the ends hold.
    EXPECT_NEAR(ui::editorCollapseDragValue(0.2, 300, 227, 146), 0.7, 1e-12);
    // The arguments are the value at the press, the pointer's y at the press, its y now, and the
    // travel in px. Here 0.2 + (300 - 0) / 146 is about 2.25 and is held at 1; in the line above,
    // 0.2 + 73 / 146 gives 0.7.
    EXPECT_EQ(ui::editorCollapseDragValue(0.2, 300, 0, 146), 1);
    // Pulled 300 px down, the sum is 0.2 - 300 / 146, about -1.85, and is held at 0.
    EXPECT_EQ(ui::editorCollapseDragValue(0.2, 300, 600, 146), 0);
}

TEST(EditorTimelineRulesTest, SeparationProbesAndNoiseClips)
{
    // The first probe is the start itself, the second lies 1 ms before the end. For the span 10 to
    // 10.0005 that would be 9.9995, ahead of the start, so the second probe is raised to the
    // start.
    EXPECT_EQ(ui::editorMusicSeparationProbes(10, 20), std::make_pair(10.0, 20 - 0.001));
    // An end within 1 ms of the start probes the start twice.
    EXPECT_EQ(ui::editorMusicSeparationProbes(10, 10.0005), std::make_pair(10.0, 10.0));

    // Two lane lists become one list of the separated type. The separated clips come first with
    // their values untouched, and the noise clips follow with their id, start and end.
    const auto clips = ui::editorSeparatedAndNoiseClips(
        ui::makeTimelineList(std::vector<ui::VideoTimelineSeparatedMusicClip>{{1, 2, "sep_a", -3, 4, 9}}),
        ui::makeTimelineList(std::vector<ui::VideoTimelineBackgroundNoiseClip>{{5, 8, "bgn_b"}}));
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(clips->size(), 2u);
    EXPECT_EQ((*clips)[0].clipId, "sep_a");
    EXPECT_EQ((*clips)[0].gainDb, -3);
    const ui::VideoTimelineSeparatedMusicClip &noise = (*clips)[1];
    EXPECT_EQ(noise.clipId, "bgn_b");
    EXPECT_EQ(noise.start, 5);
    EXPECT_EQ(noise.end, 8);
    // A noise clip carries no gain or state indexes of its own, so the conversion fills in fixed
    // values: gain 1.0 and both indexes 0.
    EXPECT_EQ(noise.gainDb, 1.0);
    EXPECT_EQ(noise.startStateIndex, 0);
    EXPECT_EQ(noise.endStateIndex, 0);
}

// ---- the view over an engine handle the test scripts ----

// Answers the timeline reads from its lists after a delay on the fake
// timers; the lists and the delay are taken when the call is made.
class ScriptedEditorHandle final : public ui::EditorEngineHandle {
public:
    // The factory is kept by reference and must outlive the handle. The fixture sees to that by
    // declaring its timers before the handle.
    explicit ScriptedEditorHandle(TimerFactory &timers) : m_timers(timers) {}

    std::vector<engine::ApiTimelineSegment> segments;
    std::vector<engine::ApiBackgroundClip> backgroundClips;
    std::vector<engine::ApiBackgroundNoiseClip> noiseClips;
    std::vector<engine::ApiSeparatedMusicClip> musicClips;
    std::vector<engine::StemWindow> stems;
    // Applies to getPlayerTimeline() alone; the other reads here answer without waiting.
    std::chrono::milliseconds timelineDelay{0};
    bool failTimeline = false;
    bool failStems = false;
    double position = 0; // the playhead the engine reports
    // Not a full log: only unit lookups and clip waveform reads are noted, in the order they are
    // made.
    QStringList calls;

    QCoro::Task<void> playAudio() override { co_return; }
    QCoro::Task<void> pauseAudio() override { co_return; }
    QCoro::Task<void> seekAudio(double) override { co_return; }
    QCoro::Task<void> setPlaybackSpeed(double) override { co_return; }
    QCoro::Task<engine::PlaybackFlags> getPlaybackState() override { co_return engine::PlaybackFlags{}; }
    QCoro::Task<double> getPlaybackPosition() override
    {
        const double answer = position;
        co_return answer;
    }
    QCoro::Task<engine::PlaybackSnapshot> playbackSnapshot() override { co_return engine::PlaybackSnapshot{}; }
    QCoro::Task<double> getTotalDuration() override { co_return 60.0; }
    QCoro::Task<std::optional<uint64_t>> getUnitIndexAtPosition(double seconds) override
    {
        // Four decimals keep the 1 ms offset of the second separation probe visible, so 3.999 is
        // logged as "3.9990".
        calls << QStringLiteral("unitAt %1").arg(seconds, 0, 'f', 4);
        // Ten units to the second, rounded to the nearest: 3.999 s gives 39.99 and so unit 40, and
        // 3.0 s gives unit 30.
        co_return uint64_t(std::llround(seconds * 10));
    }
    QCoro::Task<std::optional<engine::VideoSourcePosition>> resolveVideoPosition(double) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::vector<engine::ApiTimelineSegment>> getPlayerTimeline() override
    {
        // These copies are made before the first suspension, and the failure flag is copied with
        // them. A test can therefore start a slow load, change the fields and start another, and
        // the first still answers with what it was asked for.
        const auto answer = segments;
        const auto wait = timelineDelay;
        const bool fail = failTimeline;
        auto waiting = delay(m_timers, wait);
        co_await std::move(waiting);
        // Thrown after the wait, so the failure reaches the awaiting caller like a late reply and
        // not at the moment of the call.
        if (fail)
            throw std::runtime_error("timeline unavailable");
        co_return answer;
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getWaveformForTimelineRange(double, double,
                                                                                  uint32_t) override
    {
        co_return std::vector<engine::ApiWaveformBucket>{};
    }
    QCoro::Task<std::vector<engine::StemWindow>> getStemCoveredRanges() override
    {
        if (failStems)
            throw std::runtime_error("no stems");
        const auto answer = stems; // a member is never co_returned directly
        co_return answer;
    }
    QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> getMusicClips() override
    {
        const auto answer = musicClips;
        co_return answer;
    }
    QCoro::Task<std::vector<engine::ApiBackgroundClip>> getBackgroundMusicClips() override
    {
        const auto answer = backgroundClips;
        co_return answer;
    }
    QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips() override
    {
        const auto answer = noiseClips;
        co_return answer;
    }
    QCoro::Task<double> getMusicDetectionProgress() override { co_return 1.0; }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSeparatedMusicWaveformForClip(QString id,
                                                                                        uint32_t count) override
    {
        co_return clipWaveform(QStringLiteral("separated"), id, count);
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundMusicWaveformForClip(QString id,
                                                                                         uint32_t count) override
    {
        co_return clipWaveform(QStringLiteral("background"), id, count);
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundNoiseWaveformForClip(QString id,
                                                                                         uint32_t count) override
    {
        co_return clipWaveform(QStringLiteral("noise"), id, count);
    }
    QCoro::Task<void> setSpeakerSpatialLive(QString, double) override { co_return; }

private:
    // Shared by the three clip reads; the kind word in the log is what tells a test which of them
    // a resolver chose. The answer is the same for any id or count, so the requested count shows
    // up in the log only.
    std::vector<engine::ApiWaveformBucket> clipWaveform(const QString &kind, const QString &id, uint32_t count)
    {
        calls << QStringLiteral("%1 %2 %3").arg(kind, id).arg(count);
        return {{0.5, -0.25, 0.75}, {1.5, -0.5, 0.5}};
    }
    TimerFactory &m_timers;
};

// Records the unit ranges the view asks to have separated and answers at once, so a test can
// compare them as soon as the call returns. It supplies no viewer delegate, which leaves the view
// with its timeline side to exercise.
class ScriptedSessionLink final : public ui::EditingSessionLink {
public:
    std::unique_ptr<ui::TranscriptViewerDelegate> createViewerDelegate(ui::ViewerDelegateInputs) override
    {
        return nullptr;
    }
    QCoro::Task<void> separateMusic(qint64 from, qint64 to) override
    {
        separations << qMakePair(from, to);
        co_return;
    }
    QList<QPair<qint64, qint64>> separations;
};

// Builds a segment with a single speaker span covering all of it, the least a speaker lane needs
// to show one pill.
engine::ApiTimelineSegment speechBy(const char *speaker, double start, double end)
{
    engine::ApiTimelineSegment s;
    s.start = start;
    s.end = end;
    s.speakerSpans.push_back({std::string(speaker), start, end});
    return s;
}

// Shows a real view in a 1440 px wide window over the scripted handle and link, with time that
// moves only when a test advances it. A test fills the handle, calls show(), and then alternates
// actions with settle().
class EditorTimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(1440, 900);
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        theme->attach(&window);
        new QVBoxLayout(&window);
        // Without margins the view gets the full 1440 px, and the expected zooms are worked out
        // from that width: 1440 / 300 = 4.8.
        window.layout()->setContentsMargins(0, 0, 0, 0);
        handle = std::make_shared<ScriptedEditorHandle>(timers);
        session = std::make_shared<ScriptedSessionLink>();
    }
    void TearDown() override
    {
        // The view goes before the clock, timers, handle and session it uses. Deleting null is
        // harmless, so a test that never showed a view may end here too.
        delete view;
        // Objects released with deleteLater() are not removed by a plain processEvents() outside a
        // running event loop, so their deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Lane loads still waiting on the scripted answers end now, after
        // the view: otherwise their suspended frames outlive the test.
        timers.advance(std::chrono::minutes(1));
    }

    // Returns a fresh configuration on each call, which a test changes before show() or passes
    // again through setConfig(). The callbacks capture the fixture, so the view must not outlive
    // it.
    ui::EditorView config()
    {
        ui::EditorView c;
        c.editorHandle = handle;
        c.editingSession = session;
        c.isEditorInitialized = true;
        c.totalDurationSeconds = 60;
        auto strings = std::make_shared<ui::EditorStrings>();
        strings->backgroundMusicLabel = QStringLiteral("Background music");
        strings->backgroundNoiseLabel = QStringLiteral("Background noise");
        strings->unknownSpeakerLabel = QStringLiteral("Unknown speaker");
        c.strings = strings;
        c.onEngineError = [this](const QString &operation, const QString &error) {
            engineErrors << operation + QStringLiteral(": ") + error;
        };
        // The body has no co_await, so it is done with its capture before the call returns. After
        // a suspension the closure that holds the capture might already be gone.
        c.onTimelineExpandedChanged = [this](bool expanded) -> QCoro::Task<void> {
            expandedReports << expanded;
            co_return;
        };
        return c;
    }
    // Takes the configuration by value, so the test keeps its own copy to alter later. The pointer
    // to an earlier view is overwritten here; a test that shows a second one has to delete the
    // first.
    ui::EditorViewState *show(ui::EditorView c)
    {
        view = new ui::EditorViewState(std::move(c), &window, ui::KitTime{clock, timers});
        window.layout()->addWidget(view);
        window.show();
        // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        return view;
    }
    // Lets everything that is already due run its course without moving the clock. An answer can
    // post an event or set a further timer that needs another pass, hence several rounds; a reply
    // delayed by 300 ms stays pending until a test advances the time.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            timers.runDue();
            QCoreApplication::processEvents();
        }
    }
    // Reads the lanes from the configuration handed to the timeline, so it checks what is
    // displayed and not merely what was loaded. No list gives an empty result, and a segment
    // without a speaker id gives an empty string.
    QStringList speakersShown() const
    {
        QStringList out;
        if (const auto &list = view->timeline()->config().speakerSegments)
            for (const auto &s : *list)
                out << s.speakerId.value_or(QString());
        return out;
    }

    // The order of these members matters, as they are destroyed in reverse: the timers are built
    // on the clock, and the window and the handle go before both.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QWidget window;
    std::unique_ptr<ui::ThemeManager> theme;
    std::shared_ptr<ScriptedEditorHandle> handle;
    std::shared_ptr<ScriptedSessionLink> session;
    // The window is the view's parent, but TearDown deletes the view earlier. A test that deletes
    // it must set this to null or show a new one, or it would be deleted twice.
    ui::EditorViewState *view = nullptr;
    QStringList engineErrors;
    QList<bool> expandedReports;
};

TEST_F(EditorTimelineTest, TheZoomFitsTheWindowOnceAndStepsWithinItsBounds)
{
    ui::EditorView c = config();
    c.totalDurationSeconds = std::nullopt;
    show(c);
    // Until the duration is known the zoom stays at 24 px/s.
    EXPECT_EQ(view->timelineZoom(), 24.0);
    EXPECT_EQ(view->zoomBounds(), (ui::TimelineZoomBounds{1, 100}));

    c.totalDurationSeconds = 7200;
    // The first known duration triggers the fit: five minutes across 1440 px is 4.8 px/s.
    view->setConfig(c);
    EXPECT_DOUBLE_EQ(view->timelineZoom(), 4.8);
    const ui::EditorViewData &data = view->viewData();
    EXPECT_DOUBLE_EQ(data.timelineZoom, 4.8);
    EXPECT_EQ(std::lround(data.zoomPercent), 45);
    EXPECT_TRUE(data.canZoomIn);
    EXPECT_TRUE(data.canZoomOut);
    EXPECT_DOUBLE_EQ(view->timeline()->config().pixelsPerSecond, 4.8);

    view->viewData().onZoomIn();
    // One step multiplies by 1.25: 4.8 * 1.25 = 6.
    EXPECT_DOUBLE_EQ(view->timelineZoom(), 6.0);
    EXPECT_DOUBLE_EQ(view->timeline()->config().pixelsPerSecond, 6.0);
    // Far more steps than needed. Dividing 6 by 1.25 passes 0.4 after 13 steps, so the rest show
    // that the zoom rests on the bound.
    for (int i = 0; i < 40; ++i)
        view->zoomTimelineOut();
    EXPECT_DOUBLE_EQ(view->timelineZoom(), 0.4);
    EXPECT_FALSE(view->viewData().canZoomOut);
    EXPECT_EQ(view->viewData().zoomPercent, 0);

    // A new duration does not fit the zoom again: that happens once.
    c.totalDurationSeconds = 3600;
    // An hour gives the same lower bound, 1440 / 3600 = 0.4, so the present zoom is still valid. A
    // second fit would bring back 4.8 and fail the check.
    view->setConfig(c);
    EXPECT_DOUBLE_EQ(view->timelineZoom(), 0.4);
}

// A recording opened again while the engine still holds it keeps its
// playhead: the timeline, the counter and the page start there together.
TEST_F(EditorTimelineTest, TheTimelineStartsAtThePlayheadTheEngineKept)
{
    // Set before show(), because the view asks for the playhead while it starts up.
    handle->position = 44.5;
    ui::EditorView c = config();
    QList<double> reported;
    c.onPositionChanged = [&reported](const ui::PositionReport &r) { reported << r.seconds; };
    show(c);
    ASSERT_NE(view->timeline(), nullptr);
    EXPECT_DOUBLE_EQ(view->timeline()->config().positionSeconds, 44.5);
    // Exactly one report, so the start-up does not also announce a position of 0 first.
    EXPECT_EQ(reported, QList<double>{44.5});

    // At the start nothing is reported: the view already stands there.
    delete view;
    view = nullptr;
    reported.clear();
    handle->position = 0;
    show(c);
    EXPECT_DOUBLE_EQ(view->timeline()->config().positionSeconds, 0.0);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(EditorTimelineTest, OnlyTheNewestLaneLoadIsShownAndAFailureKeepsTheLanes)
{
    // The first load runs inside show(), so the lanes have to be scripted before it.
    handle->segments = {speechBy("ana", 0, 5)};
    show(config());
    EXPECT_EQ(speakersShown(), QStringList{"ana"});

    // A slow load, then a quick one: the slow one's lanes never appear.
    handle->segments = {speechBy("ben", 0, 5)};
    handle->timelineDelay = std::chrono::milliseconds(300);
    view->reloadTimeline();
    handle->segments = {speechBy("cleo", 0, 5)};
    handle->timelineDelay = std::chrono::milliseconds(0);
    // Two loads are now in flight: the one for "ben" is due in 300 ms and the one for "cleo" at
    // once, so they finish in the opposite order to their start.
    view->reloadTimeline();
    settle();
    EXPECT_EQ(speakersShown(), QStringList{"cleo"});
    // Passes the 300 ms mark, so the older reply really arrives now and has to be dropped.
    timers.advance(std::chrono::milliseconds(400));
    settle();
    EXPECT_EQ(speakersShown(), QStringList{"cleo"});

    // A failing load leaves the lanes and is reported, not thrown.
    handle->failTimeline = true;
    const auto before = view->timelineLanes().speakerSegments;
    view->reloadTimeline();
    settle();
    EXPECT_EQ(view->timelineLanes().speakerSegments, before);
    // The report joins the name of the failed operation with the exception's text.
    EXPECT_EQ(engineErrors, QStringList{"loadTimelineData: timeline unavailable"});

    // Imported spans and stem ranges fail softly: stems keep their list.
    handle->failTimeline = false;
    handle->stems = {{2, 4}};
    engine::ApiTimelineSegment imported = speechBy("ana", 10, 12);
    imported.isImported = true;
    engine::ApiTimelineSegment empty = imported;
    // Only the segment's own bounds are moved, making it zero seconds long; its speaker span still
    // reads 10 to 12.
    empty.start = empty.end = 20;
    handle->segments = {speechBy("ana", 0, 5), imported, empty};
    view->reloadTimeline();
    settle();
    // Of the three segments the first is not imported and the last has no length, which leaves the
    // one from 10 to 12.
    ASSERT_EQ(view->importedSegments()->size(), 1u);
    EXPECT_EQ(view->importedSegments()->front().start, 10);
    ASSERT_EQ(view->stemCoveredRanges()->size(), 1u);
    handle->failStems = true;
    view->reloadTimeline();
    settle();
    // The reload succeeded for the segments and failed for the stems, and the range from the load
    // before is still there.
    ASSERT_EQ(view->stemCoveredRanges()->size(), 1u);
    EXPECT_EQ(view->stemCoveredRanges()->front(), (ui::TimelineSecondsRange{4, 2}));
}

TEST_F(EditorTimelineTest, InViewChangesATimelineEditShowsTheLockToastInstead)
{
    // Toast state is reset through a static call, here and again at the end, so that no message
    // carries over from or into another test.
    ui::VeskToast::resetForTesting();
    ui::ToastPresenter presenter(&window, {}, ui::KitTime{clock, timers});
    const auto toasts = [&presenter] {
        QStringList out;
        for (const auto &item : presenter.items())
            if (auto *v = qobject_cast<ui::VeskToastView *>(presenter.viewOf(item)))
                out << v->config().message;
        return out;
    };
    handle->segments = {speechBy("ana", 0, 30)};
    ui::EditorView c = config();
    c.viewChangesLockedMessage = QStringLiteral("Turn off View changes to edit");
    show(c);
    ASSERT_EQ(speakersShown(), QStringList{"ana"});
    ui::VideoTimeline *timeline = view->timeline();
    // Clicks the middle of the first speaker pill. The layout is read anew each time because a
    // reload may move the pills. The ASSERT inside leaves only the lambda, so the checks after a
    // call still run.
    const auto clickPill = [&] {
        const std::vector<ui::SpeakerPillLayout> pills = timeline->speakerPills();
        ASSERT_FALSE(pills.empty());
        // Pill positions are in content coordinates, so the scroll offset is subtracted to get a
        // point in the widget. The y follows the collapse progress: 42 when collapsed, 52 when
        // fully expanded.
        const QPoint at(int(pills.front().left + pills.front().width / 2 - timeline->scrollOffset()),
                        int(42 + 10 * timeline->progress()));
        QTest::mouseClick(timeline, Qt::LeftButton, {}, at);
        settle();
    };

    view->toggleViewChanges();
    settle();
    // The toggle must update the timeline in place; the pointer taken earlier is used for the rest
    // of the test.
    ASSERT_EQ(view->timeline(), timeline);
    EXPECT_FALSE(timeline->config().editingEnabled);
    clickPill();
    EXPECT_EQ(timeline->speakerMenu(), nullptr);
    EXPECT_EQ(toasts(), QStringList{"Turn off View changes to edit"});

    // Out of View changes the pill opens its menu and no toast is added.
    view->toggleViewChanges();
    settle();
    clickPill();
    EXPECT_NE(timeline->speakerMenu(), nullptr);
    // The toast from the locked click is still up, as no time has passed on the fake clock; a
    // count of 1 means that none joined it.
    EXPECT_EQ(toasts().size(), 1);
    timeline->dismissEveryOverlay();
    ui::VeskToast::resetForTesting();
}

TEST_F(EditorTimelineTest, ClipResolversRouteByTheNoisePrefixAndNoiseOpensItsOwnLevel)
{
    handle->noiseClips = {{"bgn_1", 1, 9}};
    handle->musicClips = {{2, 3, "sep_1", -2, 0, 0}};
    handle->backgroundClips = {{"bg_1", "", 1, 4, 0, 3, 1.0f}};
    ui::EditorView c = config();
    c.hasBackgroundNoise = true;
    c.backgroundNoiseDb = -18;
    QStringList reads;
    // The gain callbacks note each read with its own prefix, so the checks can tell which of the
    // two was asked. Both finish without suspending, so capturing locals by reference holds.
    c.getClipGainDb = [&](QString id) -> QCoro::Task<std::optional<double>> {
        reads << QStringLiteral("clip ") + id;
        co_return -4.5;
    };
    c.getBackgroundClipGainDb = [&](QString id) -> QCoro::Task<std::optional<double>> {
        reads << QStringLiteral("background ") + id;
        co_return std::nullopt;
    };
    show(c);
    const ui::VideoTimelineConfig &tc = view->timeline()->config();
    ASSERT_EQ(tc.separatedMusicClips->size(), 2u); // the music clip, then the noise clip

    // Showing the view may already have fetched waveforms, so the log starts empty for the three
    // calls below.
    handle->calls.clear();
    // The separated lane holds both kinds of clip and has one resolver, so the id decides: "bgn_1"
    // goes to the noise read and "sep_1" to the separated one. The bucket count is passed on
    // unchanged.
    const auto slotList = runTask((*tc.resolveMusicClipWaveform)(QStringLiteral("bgn_1"), 16));
    runTask((*tc.resolveMusicClipWaveform)(QStringLiteral("sep_1"), 8));
    runTask((*tc.resolveBackgroundClipWaveform)(QStringLiteral("bg_1"), 4));
    EXPECT_EQ(handle->calls, (QStringList{"noise bgn_1 16", "separated sep_1 8", "background bg_1 4"}));
    // The scripted buckets have to arrive field for field: seconds, minimum, maximum.
    ASSERT_EQ(slotList.size(), 2u);
    EXPECT_EQ(slotList[1].seconds, 1.5);
    EXPECT_EQ(slotList[1].min, -0.5);
    EXPECT_EQ(slotList[1].max, 0.5);

    // The noise clip's level is the recording's noise level, not a clip gain.
    settle();
    reads.clear(); // the lanes' own level labels
    RealNotifier noiseLevel(0);
    const QPoint at = view->timeline()->mapToGlobal(QPoint(100, 100));
    // Index 1 is the noise clip, because noise clips are placed after the separated ones. The
    // notifier starts at 0, so the -18 found later can only have been written by the view.
    tc.onMusicClipAdjust(view->timeline(), (*tc.separatedMusicClips)[1], &noiseLevel, at);
    settle();
    ASSERT_NE(view->clipGainPopup(), nullptr);
    // The popup may sit under the view or under the overlay's own panel, so the panel is searched
    // when the view has none.
    auto *popup = view->findChild<ui::ChannelGainPopup *>();
    if (!popup)
        popup = qobject_cast<ui::ChannelGainPopup *>(view->clipGainPopup()->panel()->findChild<ui::ChannelGainPopup *>());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->config().title, "Background noise");
    EXPECT_EQ(popup->config().initialDb, -18);
    EXPECT_EQ(noiseLevel.value(), -18);
    EXPECT_TRUE(reads.isEmpty());

    // A music clip reads its gain; a background clip without an answer shows 0.
    RealNotifier clipLevel(0);
    tc.onMusicClipAdjust(view->timeline(), (*tc.separatedMusicClips)[0], &clipLevel, at);
    settle();
    EXPECT_EQ(reads, QStringList{"clip sep_1"});
    EXPECT_EQ(clipLevel.value(), -4.5);
    popup = view->clipGainPopup()->panel()->findChild<ui::ChannelGainPopup *>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->config().title, "Background music");

    // Starts at 7 so that a fallback of 0 shows as a change; the callback for "bg_1" answers with
    // no value.
    RealNotifier bgLevel(7);
    tc.onBackgroundClipAdjust(view->timeline(), (*tc.backgroundMusicClips)[0], &bgLevel, at);
    settle();
    EXPECT_EQ(bgLevel.value(), 0);
    ASSERT_NE(view->clipGainPopup(), nullptr);

    // A clip removed while its level was read opens nothing.
    view->clipGainPopup()->dismiss();
    settle();
    // A copy with an id that is in none of the lanes, which is how a clip looks to the view once
    // it has been removed.
    ui::VideoTimelineBackgroundMusicClip gone = (*tc.backgroundMusicClips)[0];
    gone.clipId = QStringLiteral("bg_gone");
    tc.onBackgroundClipAdjust(view->timeline(), gone, &bgLevel, at);
    settle();
    EXPECT_EQ(view->clipGainPopup(), nullptr);
}

TEST_F(EditorTimelineTest, SeparatingDetectedMusicSendsTheSpansWords)
{
    show(config());
    const ui::VideoTimelineConfig &tc = view->timeline()->config();
    // Probes 2.0 and 3.999, which the handle turns into units 20 and 40.
    runTask(tc.onMusicSegmentSeparate(2.0, 4.0));
    // A span of 0.5 ms: 3.0005 - 0.001 lies before the start, so 3.0 is probed twice and a single
    // unit, 30, is sent as both ends.
    runTask(tc.onMusicSegmentSeparate(3.0, 3.0005));
    EXPECT_EQ(handle->calls, (QStringList{"unitAt 2.0000", "unitAt 3.9990", "unitAt 3.0000", "unitAt 3.0000"}));
    EXPECT_EQ(session->separations, (QList<QPair<qint64, qint64>>{{20, 40}, {30, 30}}));

    // Without an engine handle nothing is asked.
    ui::EditorView c = config();
    c.editorHandle = nullptr;
    view->setConfig(c);
    runTask(tc.onMusicSegmentSeparate(2.0, 4.0));
    // Still the two requests from before; the call ends quietly and adds none.
    EXPECT_EQ(session->separations.size(), 2);
}

TEST_F(EditorTimelineTest, TheCollapseHandleDragsFlingsAndToggles)
{
    show(config());
    ui::EditorCollapseHandle *grip = view->collapseHandle();
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->height(), ui::EditorCollapseHandle::handleHeight);
    ui::AnimationController &collapse = view->timelineCollapse();
    ASSERT_EQ(collapse.value(), 1.0);
    // Kept so that the later expansion can be compared with the height before any drag.
    const double expandedHeight = view->timeline()->height();

    // The pointer's screen position stays put while the handle moves with
    // the layout under it.
    const QPoint centre = grip->mapToGlobal(grip->rect().center());
    // Sends events straight to the handle, so they arrive even when the point is no longer over
    // it. The local position is worked out at each event because the handle moves. A move names no
    // causing button, as Qt expects, and carries the held one in the buttons mask.
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, grip->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(grip, &e);
    };
    // A slow drag down by 117 px (80 % of the travel) leaves 20 %, then
    // settles collapsed.
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Nine moves of 13 px, 100 ms apart, make 130 px/s, well under the 250 px/s a fling needs.
    for (int dy = 13; dy <= 117; dy += 13) {
        timers.advance(std::chrono::milliseconds(100));
        send(QEvent::MouseMove, centre + QPoint(0, dy), Qt::LeftButton);
    }
    EXPECT_TRUE(grip->isActive());
    EXPECT_NEAR(collapse.value(), 1 - 117.0 / 146.0, 1e-9);
    // The pointer rests before the release, so the position alone decides: about 0.2 is nearer to
    // collapsed.
    timers.advance(std::chrono::milliseconds(400));
    send(QEvent::MouseButtonRelease, centre + QPoint(0, 117), Qt::NoButton);
    EXPECT_FALSE(grip->isActive());
    // The settle animation lasts 200 ms; the fling below looks at it halfway, after 100 ms.
    timers.advance(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(collapse.value(), 0.0);
    EXPECT_EQ(expandedReports, QList<bool>{false});
    EXPECT_EQ(view->timeline()->height(), 16);

    // A quick fling up from 20 % expands, though the drag itself is short.
    collapse.setValue(0.2);
    // The fling covers 12 px in 32 ms, 375 px/s upwards. By position it would reach only 0.2 + 12
    // / 146, about 0.28, and collapse, so the expansion proves that the velocity was used.
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    timers.advance(std::chrono::milliseconds(16));
    send(QEvent::MouseMove, centre + QPoint(0, -6), Qt::LeftButton);
    timers.advance(std::chrono::milliseconds(16));
    send(QEvent::MouseMove, centre + QPoint(0, -12), Qt::LeftButton);
    // No time passes between the last move and the release, so the speed is still current.
    send(QEvent::MouseButtonRelease, centre + QPoint(0, -12), Qt::NoButton);
    timers.advance(std::chrono::milliseconds(100));
    settle();
    EXPECT_GT(collapse.value(), 0.5); // ease-out: most of the way at half time
    EXPECT_LT(collapse.value(), 1.0);
    timers.advance(std::chrono::milliseconds(100));
    settle();
    EXPECT_EQ(collapse.value(), 1.0);
    // One report for each settled end: neither setting the value to 0.2 nor the values during the
    // animation add any.
    EXPECT_EQ(expandedReports, (QList<bool>{false, true}));
    EXPECT_EQ(view->timeline()->height(), expandedHeight);

    // A tap toggles.
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Released where it was pressed, so it counts as a tap; from 1 the tap target is 0.
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    timers.advance(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(collapse.value(), 0.0);
}

} // namespace
} // namespace corvane::testing
