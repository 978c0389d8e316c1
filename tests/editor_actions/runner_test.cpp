/*
 * Drives the runner that wraps every editor action, using scripted action bodies, a fake host and
 * a fake clock. The runner takes an action with its policy, marks the host busy, may open a
 * compound undo scope, awaits the body, accepts staged groups when the policy says commit, and
 * turns an exception into a failed outcome with a toast. Time moves only through timers.advance,
 * so a test starts a run, advances the clock and then collects the result. Tests of committing and
 * compound scopes use a real engine handle, which needs the runtime started once by the suite.
 */
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/state/recording/actions/editor_action_runner.h"
#include "corvane/async.h"
#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace corvane::testing {
namespace {

namespace fx = corvane::engine::fixtures;

// Writes each busy call down as text, in order, so a test can compare the whole sequence. The
// handle is null until a test sets one, which the runner sees as an editor that is not ready.
class FakeHost final : public EditorActionHost {
public:
    bool isClosing() const override { return false; }
    engine::VeskEditorHandlePtr editorHandle() const override { return handle; }
    std::optional<qint64> currentCommitId() const override { return commitId; }
    void markBusyByName(const QString &name) override { busy << "mark:" + name; }
    void releaseBusyByName(const QString &name) override { busy << "release:" + name; }
    void clearBusy() override { busy << "clear"; }

    engine::VeskEditorHandlePtr handle;
    std::optional<qint64> commitId;
    QStringList busy;
};

class RecordingSink final : public EditorActionToastSink {
public:
    void showError(const QString &message) override { shown << message; }
    QStringList shown;
};

// An action with a given policy whose body waits, then answers or fails.
class ScriptedAction final : public EditorAction {
public:
    // Keeps a reference to the timers, so they must outlive the action. ms is how long the body
    // waits on the fake clock before it answers.
    ScriptedAction(EditorActionSpec spec, TimerFactory &timers, int ms, std::function<ActionOutcome()> body)
        : m_spec(std::move(spec)), m_timers(timers), m_ms(ms), m_body(std::move(body))
    {
    }
    QString name() const override { return QStringLiteral("scripted"); }
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> run(ActionContext &, std::any) override
    {
        // With zero there is no timer at all, so the run can finish without the clock being
        // advanced.
        if (m_ms > 0)
            co_await delay(m_timers, std::chrono::milliseconds(m_ms));
        // If the function throws, the exception leaves through this task and reaches the runner,
        // which is how the failure tests are made.
        co_return m_body();
    }

private:
    EditorActionSpec m_spec;
    TimerFactory &m_timers;
    int m_ms;
    std::function<ActionOutcome()> m_body;
};

class EditorActionRunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>(makeTempDir());
        const fx::Recording recording = fx::makeRecording({});
        fx::writeAudio(recording, fx::Format::Wav24, dir() + "/speech.wav");
        fx::writeTranscript(recording, dir() + "/speech.json");
        // Importing a recording needs the engine runtime, so it is brought up before any test
        // runs.
        runTask(VeskEditorRuntime::ensureInitialized());
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::string dir() { return s_dir->path().toStdString(); }

    void SetUp() override
    {
        // The logger's output is global and this function captures the fixture, so TearDown has to
        // reset it before the fixture is gone.
        AppLogger::setOutput([this](const QString &line) { log << line; });
    }
    void TearDown() override
    {
        AppLogger::setOutput({});
        // Environment variables outlast a test. This also clears the fault when a test stops
        // before its own unsetenv.
        unsetenv("VESKEDITOR_FAULTS");
    }

    engine::VeskEditorHandlePtr importRecording()
    {
        QTemporaryDir project = makeTempDir();
        // The directory object ends with this function while the returned handle goes on using the
        // project, so removal must be switched off.
        project.setAutoRemove(false);
        auto [handle, files] = runTask(engine::VeskEditorHandle::importRecording(
            dir() + "/speech.wav", dir() + "/speech.json", project.path().toStdString(), std::nullopt,
            std::string("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"), std::string("rec-1")));
        return handle;
    }

    std::shared_ptr<EditorAction> action(EditorActionSpec spec, int ms, std::function<ActionOutcome()> body)
    {
        return std::make_shared<ScriptedAction>(std::move(spec), timers, ms, std::move(body));
    }

    // The debounce time is left at its default, 300 ms as the first test shows. Tests that need
    // another way of blocking change a copy.
    static EditorActionSpec debounced()
    {
        EditorActionSpec s;
        s.commitPolicy = CommitPolicy::pending;
        s.busyReason = QStringLiteral("removingFillerWords");
        s.busyBlocking = BusyBlocking::debounced;
        return s;
    }

    inline static std::unique_ptr<QTemporaryDir> s_dir;
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeHost host;
    RecordingSink toasts;
    // Holds references to the three objects it is given, so it is declared after them and
    // destroyed before them.
    EditorActionRunner runner{host, toasts, timers};
    QStringList log;
};

