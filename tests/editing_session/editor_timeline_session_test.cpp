// The editor view's timeline and the word-timing dialog over a real editing
// session and engine, the view configured as the editor page configures it:
// a background clip dragged on the timeline moves in the engine and the lane
// and the whole-mix waveform follow; a word re-timed in the dialog plays
// differently, is saved with the project and is there after reopening; the
// save sends its telemetry, and a failed save says so.

#include "app/bridge/vesk_editor_engine_handle.h"
#include "app/repositories/telemetry_repository.h"
#include "app/services/telemetry/telemetry_service.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/word_timing_flow.h"
#include "editing_fixture.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/editor/word_timing_strip.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "tools/engine_fixtures/fixtures.h"
#include "saved_files_fixture.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/session_playback.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

// Puts the editor view into a real window on top of the base fixture's engine session, with a
// toast scope around it and telemetry written to a test database. A test opens the recording,
// creates `flow` if it needs the word-timing dialog, then calls show(). From then on each session
// snapshot rebuilds the view's configuration. Timers run on the fake clock, so a test has to call
// settle() for them to fire.
class EditorTimelineSessionTest : public EditingSessionTest {
protected:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        // Reset here and again in TearDown, so that a toast from one test is not counted by the
        // next.
        ui::VeskToast::resetForTesting();
        world.setUp();
        window = std::make_unique<QWidget>();
        window->resize(1300, 800);
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        theme->attach(window.get());
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::ToastPresenterScope(host, {}, nullptr, ui::KitTime{m_clock, m_timers}));
        telemetry = std::make_unique<TelemetryService>(std::make_shared<TelemetryRepository>(*world.db),
                                                       [] { return std::optional<QString>(QStringLiteral("owner-1")); },
                                                       TelemetryService::IdSource{}, m_clock);
    }
    // The order matters. The flow refers to the session and the host, so it goes first; the window
    // takes the view with it, which is why `view` is only cleared. The session is closed by the
    // base after the widgets that listen to it are gone, and the database goes last because
    // telemetry was built on it.
    void TearDown() override
    {
        flow.reset();
        view = nullptr;
        window.reset();
        // Objects given to deleteLater would otherwise wait for an event loop, so they are
        // destroyed here while the session still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::VeskToast::resetForTesting();
        telemetry.reset();
        EditingSessionTest::TearDown();
        world.tearDown();
    }

    // The project files of the opening, for the reopening.
    ProjectFiles openKeepingFiles()
    {
        // The same steps as open(), which drops the imported files; a reopening needs them.
        auto [handle, imported] = runTask(VeskEditorService::importOrReloadRecording(importRequest("rec-1")));
        m_session->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        m_handle = handle;
        return projectFilesOf(imported);
    }

    // The configuration as the page builds it from the session's state.
    ui::EditorView config()
    {
        // Built afresh from the current state at every call, so the view never keeps values from
        // an older snapshot once setConfig has run.
        const TranscriptEditState &s = state();
        ui::EditorView c;
        c.editorHandle = VeskEditorEngineHandle::wrap(m_handle);
        c.editingSession = std::make_shared<EditingSessionLinkImpl>(*m_session);
        c.isEditorInitialized = true;
        c.title = QStringLiteral("Episode 12");
        c.currentCommitId = s.currentCommitId;
        c.totalDurationSeconds = s.totalDuration;
        // A sum serves as one revision: as long as the counters only grow, a step in any of them
        // changes it. With 4, 1, 2 and 0 it is 7, and a new mix makes it 8.
        c.timelineRevision = s.dataVersion + s.speakerLinksVersion + s.mixVersion + s.stemCoverageEpoch;
        c.strings = std::make_shared<ui::EditorStrings>();
        // `this` is used only before the coroutine first waits. A snapshot that arrives during the
        // move replaces the configuration, and this lambda with it, so nothing captured may be
        // read after the co_await.
        c.onBackgroundClipMove = [this](std::vector<ui::TimelineBackgroundClipMove> moves) -> QCoro::Task<bool> {
            std::vector<BackgroundClipMove> sent;
            for (const auto &m : moves)
                sent.push_back({m.clipId, m.timelineStartSeconds});
            auto moving = m_session->clips().repositionBackgroundClips(std::move(sent));
            co_return co_await std::move(moving);
        };
        c.getBackgroundClipGainDb = [this](QString id) { return m_session->clips().getBackgroundClipGainDb(id); };
        // Without a flow the hook stays unset. A test that wants the dialog therefore creates the
        // flow before show().
        if (flow)
            c.onOpenWordTiming = flow->opener();
        return c;
    }
    void show()
    {
        view = new ui::EditorViewState(config(), nullptr, ui::KitTime{m_clock, m_timers});
        // The host becomes the view's parent and owns it; `view` is a borrowed pointer.
        hostLayout->addWidget(view);
        // Like the page: every new snapshot makes a new configuration.
        m_session->listen(view, [this](const TranscriptEditState &) { view->setConfig(config()); });
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    // Each round fires the fake timers that are due and then handles Qt's events. Several rounds
    // are needed because either may queue work for the other. Nothing here advances the fake
    // clock.
    void settle(int rounds = 8)
    {
        for (int i = 0; i < rounds; ++i) {
            m_timers.runDue();
            QCoreApplication::processEvents();
        }
    }
    // The messages are read from the toast views themselves. The list is empty when there is no
    // presenter, and items shown by another kind of view are skipped.
    QStringList toasts() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const auto &item : presenter->items())
                if (auto *v = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                    out << v->config().message;
        return out;
    }
    // Sends the event straight to the widget and returns after it is handled. `buttons` is what is
    // held after the event, so a release passes none; a move names no button of its own, as Qt
    // does it.
    void sendMouse(QWidget *to, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(to, &e);
    }
    // A word whose start may move 50 ms earlier.
    FixWordTimingSnapshot adjustableWord()
    {
        for (const auto &w : words()) {
            const auto s = runTask(m_session->playback().loadFixWordTimingSnapshot(int(w.stateIndex)));
            // Asks for 60 ms of room so that a move of 50 ms stays clear of the limit: a word
            // starting at 1000 ms needs a minimum start of 940 or less, and the test moves it to
            // 950. A previous word is required too.
            if (s && s->timingAdjustable && s->minStartMs && *s->minStartMs <= s->startMs - 60 && s->prev)
                return *s;
        }
        // This marks the test as failed but does not stop it, so the caller goes on with an empty
        // snapshot.
        ADD_FAILURE() << "no word with a pause before it";
        return {};
    }

    SavedFilesWorld world;
    std::unique_ptr<TelemetryService> telemetry;
    std::unique_ptr<WordTimingFlow> flow;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    ui::EditorViewState *view = nullptr;
};

