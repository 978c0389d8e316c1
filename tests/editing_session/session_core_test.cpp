/*
 * Drives an editing session through busy marks, registered actions, engine refreshes, the edit
 * guard and closing, and checks the snapshots, toasts and engine calls that come out. Busy timing
 * runs on m_timers, so a test moves the clock itself and can stop one millisecond short of a
 * limit. Actions with a chosen length or failure enter through factories set on the static
 * registry, which outlives a test and has to be cleaned up after it. Engine tests first import a
 * recording and hand its handle to the session. They may then edit through the handle directly,
 * and the session learns of such an edit at its next refresh.
 */
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "corvane/async.h"
#include "editing_fixture.h"

#include <stdexcept>

namespace corvane::testing {
namespace {

// An action of a registry row whose body waits `ms` of fake time, then
// answers `outcome` or fails.
class TimedAction final : public EditorAction {
public:
    // The spec is looked up by m_name, not by the moved-from parameter, so m_name has to stay
    // declared before m_spec. The lookup result is dereferenced at once, so the name must be one
    // the registry has a row for.
    TimedAction(QString name, TimerFactory &timers, int ms, bool fail)
        : m_name(std::move(name)), m_spec(EditorActionRegistry::registrationFor(m_name)->spec), m_timers(timers),
          m_ms(ms), m_fail(fail)
    {
    }
    QString name() const override { return m_name; }
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> run(ActionContext &, std::any) override
    {
        // With 0 ms the body never suspends, so such an action finishes or fails without the test
        // advancing any timer.
        if (m_ms > 0)
            co_await delay(m_timers, std::chrono::milliseconds(m_ms));
        // Thrown inside the coroutine, so it travels in the task and reaches whoever awaits the
        // run. The session is expected to turn it into a failed outcome with this text as its
        // message.
        if (m_fail)
            throw std::runtime_error("engine went away");
        co_return ActionOutcome::committed(QStringLiteral("done"), {}, {QStringLiteral("1")});
    }

private:
    QString m_name;
    EditorActionSpec m_spec;
    // Held by reference: the timers have to outlive the action.
    TimerFactory &m_timers;
    int m_ms;
    bool m_fail;
};

class SessionCoreTest : public EditingSessionTest {
protected:
    void TearDown() override
    {
        // An empty factory takes the override away. The overrides for these names capture the
        // fixture's `this`, so one left in the registry would point at a destroyed test. A test
        // that overrides another name has to add it here or reset it itself.
        for (const char *name : {"set_master_gain", "delete_fillers", "delete_profanity"})
            EditorActionRegistry::setFactoryForTesting(name, {});
        EditingSessionTest::TearDown();
    }

    // Gives the session its handle without refreshing it, so the session's state still shows
    // nothing of the recording until refreshEditorState runs. The handle is also returned for
    // edits that bypass the session.
    engine::VeskEditorHandlePtr openRecording()
    {
        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(importRequest("rec-1")));
        m_session->setEngineHandle(handle);
        return handle;
    }

    bool overlayEverShown() const
    {
        // Looks through the recorded snapshots rather than the current state, so an overlay that
        // appeared and went away again is found too.
        return std::any_of(m_snapshots.begin(), m_snapshots.end(), [](const auto &s) { return s.showBusyOverlay; });
    }
};

TEST_F(SessionCoreTest, BusyShorterThanThreeHundredMillisecondsShowsNoOverlay)
{
    m_session->setBusy(true, BusyReason::pasting);
    m_timers.advance(std::chrono::milliseconds(299));
    m_session->setBusy(false);
    // Carries the clock past the 300 ms mark, from 299 to 799, so an overlay timer that outlived
    // setBusy(false) would show up in the snapshots.
    m_timers.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(overlayEverShown());
    EXPECT_FALSE(m_session->state().isBusy);

    // Same reason twice emits once; a new reason emits again without restarting the 300 ms.
    m_snapshots.clear();
    m_session->setBusy(true, BusyReason::pasting);
    m_session->setBusy(true, BusyReason::pasting);
    EXPECT_EQ(m_snapshots.size(), 1);
    m_timers.advance(std::chrono::milliseconds(200));
    m_session->setBusy(true, BusyReason::applyingCorrection);
    EXPECT_EQ(m_snapshots.size(), 2);
    // 200 + 100 ms makes 300 since the first setBusy. Had the new reason at 200 restarted the
    // wait, the overlay would be due only at 500 and the next check would fail.
    m_timers.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_session->state().showBusyOverlay);
    EXPECT_EQ(m_session->state().busyReason, BusyReason::applyingCorrection);
    m_session->clearBusy();
    EXPECT_FALSE(m_session->state().isBusy || m_session->state().showBusyOverlay || m_session->state().busyReason);
}

