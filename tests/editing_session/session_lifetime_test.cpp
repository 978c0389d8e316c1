// A session destroyed while one of its operations waits on the engine: the
// operation resumes when the engine answers and touches nothing of the
// session (under the address sanitizer a touch fails the test).
#include "editing_fixture.h"

#include "app/state/recording/actions/editor_action_runner.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_corrections.h"

#include <QPointer>

#include <functional>

namespace corvane::testing {
namespace {

class SessionLifetimeTest : public EditingSessionTest {
protected:
    std::unique_ptr<TranscriptEditCubit> openSession()
    {
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &m_flusher;
        auto session = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"), std::move(env));
        session->setEngineHandle(m_handle);
        runTask(session->refreshEditorState(activeCommit()));
        return session;
    }
    std::optional<qint64> activeCommit()
    {
        const auto active = runTask(m_handle->getActiveCommitId());
        return active ? std::optional<qint64>(qint64(*active)) : std::nullopt;
    }
};

TEST_F(SessionLifetimeTest, EveryOperationResumedAfterItsSessionWasDestroyedTouchesNothing)
{
    open();
    using Start = std::function<QCoro::Task<void>(TranscriptEditCubit &, qint64 id)>;
    struct Case {
        const char *name;
        // Prepares the engine; answers the id the operation works on.
        std::function<qint64()> arrange;
        Start start;
    };
    const auto active = [this] { return activeCommit().value_or(0); };
    const auto staged = [this] { return qint64(*runTask(m_handle->deleteRange(2, 2))); };
    const auto committedEdit = [this] {
        runTask(m_handle->deleteRangeAndCommit(3, 3, quint64(activeCommit().value_or(0))));
        return qint64(0);
    };
    const auto another = [this] { return qint64(runTask(m_handle->commit(std::optional<std::string>("Another")))); };
    // Makes another composition active; answers the one active before.
    const auto anotherAfter = [this, another] {
        const qint64 before = activeCommit().value_or(0);
        another();
        return before;
    };
    const QList<Case> cases = {
        {"a jump to a word", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.playback().goToStateIndex(3); }},
        {"a seek", active, [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.playback().seekToTime(1.0); }},
        {"stopping playback", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.playback().stopPlayback(); }},
        {"a word's gain", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.playback().setUnitGainDb(2, 1.5); }},
        {"a refresh", active, [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.emitRefreshedState(); }},
        {"creating a composition", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.compositions().createCommit("Cut"); }},
        {"duplicating a composition", active,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> {
             co_await s.compositions().duplicateCommit(id, "Copy", true);
         }},
        {"renaming a composition", active,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> {
             co_await s.compositions().renameCommit(id, "Renamed");
         }},
        {"deleting a composition", another,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> { co_await s.compositions().deleteCommit(id); }},
        {"accepting a group", staged,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> { co_await s.acceptGroup(quint64(id)); }},
        {"discarding a group", staged,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> { co_await s.discardGroup(quint64(id)); }},
        {"applying every pending edit", staged,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.acceptPendingEdits(); }},
        {"discarding every pending edit", staged,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.rejectPendingEdits(); }},
        {"an undo", committedEdit, [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.undoLastEdit(); }},
        {"playing a composition", active,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> { co_await s.compositions().playComposition(id); }},
        {"switching to a composition", anotherAfter,
         [](TranscriptEditCubit &s, qint64 id) -> QCoro::Task<void> { co_await s.compositions().restoreCommit(id); }},
        // The source's treatments and the work after the detectors.
        {"a dereverb render", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> {
             co_await s.sourceEffects().setDereverbLevel(DereverbLevel::light);
         }},
        {"a plosive repair render", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> {
             co_await s.sourceEffects().setPlosiveRepairEnabled(true);
         }},
        {"a word volume correction", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> {
             co_await s.sourceEffects().setWordVolumeCorrectionEnabled(true);
         }},
        {"auto level", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.sourceEffects().setAutoLevelEnabled(true); }},
        {"the detector step", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> {
             co_await s.healing().runDetectorStep(s.editorHandle(), s.initGeneration());
         }},
        {"the music separation on open", active,
         [](TranscriptEditCubit &s, qint64) -> QCoro::Task<void> { co_await s.healing().maybeAuthorSeparationOnOpen(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = c.arrange();
        auto session = openSession();
        auto running = c.start(*session, id);
        ASSERT_FALSE(running.isReady()) << "the operation did not wait on the engine";
        session.reset();
        // The engine answers; the operation resumes and ends.
        ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
        try {
            runTask(std::move(running));
        } catch (const std::exception &) {
            // An engine failure after the session went is the operation's own business.
        }
        runTask(m_handle->stopAudio());
        // Staged groups left by a case do not reach the next one.
        for (const auto &g : runTask(m_handle->getPendingGroups()))
            runTask(m_handle->rejectGroup(g.groupId));
    }
}

// Every kind of action run through the session's runner, its session closed
// (handed to closeAndRelease, as the details screen does) or destroyed while
// the action waits on the engine: when the engine answers the action stops
// without touching the session, and a released session outlives its actions.
TEST_F(SessionLifetimeTest, AnActionWhoseSessionClosesOrGoesWhileItWaitsTouchesNothing)
{
    open();
    struct Case {
        const char *name;
        QString action;
        // Prepares the engine; answers the arguments.
        std::function<std::any()> arrange;
    };
    const auto active = [this] { return activeCommit().value_or(0); };
    const auto another = [this] { return qint64(runTask(m_handle->commit(std::optional<std::string>("Another")))); };
    const auto stagedGroup = [this] { return quint64(*runTask(m_handle->deleteRange(2, 2))); };
    const auto none = [] { return std::any(); };
    const QList<Case> cases = {
        {"deleting words", QStringLiteral("editor.delete_range"),
         [] { return std::any(DeleteRangeArgs{{3, 4}, qint64(2)}); }},
        {"inserting a pause", QStringLiteral("editor.insert_silence"), [] { return std::any(SilenceEditArgs{3, 500}); }},
        {"resizing a pause", QStringLiteral("editor.resize_silence"),
         [this, active] {
             runTask(m_handle->insertSilenceAndCommit(3, 500, quint64(active())));
             qint64 pause = 0;
             for (const auto &g : runTask(m_handle->getSpeakerGroups()))
                 for (const auto &w : g.words)
                     if (w.isSilence && !pause)
                         pause = qint64(w.stateIndex);
             return std::any(SilenceEditArgs{pause, 800});
         }},
        {"listing compositions", QStringLiteral("list_compositions"), none},
        {"switching composition", QStringLiteral("switch_composition"),
         [active, another] {
             const qint64 before = active();
             another();
             return std::any(quint64(before));
         }},
        {"creating a composition", QStringLiteral("create_composition"), [] { return std::any(QStringLiteral("Cut")); }},
        {"deleting a composition", QStringLiteral("delete_composition"),
         [another] { return std::any(quint64(another())); }},
        {"duplicating a composition", QStringLiteral("duplicate_composition"),
         [] { return std::any(QStringLiteral("Copy")); }},
        {"renaming a composition", QStringLiteral("rename_composition"),
         [another] {
             another();
             return std::any(QStringLiteral("Renamed"));
         }},
        {"applying every pending edit", QStringLiteral("accept_pending"),
         [stagedGroup] {
             stagedGroup();
             return std::any();
         }},
        {"discarding a pending group", QStringLiteral("reject_pending"),
         [stagedGroup] { return std::any(stagedGroup()); }},
        {"an undo", QStringLiteral("undo"),
         [this, active] {
             runTask(m_handle->deleteRangeAndCommit(3, 3, quint64(active())));
             return std::any();
         }},
        {"a redo", QStringLiteral("redo"),
         [this, active] {
             runTask(m_handle->deleteRangeAndCommit(3, 3, quint64(active())));
             runTask(m_handle->undo());
             return std::any();
         }},
    };
    for (const bool destroyed : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (destroyed ? " (destroyed)" : " (closed)"));
            const std::any args = c.arrange();
            auto session = openSession();
            QPointer<TranscriptEditCubit> watched(session.get());
            auto running = session->runRegisteredAction(c.action, args);
            ASSERT_FALSE(running.isReady()) << "the action did not wait on the engine";
            if (destroyed) {
                session.reset();
            } else {
                TranscriptEditCubit::closeAndRelease(std::move(session));
                // The released session is deleted only after its action has ended.
                ASSERT_TRUE(waitUntil([&] { return running.isReady() || !watched; }));
                EXPECT_TRUE(running.isReady()) << "the session was deleted while its action ran";
            }
            ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
            std::optional<ActionOutcome> outcome;
            try {
                outcome = runTask(std::move(running));
            } catch (const std::exception &) {
                // An engine failure after the session went is the action's own business.
            }
            ASSERT_TRUE(waitUntil([&] { return !watched; }));
            runTask(m_handle->stopAudio());
            for (const auto &g : runTask(m_handle->getPendingGroups()))
                runTask(m_handle->rejectGroup(g.groupId));
        }
    }
}