TEST_F(EditorActionRunnerTest, DebouncedBusyMarkingBelongsToItsRun)
{
    // Ends 1 ms before the busy mark would be due.
    auto quick = runner.run(action(debounced(), 299, [] { return ActionOutcome::staged({}, {"1"}, {}); }), {});
    timers.advance(std::chrono::milliseconds(299));
    runTask(std::move(quick));
    // Moves the clock past 300 ms. The finished run must have dropped its timer, or a mark without
    // a release would show up here.
    timers.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(host.busy.isEmpty());

    auto slow = runner.run(action(debounced(), 1000, [] { return ActionOutcome::staged({}, {"1"}, {}); }), {});
    timers.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(host.busy, QStringList{"mark:removingFillerWords"});
    timers.advance(std::chrono::milliseconds(700));
    runTask(std::move(slow));
    EXPECT_EQ(host.busy, (QStringList{"mark:removingFillerWords", "release:removingFillerWords"}));

    host.busy.clear();
    // Fails after the mark was set at 300 ms, so the release has to happen on the error path too.
    auto failing = runner.run(action(debounced(), 400, []() -> ActionOutcome { throw std::runtime_error("x"); }), {});
    timers.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(runTask(std::move(failing)).kind, ActionOutcomeKind::failed);
    EXPECT_EQ(host.busy, (QStringList{"mark:removingFillerWords", "release:removingFillerWords"}));

    EditorActionSpec owned = debounced();
    // With bodyOwned the runner leaves marking to the action. The body runs longer than 300 ms and
    // marks nothing, so the list stays empty.
    owned.busyBlocking = BusyBlocking::bodyOwned;
    host.busy.clear();
    auto bodyOwned = runner.run(action(owned, 500, [] { return ActionOutcome::staged({}, {"1"}, {}); }), {});
    timers.advance(std::chrono::milliseconds(500));
    runTask(std::move(bodyOwned));
    EXPECT_TRUE(host.busy.isEmpty());
}

// The runner dies with its session, possibly while an action waits: the run
// resumes, touches neither the runner nor its host, and still closes the
// compound scope the engine opened.
TEST_F(EditorActionRunnerTest, ARunWhoseRunnerAndHostAreDestroyedMeanwhileTouchesNeither)
{
    for (const bool compound : {false, true}) {
        SCOPED_TRACE(compound ? "compound" : "plain");
        auto ownHost = std::make_unique<FakeHost>();
        auto ownToasts = std::make_unique<RecordingSink>();
        if (compound)
            ownHost->handle = importRecording();
        // A second owner keeps the engine handle alive after the host is destroyed, so the scope
        // can be checked at the end.
        const engine::VeskEditorHandlePtr handle = ownHost->handle;
        auto ownRunner = std::make_unique<EditorActionRunner>(*ownHost, *ownToasts, timers);
        EditorActionSpec spec = debounced();
        // Immediate marking and run tracking give the runner something to undo at the end of the
        // run, which is exactly when its host and its own list no longer exist.
        spec.busyBlocking = BusyBlocking::immediate;
        spec.tracksRun = true;
        spec.commitPolicy = CommitPolicy::commit;
        if (compound)
            spec.undoScope = UndoScope::compound;
        auto running = ownRunner->run(action(spec, 100, []() -> ActionOutcome { throw std::runtime_error("late"); }), {});
        // The run must still be waiting, otherwise the resets below would not happen in the middle
        // of it.
        ASSERT_FALSE(running.isReady());
        ownRunner.reset();
        ownToasts.reset();
        ownHost.reset();
        timers.advance(std::chrono::milliseconds(100));
        // The compound run also has engine calls to finish, so advancing the fake clock may not be
        // enough and real events are processed until it is done.
        ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
        const ActionOutcome outcome = runTask(std::move(running));
        EXPECT_EQ(outcome.kind, ActionOutcomeKind::failed);
        // Only the plain run is held to the body's own error text; for the compound run just the
        // kind is fixed.
        if (!compound) {
            EXPECT_EQ(outcome.message, QStringLiteral("late"));
        }
        if (compound) { // the scope was closed: a new one opens
            EXPECT_NO_THROW(runTask(handle->beginCompound()));
            runTask(handle->endCompound());
        }
    }
}

TEST_F(EditorActionRunnerTest, AnErrorBecomesAFailedOutcomeWithOneToastAndOneLogLine)
{
    EditorActionSpec tracked;
    tracked.tracksRun = true;
    auto running = runner.run(action(tracked, 10, []() -> ActionOutcome { throw std::runtime_error("disk full"); }), {});
    // The body is still waiting for its 10 ms, so the run must be listed now and gone once it has
    // failed.
    EXPECT_EQ(runner.activeRuns().size(), 1u);
    timers.advance(std::chrono::milliseconds(10));
    const ActionOutcome outcome = runTask(std::move(running));
    EXPECT_TRUE(runner.activeRuns().empty());
    EXPECT_EQ(outcome.kind, ActionOutcomeKind::failed);
    EXPECT_EQ(outcome.message, QStringLiteral("disk full"));
    EXPECT_TRUE(outcome.groupIds.isEmpty() && outcome.result.isEmpty());
    EXPECT_EQ(toasts.shown, QStringList{"Couldn't complete that edit"});
    // Other lines may be logged as well, so only those that name this action's failure are
    // counted.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const QString &l) { return l.contains("EditorActionRunner: scripted failed"); }),
              1);

    // Refusals pass through untouched.
    const auto refused = runTask(runner.run(action({}, 0, [] { return ActionOutcome::refused("busy"); }), {}));
    EXPECT_EQ(refused.kind, ActionOutcomeKind::refused);
    // Still the one toast from the failure above: a refusal is an answer, not an error.
    EXPECT_EQ(toasts.shown.size(), 1);
}

