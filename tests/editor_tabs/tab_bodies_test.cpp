// The right-hand tabs over an editing session on the real engine: the
// mixer's live gains and commit, the spatial angles, gate, commits and
// reset, the VANTEL stages, "Auto", "Reset" and the unavailable notice, the
// lock of "View changes" and the kept-alive assistant.

#include "processing_fixture.h"
#include "ui_test_util.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/recording/vantel_macro_map.h"
#include "app/views/editor/tabs/editor_right_tabs.h"
#include "app/views/editor/tabs/locked_panel_gate.h"
#include "app/views/editor/tabs/mixer_tab.h"
#include "app/views/editor/tabs/spatial_tab.h"
#include "app/views/editor/tabs/tab_speakers.h"
#include "app/views/editor/tabs/vantel_tab.h"
#include "editor_ui/panels/editor_tabs.h"
#include "editor_ui/panels/mixer_panel.h"
#include "editor_ui/panels/spatial_panel.h"
#include "editor_ui/panels/vantel_panel.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/control_knob.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_source_effects.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

// Calls a control's callback the way the control does: from a copy, since
// the owner may replace it while it runs.
template<typename F, typename... Args>
void press(const F &callback, Args... args)
{
    // An empty callback is not checked for, so a control is pressed only while it has one; a
    // disabled button is tested by its empty onPressed instead.
    const F copy = callback;
    copy(args...);
}

// Puts real tab bodies into a shown window over the session of ProcessingTest. A test opens a
// recording, places its widgets, drives them through their callbacks and waits with settle(), then
// compares the widgets, the session state and the engine calls. Time is fake and moves only when
// m_timers is advanced.
class TabBodiesTest : public ProcessingTest {
protected:
    void SetUp() override
    {
        ProcessingTest::SetUp();
        // The palette is static state, so it is reset both before and after a test; otherwise one
        // test's palette could reach the next.
        ui::BrandThemePalette::resetForTesting();
        makeWindow(ui::Brightness::light);
    }
    void TearDown() override
    {
        // The window goes before the base class tears down, because the placed tabs were given raw
        // pointers to the session and the flusher.
        m_window.reset();
        // Objects released with deleteLater() die only when this event is delivered, and no event
        // loop runs here. Delivering it now destroys them while the session still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProcessingTest::TearDown();
        ui::BrandThemePalette::resetForTesting();
    }