TEST_F(EditorTimelineSessionTest, DraggingABackgroundClipMovesItInTheEngineAndTheLaneAndMixFollow)
{
    open();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 2.0);
    // The clip is 2 s long and starts at 1 s, so it covers 1 s to 3 s and its middle is at 2 s,
    // where the drag takes hold.
    const std::string id = runTask(m_handle->importBackgroundMusicClip(bed.toStdString(), 1.0, std::nullopt));
    // The clip went straight into the engine, past the session, so the session has to read the
    // state again before the view is built from it.
    runTask(m_session->refreshEditorState(state().currentCommitId));
    show();
    ui::VideoTimeline *timeline = view->timeline();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->timelineLanes().backgroundMusicClips &&
                                             view->timelineLanes().backgroundMusicClips->size() == 1; },
                                5000));
    settle();
    // Kept to tell the engine's new list from the one shown before the drag.
    const auto lanesBefore = view->timelineLanes().backgroundMusicClips;
    // Opening the view has already read waveforms, so the reads after the drag are judged against
    // these counts rather than against zero.
    const int mixReadsBefore = count("getWaveformForTimelineRange");
    const int clipReadsBefore = count("getBackgroundMusicWaveformForClip");

    // Drag the clip's middle 2 s to the right.
    const double pps = timeline->config().pixelsPerSecond;
    const double y = timeline->laneStack().backgroundTop() + 14 + 10 * timeline->progress();
    // timeToContentX counts from the start of the content; taking off the scroll offset gives the
    // position within the widget.
    const QPointF from(timeline->timeToContentX(2.0) - timeline->scrollOffset(), y);
    const QPointF to = from + QPointF(2.0 * pps, 0);
    sendMouse(timeline, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Eight even steps of 0.25 s each, the last one exactly at `to`, so the timeline sees a drag
    // under way rather than a single jump.
    for (int i = 1; i <= 8; ++i)
        sendMouse(timeline, QEvent::MouseMove, from + (to - from) * (i / 8.0), Qt::LeftButton);
    sendMouse(timeline, QEvent::MouseButtonRelease, to, Qt::NoButton);

    // The engine has the clip at 3 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The start goes from 1 s to 3 s. The move reaches the engine asynchronously, so it is
            // polled, with 20 ms allowed either way.
            const auto clips = runTask(m_handle->getBackgroundMusicClips());
            return clips.size() == 1 && std::abs(clips[0].timelineStart - 3.0) < 0.02;
        },
        5000));
    // The lane shows the engine's new list, and both the clip's waveform and
    // the whole mix are read again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // qWaitFor handles Qt's events but not the fake timers, so each poll drives those
            // itself.
            settle(2);
            const auto &now = view->timelineLanes().backgroundMusicClips;
            // The list must be a new one, hold the clip at its new place, and have reached the
            // timeline's own configuration as well as the view's lanes.
            return now != lanesBefore && now && now->size() == 1 &&
                   std::abs(now->front().timelineStart - 3.0) < 0.02 &&
                   timeline->config().backgroundMusicClips == now;
        },
        5000));
    // The same clip was moved, not replaced by a new one.
    EXPECT_EQ(QString::fromStdString(id), timeline->config().backgroundMusicClips->front().clipId);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle(2);
            return count("getWaveformForTimelineRange") > mixReadsBefore &&
                   count("getBackgroundMusicWaveformForClip") > clipReadsBefore;
        },
        5000));
    // The timeline must also have left its moving state once the engine's answer is in.
    EXPECT_FALSE(timeline->isBackgroundClipMoving());
}