TEST_F(EditorActionRunnerTest, CommitPolicyAcceptsStagedGroupsInAChain)
{
    EditorActionSpec commit;
    commit.commitPolicy = CommitPolicy::commit;
    // No staged group: unchanged.
    const auto plain = runTask(runner.run(
        action(commit, 0, [] { return ActionOutcome::committed("c", {}, {QStringLiteral("3")}); }), {}));
    // The change was already committed, so the commit policy has nothing to accept and returns the
    // outcome as it was.
    EXPECT_EQ(plain, ActionOutcome::committed("c", {}, {QStringLiteral("3")}));

    host.handle = importRecording();
    host.commitId = 0;
    // An unreadable id: nothing is accepted.
    const auto unreadable = runTask(runner.run(
        action(commit, 0, [] { return ActionOutcome::staged("s", {QStringLiteral("7"), QStringLiteral("x")}, {}); }),
        {}));
    EXPECT_EQ(unreadable.kind, ActionOutcomeKind::failed);
    // "7" is readable and "x" is not, hence one bad id. The ids are checked before anything is
    // accepted, so a partly readable list does not end in a partial commit.
    EXPECT_EQ(unreadable.message,
              QStringLiteral("The edit was staged but could not be committed: 1 staged group id(s) were unreadable."));

    // Two real staged groups: the first forks a composition off the original,
    // the second is committed onto that new composition.
    const auto first = runTask(host.handle->insertSilence(3, 500));
    // Both groups must exist in the engine, because the runner will really accept them by these
    // ids.
    const auto second = runTask(host.handle->insertSilence(8, 500));
    ASSERT_TRUE(first && second);
    const QStringList ids{QString::number(*first), QString::number(*second)};
    const auto committed =
        runTask(runner.run(action(commit, 0, [ids] { return ActionOutcome::staged("two pauses", ids, {}); }), {}));
    EXPECT_EQ(committed.kind, ActionOutcomeKind::applied);
    EXPECT_EQ(committed.appliedChange, AppliedChange::committed);
    EXPECT_EQ(committed.acceptedGroupIds, ids);
    EXPECT_FALSE(runTask(host.handle->hasPendingEdits()));
    const auto commits = runTask(host.handle->getCommits());
    // The original and one new composition. If each accepted group had forked on its own, there
    // would be three.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(runTask(host.handle->getActiveCommitId()), commits.back().commitId);
}

TEST_F(EditorActionRunnerTest, CompoundScopeRefusesAndStaysOpenAfterAFailedClose)
{
    EditorActionSpec compound;
    compound.undoScope = UndoScope::compound;
    const auto ok = [] { return ActionOutcome::committed("c", {}, {QStringLiteral("1")}); };
    // The host has no handle yet, so the run is refused and no scope is left open.
    EXPECT_EQ(runTask(runner.run(action(compound, 0, ok), {})).reason, QStringLiteral("The editor is not ready."));
    EXPECT_FALSE(runner.compoundOpen());

    host.handle = importRecording();
    EXPECT_EQ(runTask(runner.run(action(compound, 0, ok), {})).kind, ActionOutcomeKind::applied);
    EXPECT_FALSE(runner.compoundOpen());

    // Makes the engine throw when the scope is closed. It is set around this single run, so the
    // later refusal cannot come from the fault.
    setenv("VESKEDITOR_FAULTS", "44=throw:close failed", 1);
    const auto failed = runTask(runner.run(action(compound, 0, ok), {}));
    unsetenv("VESKEDITOR_FAULTS");
    // The body itself succeeded, but an edit whose scope could not be closed is still reported as
    // failed.
    EXPECT_EQ(failed.kind, ActionOutcomeKind::failed);
    EXPECT_TRUE(failed.message->startsWith("The grouped edit could not be closed: ")) << failed.message->toStdString();
    EXPECT_TRUE(runner.compoundOpen());
    EXPECT_EQ(toasts.shown, QStringList{"Couldn't complete that edit"});
    // The runner remembers that the scope is open and refuses the next compound run before
    // touching the engine's scope again.
    EXPECT_EQ(runTask(runner.run(action(compound, 0, ok), {})).reason,
              QStringLiteral("Another grouped edit is still open."));
}

} // namespace
} // namespace corvane::testing