    // Builds the themed window, the toast scope and an empty host for place(). A second call
    // destroys everything placed before, so widget pointers taken earlier must not be used
    // afterwards.
    void makeWindow(ui::Brightness brightness)
    {
        // The old window has to go first: the next line destroys the theme manager it is attached
        // to.
        m_window.reset();
        m_theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::blue());
        m_window = std::make_unique<QWidget>();
        m_window->resize(460, 900);
        m_theme->attach(m_window.get());
        m_host = new QWidget;
        m_hostLayout = new QVBoxLayout(m_host);
        m_hostLayout->setContentsMargins(0, 0, 0, 0);
        // Wrapping the host in a scope gives toasts() a current presenter to read, and passing the
        // fake time keeps the toasts on the same timers as the panels.
        auto *scope = new ui::ToastPresenterScope(m_host, {}, nullptr, ui::KitTime{m_clock, m_timers});
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
        // isVisible() is true only when the ancestors are shown too, so the checks on the
        // unavailable notice depend on this call.
        m_window->show();
    }

    // The context borrows the session and the flusher, and its time is the one settle() advances.
    // A session must therefore be open before this is called.
    EditorPanelsContext context()
    {
        return EditorPanelsContext{.session = m_session.get(),
                                   .quitFlusher = &m_flusher,
                                   .time = ui::KitTime{m_clock, m_timers}};
    }

    template<typename W>
    W *place(W *widget)
    {
        // Adding to the layout hands the widget to the host, so the window deletes it. Several
        // widgets may be placed in one test; they stack from top to bottom.
        m_hostLayout->addWidget(widget);
        QCoreApplication::processEvents();
        return widget;
    }

    // Texts of the toasts now on show, in the presenter's order. The list is empty when there is
    // no presenter, and items without a VeskToastView are skipped.
    QStringList toasts() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const auto &item : presenter->items())
                if (auto *view = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                    out << view->config().message;
        return out;
    }

    // Opens the recording with the music model present, so music can be separated.
    void openWithMusicModel()
    {
        const QString model = projectDir() + "/model.onnx";
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // test needs the model only to be present, not to have content.
        QFile(model).open(QIODevice::WriteOnly);
        auto [real, files] = runTask(engine::VeskEditorHandle::importRecording(
            path("speech.wav").toStdString(), path("speech.json").toStdString(), (projectDir() + "/rec-1").toStdString(),
            model.toStdString(), std::string("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"), std::string("rec-1")));
        // The session gets the wrapper and not the real handle, so that its engine calls pass
        // through ObservedHandle.
        m_handle = std::make_shared<ObservedHandle>(real, m_calls);
        m_session->setEngineHandle(m_handle);
        const auto active = runTask(m_handle->getActiveCommitId());
        // Without an active commit the state is refreshed from nullopt, not from an id of 0.
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
    }

    // The ids come in the order the tests rely on: the first one belongs to fader 0 of the mixer.
    // Reads from the engine, so a recording must be open.
    QStringList speakerIds() { return speakerIdsInOrder(runTask(m_session->speakers().getSpeakerSegments())); }

    // Runs the event loop (and fake time in 1 ms steps, below any panel timer) until `pred` holds.
    bool settle(const std::function<bool()> &pred)
    {
        // Time moves before each check, so even a condition that already holds costs a
        // millisecond. Where a test counts exact delays it calls advance() and processEvents()
        // instead, since settle() would shift the deadline.
        return waitUntil([&] {
            m_timers.advance(std::chrono::milliseconds(1));
            return pred();
        });
    }

    // Declared ahead of the window because members are destroyed in reverse order: the window goes
    // first, and its theme manager outlives it.
    std::unique_ptr<ui::ThemeManager> m_theme;
    std::unique_ptr<QWidget> m_window;
    // Not owned here: the host and its layout belong to the window and are replaced with it by
    // makeWindow().
    QWidget *m_host = nullptr;
    QVBoxLayout *m_hostLayout = nullptr;
};

// --- mixer ------------------------------------------------------------------------------------

TEST_F(TabBodiesTest, MixerSendsLiveGainsAndOneCommitThatTurnsAutoOff)
{
    openWithChain();
    // Auto must be on beforehand, or the commit switching it off would leave nothing to observe.
    runAdvancing(m_session->sourceEffects().setAutoLevelEnabled(true));
    ASSERT_TRUE(state().autoLevelEnabled);
    // The toggle is a separate widget from the mixer body and shares only the session with it, so
    // its later change to off proves that the state reached it.
    auto *auto_ = place(new MixerAutoToggle(context()));
    EXPECT_TRUE(auto_->toggle()->config().value);

    auto *mixer = place(new MixerTabBody(context()));
    ASSERT_TRUE(settle([&] { return !mixer->isLoading(); }));
    const QStringList ids = speakerIds();
    ASSERT_FALSE(ids.isEmpty());
    ASSERT_EQ(mixer->panel()->faderCount(), ids.size());
    EXPECT_EQ(mixer->speakers().front().name, QStringLiteral("Unknown speaker"));
    // The initials come from the fallback name: the first letters of "Unknown" and "speaker" give
    // "US".
    EXPECT_EQ(mixer->speakers().front().initials, QStringLiteral("US"));

    ui::ControlSlider *fader = mixer->panel()->faderAt(0);
    // Counts are taken before the drag and compared as differences, so calls made while opening
    // and loading do not matter.
    const int live = count("setSpeakerGainLive");
    const int commits = count("setSpeakerGain");
    for (double db : {-1.0, -2.0, -3.5}) {
        const auto report = fader->config().onChanged; // as the fader does: the owner may replace it
        report(db);
    }
    // A rebuilt fader would drop the drag in progress, so the same object must survive the three
    // reports.
    EXPECT_EQ(mixer->panel()->faderAt(0), fader) << "the fader is kept while it moves";
    const auto release = fader->config().onChangeEnd;
    // Read before the release; the wait below needs a later version to know that the commit has
    // changed the mix.
    const auto mixBefore = state().mixVersion;
    release(-3.5);
    // Auto goes off as the commit starts; the gain is read once the engine
    // has taken it.
    ASSERT_TRUE(settle([&] { return !state().autoLevelEnabled && state().mixVersion > mixBefore; }));
    EXPECT_EQ(count("setSpeakerGainLive") - live, 3);
    // The three live gains must not count here: one drag gives three setSpeakerGainLive calls and
    // a single setSpeakerGain, although the released value equals the last live one.
    EXPECT_EQ(count("setSpeakerGain") - commits, 1);
    EXPECT_DOUBLE_EQ(runTask(m_session->mix().getSpeakerGain(ids.front())), -3.5);
    EXPECT_FALSE(auto_->toggle()->config().value) << "committing a gain switches Auto off";
}