TEST_F(EditorTimelineSessionTest, AWordRetimedInTheDialogPlaysDifferentlyAndSurvivesSaveAndReopen)
{
    // The opening's files are kept because the reopening combines them with those the save
    // returns.
    const ProjectFiles files = openKeepingFiles();
    QList<bool> openReports;
    // `openReports` collects each change the flow reports, so the test can check that opening and
    // closing are reported once each and in that order.
    flow = std::make_unique<WordTimingFlow>(
        *m_session, WordTimingFlowDependencies{.host = host,
                                               .telemetry = telemetry.get(),
                                               .time = ui::KitTime{m_clock, m_timers},
                                               .strings = {},
                                               .onOpenChanged = [&](bool open) { openReports << open; }});
    show();
    const FixWordTimingSnapshot word = adjustableWord();
    const double startBefore = startOf(word.stateIndex);

    // The transcript's Adjust reaches the application's hook through the view.
    auto opening = view->delegate()->openFixWordTimingDialog(word.stateIndex);
    // The call returns a task that stays unfinished while the dialog is up, so the dialog is
    // waited for here and the task is completed further down, after the confirmation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->dialog() != nullptr; }, 5000));
    settle();
    ui::FixWordTimingDialogState *dialog = flow->dialog();
    EXPECT_TRUE(flow->isOpen());
    EXPECT_EQ(openReports, QList<bool>{true});
    EXPECT_EQ(dialog->config().word, word.text);
    // The keys come only after loading has ended, so that they act on a dialog that is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { settle(1); return !dialog->isLoading(); }, 5000));
    EXPECT_FALSE(dialog->waveformError());

    // Select the start handle and move it 50 ms earlier with the keys.
    dialog->setFocus();
    QTest::keyClick(dialog, Qt::Key_S, Qt::ControlModifier);
    // Each press moves the handle by 10 ms, so five make the 50 ms checked below.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(dialog, Qt::Key_Left);
    EXPECT_EQ(dialog->target().startMs, int(word.startMs) - 50);
    // The handle speaks as a slider with its value.
    auto *startHandle = dialog->findChild<QSlider *>(QStringLiteral("fix_word_timing.handle.target_start"));
    ASSERT_NE(startHandle, nullptr);
    EXPECT_EQ(startHandle->accessibleName(), "target start");
    EXPECT_EQ(startHandle->value(), int(word.startMs) - 50);

    // Save, and confirm over the dark barrier.
    dialog->confirmAndSave();
    settle();
    ui::ConfirmationModal *confirm = nullptr;
    // The predicate also stores what it finds, so `confirm` is set once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = window->findChild<ui::ConfirmationModal *>()) != nullptr; }, 3000));
    EXPECT_EQ(confirm->config().barrierColor, QColor::fromRgbF(0, 0, 0, 0.54f));
    ASSERT_FALSE(confirm->actionButtons().empty());
    // The last action is the one that confirms; calling its handler directly does without a click
    // on the screen.
    confirm->actionButtons().back()->config().onPressed();
    // Completes once the dialog is done. The results are read after this, when the change has been
    // applied.
    runTask(std::move(opening));
    EXPECT_FALSE(flow->isOpen());
    EXPECT_EQ(openReports, (QList<bool>{true, false}));

    // The word now starts 50 ms earlier in the source, so it plays from
    // 50 ms earlier on the timeline.
    const auto after = runTask(m_session->playback().loadFixWordTimingSnapshot(word.stateIndex));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->startMs, word.startMs - 50);
    // The end stays put, so the word has grown by 50 ms at its front.
    EXPECT_EQ(after->endMs, word.endMs);
    // The timeline start is in seconds: 50 ms earlier is 0.05 less, with 2 ms allowed for
    // rounding.
    EXPECT_NEAR(startOf(word.stateIndex), startBefore - 0.05, 0.002);

    // The telemetry row for the re-timing.
    const auto rows = world.all(QStringLiteral("SELECT type, payload FROM telemetry"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("type").toString(), "word_timing_recalibration");
    const QString payload = rows[0].value("payload").toString();
    EXPECT_TRUE(payload.contains(QStringLiteral("\"orig\":{\"startMs\":%1,\"endMs\":%2}").arg(word.startMs).arg(word.endMs)))
        << payload.toStdString();
    EXPECT_TRUE(payload.contains(QStringLiteral("\"after\":{\"startMs\":%1").arg(word.startMs - 50)));
    // The 50 ms came out of the silence before the word, which is why the test needs a word with a
    // pause in front.
    EXPECT_TRUE(payload.contains(QStringLiteral("\"leftOutcome\":\"silenceResized\""))) << payload.toStdString();

    // Saved with the project and there after reopening it.
    const auto saved = runTask(VeskEditorService::saveProjectForRecording(QStringLiteral("rec-1")));
    ASSERT_TRUE(saved);
    const ProjectFiles reopenFiles = projectFilesOf(*saved, files);
    // The view gives up its engine handle before the session is closed and the shared handle
    // disposed, so it is not left holding an engine that is gone.
    view->setConfig([this] {
        ui::EditorView c = config();
        c.editorHandle = nullptr;
        return c;
    }());
    // TearDown skips closing a session that is already closed, so doing it here does not close it
    // twice.
    runTask(m_session->closeAndWait());
    runTask(VeskEditorService::disposeSharedHandle());
    const auto reopened = runTask(VeskEditorService::loadOrReloadProject(loadRequest("rec-1", reopenFiles, true)));
    // A new session on the reloaded project has nothing of the first one's state, so the times
    // read below can only come from what was saved.
    auto second = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"),
                                                        EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher, {}});
    second->setEngineHandle(reopened);
    runTask(second->refreshEditorState());
    const auto again = runTask(second->playback().loadFixWordTimingSnapshot(word.stateIndex));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->startMs, word.startMs - 50);
    EXPECT_EQ(again->endMs, word.endMs);
    // The fixture closes only its own session, so this one is closed by hand.
    runTask(second->closeAndWait());
}