TEST_F(SessionCoreTest, BusyMarksAreCountedPerReason)
{
    // A name that is no busy reason is dropped without even a snapshot.
    m_session->markBusyByName("nonsense");
    EXPECT_TRUE(m_snapshots.isEmpty());
    m_session->markBusyByName("removingFillerWords");
    m_session->markBusyByName("removingProfanity");
    // Releasing the later mark brings the reason back to the one still held, and the session goes
    // idle only when that is released as well.
    m_session->releaseBusyByName("removingProfanity");
    EXPECT_TRUE(m_session->state().isBusy);
    EXPECT_EQ(m_session->state().busyReason, BusyReason::removingFillerWords);
    m_session->releaseBusyByName("removingFillerWords");
    EXPECT_FALSE(m_session->state().isBusy);

    // Two overlapping debounced runs: the first one ending keeps the second's mark.
    EditorActionRegistry::setFactoryForTesting("delete_fillers", [this](EditorActionHost &) {
        return std::make_unique<TimedAction>("delete_fillers", m_timers, 1000, false);
    });
    EditorActionRegistry::setFactoryForTesting("delete_profanity", [this](EditorActionHost &) {
        return std::make_unique<TimedAction>("delete_profanity", m_timers, 2000, false);
    });
    // Both runs are started before the clock moves, so they share time zero: fillers end at 1000
    // ms and profanity at 2000. Their busy marks appear at 300 ms, hence the checks at 299 and
    // 300.
    auto fillers = m_session->runRegisteredAction("delete_fillers");
    auto profanity = m_session->runRegisteredAction("delete_profanity");
    m_timers.advance(std::chrono::milliseconds(299));
    EXPECT_FALSE(m_session->state().isBusy);
    m_timers.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(m_session->state().isBusy);
    // 300 + 700 reaches 1000 ms, where only the filler run is finished. Its release must leave the
    // profanity mark, which now supplies the reason, until the clock gets to 2000.
    m_timers.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(runTask(std::move(fillers))->kind, ActionOutcomeKind::applied);
    EXPECT_TRUE(m_session->state().isBusy);
    EXPECT_EQ(m_session->state().busyReason, BusyReason::removingProfanity);
    m_timers.advance(std::chrono::milliseconds(1000));
    runTask(std::move(profanity));
    EXPECT_FALSE(m_session->state().isBusy);
}

TEST_F(SessionCoreTest, AFailingActionGivesAFailedOutcomeAndTheEditToast)
{
    // nullopt means that no action ran, which callers can tell from an outcome of kind failed.
    EXPECT_EQ(runTask(m_session->runRegisteredAction("no_such_action")), std::nullopt);
    // A row whose action cannot be built over this host runs nothing.
    EditorActionRegistry::setFactoryForTesting("set_vantel", [](EditorActionHost &) { return nullptr; });
    EXPECT_EQ(runTask(m_session->runRegisteredAction("set_vantel")), std::nullopt);
    // TearDown does not cover this name, so the override is removed here.
    EditorActionRegistry::setFactoryForTesting("set_vantel", {});

    EditorActionRegistry::setFactoryForTesting("set_master_gain", [this](EditorActionHost &) {
        return std::make_unique<TimedAction>("set_master_gain", m_timers, 0, true);
    });
    const auto outcome = runTask(m_session->runRegisteredAction("set_master_gain", 3.0));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ActionOutcomeKind::failed);
    EXPECT_EQ(outcome->message, QStringLiteral("engine went away"));
    // Comparing the whole list also shows that the two runs above, which had no action to run,
    // raised no toast.
    EXPECT_EQ(m_toasts, (QList<EditorToast>{{"Couldn't complete that edit", EditorToastKind::error,
                                              std::chrono::seconds(3)}}));
}

TEST_F(SessionCoreTest, RefreshReadsTheEngineIntoOneSnapshot)
{
    runTask(m_session->refreshEditorState()); // no handle: nothing
    EXPECT_TRUE(m_snapshots.isEmpty());

    const auto handle = openRecording();
    runTask(m_session->refreshEditorState());
    const TranscriptEditState first = m_session->state();
    EXPECT_EQ(first.dataVersion, 1);
    EXPECT_EQ(first.currentCommitId, 0);
    ASSERT_EQ(first.compositions.size(), 1);
    EXPECT_TRUE(first.compositions.front().isRaw);
    EXPECT_NEAR(*first.totalDuration, 12.0, 0.05);
    EXPECT_FALSE(first.hasPendingEdits);
    runTask(m_session->refreshEditorState());
    // The version goes up with each refresh, even though nothing changed in the engine between
    // these two.
    EXPECT_EQ(m_session->state().dataVersion, 2);

    // An edit forks a composition; a refresh with an id the engine does not
    // list moves to the last listed one and resets the per-composition flags.
    const auto [duration, created] = runTask(handle->deleteRangeAndCommit(2, 4, 0));
    ASSERT_TRUE(created);
    // The flags get values a fresh state would not have, so that the checks below can see them
    // being reset by the move to another composition.
    TranscriptEditChanges c;
    c.breathError = std::optional<QString>(QStringLiteral("old"));
    c.breathScanFailed = true;
    c.lastSeparationFoundNoMusic = true;
    m_session->emitSnapshot(m_session->state().copyWith(c));
    // The engine lists the original and the fork, and not 999, so the session lands on the fork,
    // the last of the two.
    runTask(m_session->refreshEditorState(999));
    const TranscriptEditState moved = m_session->state();
    EXPECT_EQ(moved.currentCommitId, qint64(*created));
    EXPECT_EQ(moved.compositions.size(), 2);
    EXPECT_NEAR(*moved.totalDuration, duration, 1e-9);
    EXPECT_FALSE(moved.undoList.isEmpty());
    EXPECT_EQ(moved.breathError, std::nullopt);
    EXPECT_FALSE(moved.breathScanFailed);
    EXPECT_FALSE(moved.lastSeparationFoundNoMusic);
}