// --- spatial ----------------------------------------------------------------------------------

TEST_F(TabBodiesTest, SpatialSnapsCommitsPerSpeakerAndFollowsTheGate)
{
    openScripted();
    SpatialReset reset;
    auto *spatial = place(new SpatialTabBody(context(), &reset));
    ASSERT_TRUE(settle([&] { return !spatial->isLoading(); }));
    const QStringList ids = speakerIds();
    ASSERT_FALSE(ids.isEmpty());
    const QString first = ids.front();
    // The gate depends on the recording, so the engine is asked and the tab is compared with its
    // answer. The notice exists exactly when the gate is closed.
    const bool gate = runTask(m_session->mix().canEnableSpatial());
    EXPECT_EQ(spatial->canEnable(), gate);
    EXPECT_EQ(spatial->separationNotice() != nullptr, !gate);
    EXPECT_FALSE(reset.resetEnabled.value()) << "every angle is 0 after loading";
    EXPECT_FALSE(state().spatialEnabled) << "loading alone never switches spatial audio";

    // Angles go to the nearest multiple of 15 and stay within -60 to 60. For example 7 gives 0 and
    // 8 gives 15, 23 is nearer to 30 than to 15, and 100 ends at 60.
    const std::pair<int, int> snaps[] = {{8, 15}, {7, 0}, {100, 60}, {-100, -60}, {-8, -15}, {23, 30}};
    for (const auto &[reported, stored] : snaps) {
        spatial->onAngleChanged(first, reported);
        EXPECT_EQ(spatial->angles().value(first), stored) << reported;
    }
    // Only the last report is committed, 350 ms after it.
    const int commits = count("setSpeakerSpatial");
    // Time stood still during the six reports, so the delay runs from here. At 349 ms nothing may
    // be sent; the next millisecond sends one commit with the last angle, 30.
    m_timers.advance(349ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(count("setSpeakerSpatial"), commits);
    m_timers.advance(1ms);
    ASSERT_TRUE(settle([&] { return count("setSpeakerSpatial") == commits + 1; }));
    // The call is counted when it is sent; a read may reach the engine before it lands.
    EXPECT_TRUE(settle([&] { return runTask(m_session->mix().getSpeakerSpatial(first)) == 30; }));
    EXPECT_TRUE(reset.resetEnabled.value());
    ASSERT_TRUE(settle([&] { return state().spatialEnabled == gate; }))
        << "on with the first off-centre speaker, once music is separated";

    // Reset returns every speaker to 0 and switches spatial audio off.
    reset.resetCounter.setValue(reset.resetCounter.value() + 1);
    ASSERT_TRUE(settle([&] { return runTask(m_session->mix().getSpeakerSpatial(first)) == 0; }));
    EXPECT_EQ(spatial->angles().value(first), 0);
    EXPECT_FALSE(reset.resetEnabled.value());
    EXPECT_FALSE(state().spatialEnabled);
    // The reset must leave no delayed commit behind, since one firing later would bring an old
    // angle back.
    EXPECT_EQ(spatial->pendingCommits(), 0);
}

TEST_F(TabBodiesTest, SpatialSwitchesOnOnceMusicIsSeparatedAfterASpeakerWasMoved)
{
    // Opened this way the recording has no separated music at first but can get it later, so the
    // gate can open while the tab is showing.
    openWithMusicModel();
    SpatialReset reset;
    auto *spatial = place(new SpatialTabBody(context(), &reset));
    ASSERT_TRUE(settle([&] { return !spatial->isLoading(); }));
    ASSERT_FALSE(spatial->canEnable()) << "this recording has no separated music yet";
    const QString first = speakerIds().front();
    spatial->onAngleChanged(first, 30);
    m_timers.advance(350ms);
    ASSERT_TRUE(settle([&] { return runTask(m_session->mix().getSpeakerSpatial(first)) == 30; }));
    EXPECT_FALSE(state().spatialEnabled) << "moved and committed, but never on before separation";
    ASSERT_TRUE(spatial->separationNotice());

    // The range runs from 0 to the state index of the last word. No angle is reported after this,
    // so spatial audio can only come on through the change of state.
    runTask(m_session->clips().separateMusic(0, words().back().stateIndex));
    ASSERT_TRUE(state().hasSeparatedMusicClips);
    ASSERT_TRUE(settle([&] { return state().spatialEnabled; })) << "on at once: a speaker was already off-centre";
    EXPECT_TRUE(spatial->canEnable());
    EXPECT_FALSE(spatial->separationNotice());
}

TEST_F(TabBodiesTest, SpatialCommitsOfTwoSpeakersDoNotWaitForEachOther)
{
    openScripted();
    SpatialReset reset;
    auto *spatial = place(new SpatialTabBody(context(), &reset));
    ASSERT_TRUE(settle([&] { return !spatial->isLoading(); }));
    const QStringList ids = speakerIds();
    const QString one = ids.front();
    // With a single speaker in the recording a made-up id takes the second place; the test looks
    // only at the number of waiting commits.
    const QString two = ids.size() > 1 ? ids[1] : QStringLiteral("S-other");
    spatial->onAngleChanged(one, 15);
    m_timers.advance(200ms);
    spatial->onAngleChanged(two, -15);
    // The first angle is reported at 0 ms and is due at 350, the second at 200 ms and is due at
    // 550. This step reaches 350, so one commit is left; the 200 ms below reach 550 and leave
    // none.
    m_timers.advance(150ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(spatial->pendingCommits(), 1) << "the first speaker's commit is not delayed by the second";
    m_timers.advance(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(spatial->pendingCommits(), 0);
}

TEST_F(TabBodiesTest, SpatialCommitsStillWaitingGoOutWhenTheTabHidesAndAtQuit)
{
    openScripted();
    const QString first = speakerIds().front();
    SpatialReset reset;
    auto *spatial = place(new SpatialTabBody(context(), &reset));
    ASSERT_TRUE(settle([&] { return !spatial->isLoading(); }));
    // The flusher may already hold other entries, so the tab's own entry is seen as one more than
    // this number and has to be gone again after the tab is deleted.
    const int registered = m_flusher.size();
    spatial->onAngleChanged(first, 30);
    EXPECT_EQ(m_flusher.size(), registered + 1) << "the waiting commits are flushed at quit";
    m_timers.advance(100ms);
    // Only 100 of the 350 ms have passed, and the tab's timer cannot fire after this. The angle of
    // 30 can reach the engine only if destroying the tab sends it.
    delete spatial; // the tab hides before the commit was due
    ASSERT_TRUE(settle([&] { return runTask(m_session->mix().getSpeakerSpatial(first)) == 30; }));
    EXPECT_EQ(m_flusher.size(), registered);

    spatial = place(new SpatialTabBody(context(), &reset));
    ASSERT_TRUE(settle([&] { return !spatial->isLoading(); }));
    spatial->onAngleChanged(first, -45);
    const quint64 schedules = m_session->saving().scheduleCount();
    // Fake time is not advanced between the report and this call, so -45 arrives through the flush
    // and not through the delay. It is a multiple of 15 and is therefore stored unchanged.
    runTask(m_flusher.flushAll());
    EXPECT_EQ(runTask(m_session->mix().getSpeakerSpatial(first)), -45);
    EXPECT_EQ(spatial->pendingCommits(), 0);
    // The commit schedules a save, then the quit step saves at once; this
    // fixture has no recording rows, so that save fails and schedules a retry.
    EXPECT_GE(m_session->saving().scheduleCount(), schedules + 2);
}

// --- VANTEL -----------------------------------------------------------------------------------

TEST_F(TabBodiesTest, VantelKnobsSwitchTheStagesAndAutoRestoresTheCustomValues)
{
    openWithChain();
    auto *body = place(new VantelTabBody(context()));
    auto *header = place(new VantelHeaderActions(context()));
    // The queue belongs to the session, and the knobs and the header both feed it. Waiting until
    // it is idle therefore covers a press on either widget.
    VantelMacroQueue &queue = VantelMacroQueue::of(*m_session);
    const auto idle = [&] { return settle([&] { return queue.isIdle(); }); };
    ASSERT_FALSE(state().vantelEnabled || state().clampelEnabled);
    EXPECT_FALSE(header->resetButton()->config().onPressed) << "nothing to reset at 0 %";

    press(body->panel()->knob(0)->config().onChanged, 0.3); // from all-zero: both stages on first
    ASSERT_TRUE(idle());
    EXPECT_TRUE(state().vantelEnabled && state().clampelEnabled);
    EXPECT_DOUBLE_EQ(state().deepFloorAmount, 0.3);
    EXPECT_EQ(body->panel()->percentText(0), QStringLiteral("30%"));
    press(body->panel()->knob(1)->config().onChanged, 0.2);
    ASSERT_TRUE(idle());

    // "Auto" from custom values sets the preset, a second tap restores them.
    press(header->autoToggle()->config().onTap);
    ASSERT_TRUE(idle());
    // The argument order differs from the knob order: the clampel amount comes second here, while
    // the second knob sets the exciter amount.
    EXPECT_TRUE(vantelMacrosAtPreset(state().deepFloorAmount, state().clampelAmount, state().exciterAmount));
    EXPECT_NEAR(state().deepFloorAmount, 0.6, 1e-9);
    EXPECT_NEAR(state().exciterAmount, 0.55, 1e-9);
    EXPECT_NEAR(state().clampelAmount, 0.5, 1e-9);
    EXPECT_TRUE(header->autoToggle()->config().value);
    // The custom values were 0.3, 0.2 and an untouched 0. The 0 must come back as well, in place
    // of the preset's 0.5.
    press(header->autoToggle()->config().onTap);
    ASSERT_TRUE(idle());
    EXPECT_DOUBLE_EQ(state().deepFloorAmount, 0.3);
    EXPECT_DOUBLE_EQ(state().exciterAmount, 0.2);
    EXPECT_DOUBLE_EQ(state().clampelAmount, 0.0);
    EXPECT_FALSE(header->autoToggle()->config().value);

    // Lowering the last non-zero knobs to 0 switches both stages off.
    press(body->panel()->knob(0)->config().onChanged, 0.0);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(state().vantelEnabled) << "the exciter is still up";
    press(body->panel()->knob(1)->config().onChanged, 0.0);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(state().vantelEnabled || state().clampelEnabled);
}

TEST_F(TabBodiesTest, VantelChangesRunOneAtATimeAndTheNewestWins)
{
    openWithChain();
    auto *body = place(new VantelTabBody(context()));
    VantelMacroQueue &queue = VantelMacroQueue::of(*m_session);
    // A drag up and straight back to 0 while the other knob rises: each change
    // sees the amounts the ones before it left.
    const auto knob = [&](int row) { return body->panel()->knob(row)->config().onChanged; }; // copies
    // The six reports are made without running the event loop between them, so they pile up in the
    // queue. The last value of each knob has to win: 0 for the first and 0.25 for the second.
    knob(0)(0.4);
    knob(0)(0.1);
    knob(1)(0.3);
    knob(0)(0.0);
    knob(1)(0.0);
    knob(1)(0.25);
    ASSERT_TRUE(settle([&] { return queue.isIdle(); }));
    EXPECT_DOUBLE_EQ(state().deepFloorAmount, 0.0);
    EXPECT_DOUBLE_EQ(state().exciterAmount, 0.25);
    EXPECT_TRUE(state().vantelEnabled && state().clampelEnabled) << "never off while an amount is above 0";
    EXPECT_LE(count("setDeepFloorAmount") + count("setExciterAmount"), 4) << "waiting values are replaced";

    // The first knob already rests at 0, so ending the second at 0 leaves no amount up and both
    // stages must go off.
    knob(1)(0.5);
    knob(1)(0.0);
    ASSERT_TRUE(settle([&] { return queue.isIdle(); }));
    EXPECT_FALSE(state().vantelEnabled || state().clampelEnabled);
}

TEST_F(TabBodiesTest, VantelResetForgetsTheMemoryAndTheNoticeRetries)
{
    openWithChain();
    auto *body = place(new VantelTabBody(context()));
    auto *header = place(new VantelHeaderActions(context()));
    VantelMacroQueue &queue = VantelMacroQueue::of(*m_session);
    // "Auto" needs a custom value to remember, so one knob is raised before it is tapped.
    press(body->panel()->knob(2)->config().onChanged, 0.2);
    ASSERT_TRUE(settle([&] { return queue.isIdle(); }));
    press(header->autoToggle()->config().onTap);
    // An idle queue alone is not enough here: the header must also have taken over the new state
    // before its next callback is pressed.
    ASSERT_TRUE(settle([&] { return queue.isIdle() && header->autoToggle()->config().value; }));
    ASSERT_TRUE(header->remembered());
    press(header->resetButton()->config().onPressed);
    ASSERT_TRUE(settle([&] { return queue.isIdle(); }));
    EXPECT_FALSE(header->remembered());
    EXPECT_EQ(state().deepFloorAmount + state().exciterAmount + state().clampelAmount, 0.0);
    EXPECT_FALSE(state().vantelEnabled || state().clampelEnabled);
    EXPECT_FALSE(header->resetButton()->config().onPressed);

    // Processing unavailable: notice, locked knobs, the toast on a tap and on "Auto".
    TranscriptEditChanges c;
    c.effectsUnavailableReason = QStringLiteral("vst-bring-up");
    // Only the session's snapshot says that processing is unavailable; the engine itself is left
    // as it was, which is why "Try again" can succeed below.
    m_session->emitSnapshot(state().copyWith(c));
    ASSERT_TRUE(body->notice()->isVisible());
    EXPECT_TRUE(body->gate()->isLocked());
    EXPECT_DOUBLE_EQ(body->gate()->childOpacity(), 0.45);
    QTest::mouseClick(body->gate()->catcher(), Qt::LeftButton);
    press(header->autoToggle()->config().onTap);
    const QString unavailable = QStringLiteral(
        "These controls can't change your audio right now. If trying again doesn't help, contact support.");
    EXPECT_FALSE(toasts().isEmpty());
    // The number of toasts is left open, since two taps may share one; what matters is that each
    // shows this text. The check above keeps the loop from passing on an empty list.
    for (const QString &t : toasts())
        EXPECT_EQ(t, unavailable);
    EXPECT_EQ(state().deepFloorAmount + state().exciterAmount + state().clampelAmount, 0.0) << "nothing changed";
    EXPECT_FALSE(header->autoToggle()->config().value);

    // "Try again" brings the plug-ins up; the knobs come back.
    press(body->retryButton()->config().onPressed);
    // Checked before the event loop runs again, so the busy state has to be set by the press
    // itself.
    EXPECT_TRUE(body->isRetrying());
    EXPECT_TRUE(body->retryButton()->config().isLoading);
    ASSERT_TRUE(settle([&] { return !body->isRetrying(); }));
    EXPECT_FALSE(state().effectsUnavailableReason);
    EXPECT_FALSE(body->notice()->isVisible());
    EXPECT_FALSE(body->gate()->isLocked());
}

// --- the right-hand tabs ------------------------------------------------------------------------

TEST_F(TabBodiesTest, TheLockDimsEveryPanelTheAssistantKeepsItsTextAndTheMixerIsRebuilt)
{
    openScripted();
    BoolNotifier collapsed(false);
    EditorRightTabsConfig c{.panels = context()};
    c.panelCollapsed = &collapsed;
    c.onLockedTap = [] {
        ui::VeskToastOptions options;
        options.dedupeKey = QStringLiteral("view-changes-locked");
        ui::VeskToast::show(QStringLiteral("Turn off View changes to edit"), options);
    };
    // The factory ignores the parent it is given and returns a free widget, which the tabs place
    // in the window. The object name is how the test finds it again.
    c.assistantBody = [](QWidget *) {
        auto *chat = new QPlainTextEdit;
        chat->setObjectName(QStringLiteral("chat"));
        return chat;
    };
    auto *tabs = place(new EditorRightTabs(std::move(c)));
    ui::EditorTabs *rail = tabs->tabs();
    EXPECT_EQ(rail->activeId(), QString("assistant"));
    auto *chat = m_window->findChild<QPlainTextEdit *>("chat");
    ASSERT_TRUE(chat);
    QString text;
    // The text must be longer than the view: a scroll bar limits its value to its range, so with a
    // few lines the 90 set below would not hold.
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("reply %1\n").arg(i);
    chat->setPlainText(text + "half-typed");
    chat->verticalScrollBar()->setValue(90);

    rail->tapTile("mixer");
    auto *mixer = m_window->findChild<MixerTabBody *>();
    ASSERT_TRUE(mixer);
    ASSERT_TRUE(settle([&] { return !mixer->isLoading(); }));
    rail->tapTile("spatial");
    // A mixer released with deleteLater() would still be found as a child until this event is
    // delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(m_window->findChild<MixerTabBody *>()) << "the mixer is released when hidden";
    rail->tapTile("mixer");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *again = m_window->findChild<MixerTabBody *>();
    ASSERT_TRUE(again);
    // Loading is the proof of a new body. Comparing pointers would not do, since a new object may
    // get the old address. Nothing may settle before this check, or loading could already be over.
    EXPECT_TRUE(again->isLoading()) << "built again, and loads its speakers again";
    EXPECT_GE(again->loadCount(), 1);

    rail->tapTile("assistant");
    // The same pointer, the unfinished text and the scroll position together show that the
    // assistant was hidden and not rebuilt.
    EXPECT_EQ(m_window->findChild<QPlainTextEdit *>("chat"), chat);
    EXPECT_TRUE(chat->toPlainText().endsWith("half-typed"));
    EXPECT_EQ(chat->verticalScrollBar()->value(), 90);

    // "View changes" on: every panel and header action at 45 %, a tap only
    // shows the notice; the rail stays usable; off again restores in place.
    tabs->setPanelsEnabled(false);
    rail->tapTile("vantel");
    QCoreApplication::processEvents();
    // Without this the loop below would pass even if there were no gates at all.
    ASSERT_FALSE(tabs->gates().empty());
    for (LockedPanelGate *gate : tabs->gates()) {
        EXPECT_TRUE(gate->isLocked());
        EXPECT_DOUBLE_EQ(gate->childOpacity(), 0.45);
    }
    auto *body = m_window->findChild<VantelTabBody *>();
    ASSERT_TRUE(body);
    const double before = state().deepFloorAmount;
    // The panel body sits directly inside its gate, so a layer added between them would make this
    // cast fail.
    auto *gate = qobject_cast<LockedPanelGate *>(body->parentWidget());
    ASSERT_TRUE(gate);
    // The click goes to the catcher, the widget that receives taps while the gate is locked. It
    // must raise the notice once and leave the amount below as it was.
    QTest::mouseClick(gate->catcher(), Qt::LeftButton, {}, gate->catcher()->rect().center());
    EXPECT_EQ(toasts(), QStringList{"Turn off View changes to edit"});
    EXPECT_FALSE(body->panel()->knob(0)->isEnabled());
    EXPECT_EQ(state().deepFloorAmount, before);
    tabs->setPanelsEnabled(true);
    EXPECT_FALSE(gate->isLocked());
    EXPECT_TRUE(body->panel()->knob(0)->isEnabled());
    EXPECT_EQ(m_window->findChild<VantelTabBody *>(), body) << "not reopened";
}

// --- screenshots --------------------------------------------------------------------------------

TEST_F(TabBodiesTest, GrabsOfEachPanelInLightAndDark)
{
    // Writes pictures for viewing and compares them with nothing; the test fails only if one
    // cannot be saved. Each brightness gives six: four tabs, the collapsed rail and the locked
    // panel.
    openScripted();
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    for (ui::Brightness b : {ui::Brightness::light, ui::Brightness::dark}) {
        // Replaces the window from SetUp or from the previous round, so each brightness starts
        // with fresh tabs.
        makeWindow(b);
        BoolNotifier collapsed(false);
        EditorRightTabsConfig c{.panels = context()};
        c.panelCollapsed = &collapsed;
        c.footerBuilder = [](QWidget *, const QString &, const QString &prompt) {
            auto *label = new QWidget;
            label->setFixedHeight(40);
            label->setObjectName(prompt);
            return label;
        };
        auto *tabs = place(new EditorRightTabs(std::move(c)));
        tabs->setFixedHeight(880);
        const QString name = b == ui::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Tapping the open tile collapses the panel. The assistant is open at the start, so it
        // comes last here, and one more tap on it below leaves just the rail.
        for (const QString id : {"mixer", "vantel", "spatial", "assistant"}) {
            tabs->tabs()->tapTile(id);
            // A panel that is not built counts as ready. The result is not checked, so a panel
            // that never finishes loading is still grabbed.
            settle([&] {
                auto *m = m_window->findChild<MixerTabBody *>();
                auto *s = m_window->findChild<SpatialTabBody *>();
                return (!m || !m->isLoading()) && (!s || !s->isLoading());
            });
            m_timers.advance(1000ms);
            QCoreApplication::processEvents();
            // The mixer in light mode, for example, becomes tabs_mixer_light.png.
            const QString file = QStringLiteral("%1/tabs_%2_%3.png").arg(CORVANE_GRAB_DIR, id, name);
            EXPECT_TRUE(m_window->grab().save(file)) << file.toStdString();
        }
        tabs->tabs()->tapTile("assistant"); // collapse to the rail
        m_timers.advance(200ms);
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_window->grab().save(QStringLiteral("%1/tabs_collapsed_%2.png").arg(CORVANE_GRAB_DIR, name)));
        tabs->setPanelsEnabled(false);
        // The rail still answers while the panels are locked, so this tap opens the panel again
        // from the collapsed state, now dimmed.
        tabs->tabs()->tapTile("vantel");
        m_timers.advance(200ms);
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_window->grab().save(QStringLiteral("%1/tabs_locked_%2.png").arg(CORVANE_GRAB_DIR, name)));
    }
}

} // namespace
} // namespace corvane::testing