TEST_F(EditorTimelineSessionTest, AFailedWordTimingSaveSaysSoAndAGainChangeSendsItsOwnEvent)
{
    open();
    show();
    const FixWordTimingSnapshot word = adjustableWord();

    // A gain change: applied and reported as a volume adjustment.
    ui::FixWordTimingResult gain{int(word.startMs), int(word.endMs), false, -3.5, true};
    // The times are the word's own and only the second flag is set, so the gain of -3.5 dB is all
    // there is to apply.
    const WordTimingApplyOutcome done = runTask(WordTimingFlow::apply(m_session.get(), telemetry.get(), host, gain, word,
                                                                      word.stateIndex));
    EXPECT_TRUE(done.saved);
    EXPECT_EQ(done.stateIndex, word.stateIndex);
    const auto rows = world.all(QStringLiteral("SELECT type FROM telemetry"));
    // One event and no more: a gain change must not be reported as a re-timing too.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("type").toString(), "word_volume_adjustment");

    // A session with no engine session cannot re-time: the user is told,
    // and the caller learns that nothing was saved.
    TranscriptEditCubit detached(QStringLiteral("rec-2"), EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher, {}});
    // The reverse of the gain case: the start moves 20 ms earlier, the gain is the word's own and
    // the flags are swapped.
    ui::FixWordTimingResult timing{int(word.startMs) - 20, int(word.endMs), true, word.gainDb, false};
    const WordTimingApplyOutcome failed =
        runTask(WordTimingFlow::apply(&detached, telemetry.get(), host, timing, word, word.stateIndex));
    EXPECT_FALSE(failed.saved);
    settle();
    EXPECT_EQ(toasts(), QStringList{"Couldn't save word timing"});
    // The count is still the 1 left by the gain change, so the failed save sent no event.
    EXPECT_EQ(world.all(QStringLiteral("SELECT type FROM telemetry")).size(), 1);
    runTask(detached.closeAndWait());
}