TEST_F(SessionCoreTest, EditGuardRefusesWhileAudioAnalysisRuns)
{
    EXPECT_TRUE(runTask(m_session->guardEditMutation("delete")));
    TranscriptEditChanges c;
    c.isAnalyzingAudio = true;
    // The analysis flag is put into the state by hand. The guard needs nothing else to refuse, and
    // no recording is open here.
    m_session->emitSnapshot(m_session->state().copyWith(c));
    EXPECT_FALSE(runTask(m_session->guardEditMutation("delete")));
    EXPECT_TRUE(m_debug.contains(QStringLiteral("Blocked \"delete\" — audio analysis running")));
}

TEST_F(SessionCoreTest, CloseRunsOnceInOrderAndKeepsTheEngineSessionLoaded)
{
    const auto handle = openRecording();
    runTask(handle->deleteRangeAndCommit(2, 4, 0)); // unsaved edits
    EXPECT_EQ(m_flusher.size(), 1);
    // Forgets the calls made by opening and editing, so that first() and the counts below see the
    // close alone.
    m_calls->clear();
    m_session->close();
    // The repeated close() and closeAndWait() calls must all join one shutdown. The counts of 1
    // for saveProject and pauseAudio below depend on it.
    m_session->close();
    EXPECT_TRUE(m_session->isClosing());
    runTask(m_session->closeAndWait());
    runTask(m_session->closeAndWait());
    // The terminal save went to the engine lock first; the edits were saved.
    EXPECT_EQ(m_calls->first(), QStringLiteral("hasUnsavedProjectChanges"));
    EXPECT_EQ(m_calls->count("saveProject"), 1);
    EXPECT_EQ(m_calls->count("pauseAudio"), 1);
    EXPECT_LT(m_calls->indexOf("pauseAudio"), m_calls->indexOf("stopStemWorkerAndClose"));
    EXPECT_TRUE(m_session->isClosed());
    EXPECT_TRUE(m_session->isClosed());
    EXPECT_FALSE(m_session->editorHandle());
    EXPECT_EQ(m_flusher.size(), 0);
    EXPECT_TRUE(VeskEditorService::sharedHandle()); // never disposed by a session
    EXPECT_EQ(m_session->initGeneration(), 1);
    // Later emits are ignored.
    m_session->setBusy(true, BusyReason::pasting);
    EXPECT_FALSE(m_session->state().isBusy);
}

TEST_F(SessionCoreTest, AfterAbandoningChangesCloseSubmitsNoTerminalSave)
{
    const auto handle = openRecording();
    runTask(handle->deleteRangeAndCommit(2, 4, 0));
    // Has to come before the close, which would otherwise ask the engine for unsaved changes and
    // save them, as the test above shows.
    m_session->abandonUnsavedChanges();
    m_calls->clear();
    runTask(m_session->closeAndWait());
    EXPECT_FALSE(m_calls->contains("hasUnsavedProjectChanges"));
    EXPECT_FALSE(m_calls->contains("saveProject"));
    // The engine may now move on without those edits.
    runTask(VeskEditorService::importOrReloadRecording(importRequest("rec-2")));
    EXPECT_EQ(VeskEditorService::loadedRecordingId(), QStringLiteral("rec-2"));
}

TEST_F(SessionCoreTest, ConstructionCapturesTheSavedFilesGenerations)
{
    EXPECT_TRUE(m_session->loadGeneration().isCurrentFor("rec-1"));
    EXPECT_TRUE(m_session->persistenceGeneration().isCurrentFor("rec-1"));
    // Clearing the recording's pending files moves its generation on. The session still holds the
    // value from its construction, which is how work begun earlier is recognised as out of date.
    runTask(EditorSavedFilesWriter::clearPendingForRecording("rec-1"));
    EXPECT_FALSE(m_session->loadGeneration().isCurrentFor("rec-1"));
}

} // namespace
} // namespace corvane::testing