// Work the user started whose session begins to close while it waits on the
// engine: the answer comes while the session is still closing (the
// teardown's own engine calls queue behind it), and the work then leaves the
// state and the save alone; only the teardown and its last save go on.
TEST_F(SessionLifetimeTest, WorkResumedWhileItsSessionClosesLeavesTheStateAndTheSaveAlone)
{
    open();
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(TranscriptEditCubit &)> start;
    };
    const QList<Case> cases = {
        {"the master gain", [](TranscriptEditCubit &s) -> QCoro::Task<void> { co_await s.mix().setMasterGain(3.0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The engine runs the teardown's calls on other workers beside the
        // work's: on a busy machine the teardown can end first, and that try
        // shows nothing of what is tested here, so it is made again.
        std::unique_ptr<TranscriptEditCubit> session;
        TranscriptEditState before;
        std::optional<QCoro::Task<void>> running;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (session)
                runTask(session->closeAndWait());
            session = openSession();
            before = session->state();
            running.emplace(c.start(*session));
            ASSERT_FALSE(running->isReady()) << "the work did not wait on the engine";
            session->close();
            ASSERT_TRUE(waitUntil([&] { return running->isReady(); }));
            if (!session->isClosed())
                break;
            try {
                runTask(std::move(*running));
            } catch (const std::exception &) {
            }
        }
        ASSERT_FALSE(session->isClosed()) << "the work resumed only after the teardown, every time";
        try {
            runTask(std::move(*running));
        } catch (const std::exception &) {
            // An engine failure during the close is the work's own business.
        }
        EXPECT_EQ(session->state().mixVersion, before.mixVersion);
        EXPECT_EQ(session->state().dataVersion, before.dataVersion);
        EXPECT_TRUE(session->state() == before);
        EXPECT_FALSE(session->unsavedChanges());
        runTask(session->closeAndWait());
    }
}

TEST_F(SessionLifetimeTest, ACorrectionWhoseSessionGoesWhileItAsksForStemsTouchesNothing)
{
    open();
    auto session = openSession();
    auto running = session->corrections().replaceAtIndices({3}, QStringLiteral("brave"), true);
    ASSERT_TRUE(waitUntil([&] { return count("requestStemWindows") > 0 || running.isReady(); }));
    EXPECT_EQ(count("requestStemWindows"), 1) << "the correction did not ask for stems";
    session.reset();
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    try {
        runTask(std::move(running));
    } catch (const std::exception &) {
        // An engine failure after the session went is the correction's own business.
    }
}

TEST_F(SessionLifetimeTest, ASessionDestroyedDuringItsTeardownStopsThereAndItsWaitersAreTold)
{
    open();
    auto session = openSession();
    auto closing = session->closeAndWait(); // waits on the engine's pause
    ASSERT_FALSE(closing.isReady());
    session.reset();
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); }));
    runTask(std::move(closing));
    // The engine session stays usable for the next one.
    EXPECT_TRUE(runTask(m_handle->getActiveCommitId()).has_value());
}

} // namespace
} // namespace corvane::testing