TEST_F(EditorTimelineSessionTest, AStepAfterAFailedApplyStaysOnTheWordAndSaysSo)
{
    open();
    flow = std::make_unique<WordTimingFlow>(
        *m_session, WordTimingFlowDependencies{.host = host,
                                               .telemetry = telemetry.get(),
                                               .time = ui::KitTime{m_clock, m_timers},
                                               .strings = {},
                                               .onOpenChanged = {}});
    show();
    const FixWordTimingSnapshot word = adjustableWord();
    // The step below goes forward, so there has to be a word after this one.
    ASSERT_TRUE(word.nextStateIndex);
    // The dialog is opened through the flow itself; the path through the view is covered by the
    // test before last.
    auto opening = flow->open(word.stateIndex);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->dialog() != nullptr; }, 5000));
    ui::FixWordTimingDialogState *dialog = flow->dialog();
    // 30 ms lies within the 60 ms of room that adjustableWord requires, so the value is kept as
    // set.
    dialog->setHandle(ui::WordTimingHandle::targetStart, int(word.startMs) - 30);

    // The engine session goes away: applying before the step cannot land.
    m_session->setEngineHandle(nullptr);
    // There is a change not yet applied, so the step first asks whether to apply it.
    dialog->stepWord(true);
    settle();
    ui::ConfirmationModal *ask = nullptr;
    // Two different questions come up in this test and the first modal may still exist when the
    // second is shown, so a modal is picked by its title and has to be visible.
    const auto modalTitled = [&](const QString &title) -> ui::ConfirmationModal * {
        for (auto *m : window->findChildren<ui::ConfirmationModal *>())
            if (m->isVisible() && m->config().title == title)
                return m;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return (ask = modalTitled("Apply changes?")) != nullptr; }, 3000));
    ask->actionButtons().back()->config().onPressed(); // Apply
    // A failed step has to end as well; if it stayed under way, this wait would run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { settle(1); return !dialog->isStepping(); }, 3000));
    settle();
    // Neither the flow nor the dialog may have moved on to the next word, or the change would be
    // lost or land on the wrong one.
    EXPECT_EQ(flow->currentStateIndex(), word.stateIndex);
    EXPECT_EQ(dialog->config().word, word.text);
    EXPECT_EQ(dialog->target().startMs, int(word.startMs) - 30); // the change is still there to retry
    EXPECT_EQ(toasts(), QStringList{"Couldn't save word timing"});
    // Nothing was applied, so no event may have been recorded.
    EXPECT_TRUE(world.all(QStringLiteral("SELECT type FROM telemetry")).isEmpty());

    // Closing without saving drops the change.
    dialog->attemptDismiss();
    settle();
    // The change is still unsaved after the failed step, so dismissing the dialog asks before it
    // closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (ask = modalTitled("Save changes?")) != nullptr; }, 3000));
    ask->actionButtons().front()->config().onPressed(); // Cancel
    // The task from open() ends on this path too, although nothing was saved.
    runTask(std::move(opening));
    EXPECT_FALSE(flow->isOpen());
}

} // namespace
} // namespace corvane::testing
