/*
 * Runs an editing session against the engine and checks how pending groups, compositions, undo and
 * the assistant's actions change its state. Edits go through the session or straight to the engine
 * handle; in the second case the session learns of them by refreshing. Results are compared with
 * the published state, the engine calls made, the toasts and the active timers. The concurrency
 * tests start tasks without waiting for them and finish them in a chosen order, so the order of
 * those lines matters.
 */
#include "app/services/engine/completion.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/session_saving.h"
#include "editing_fixture.h"
#include "app/state/recording/session_compositions.h"

#include <cstdlib>

namespace corvane::testing {
namespace {

using SessionCompositionsTest = EditingSessionTest;

// Three pending deletions at 1, 4 and 7, in the engine's order.
std::vector<quint64> stageThree(const engine::VeskEditorHandlePtr &handle)
{
    std::vector<quint64> ids;
    // Staged words stay in the word list until they are accepted, so 1, 4 and 7 need no shifting
    // after each deletion.
    for (uint64_t i : {1, 4, 7})
        ids.push_back(*runTask(handle->deleteRange(i, i)));
    return ids;
}

TEST_F(SessionCompositionsTest, AcceptingAndDiscardingOneGroupSelectsTheGroupThatTookItsPlace)
{
    open();
    const auto g = stageThree(m_handle);
    // The groups were staged on the handle, so the session has to read them before it can act on
    // them.
    runTask(m_session->refreshEditorState());
    ASSERT_TRUE(state().hasPendingEdits);

    // The middle one of three: the group that took its place.
    EXPECT_EQ(runTask(m_session->acceptGroup(g[1])), EditResult::applied);
    // Accepting position 1 of [g0, g1, g2] leaves [g0, g2], and position 1 is now g2.
    EXPECT_EQ(state().selectedGroupId, g[2]);
    // The last of the two left: the new last.
    EXPECT_EQ(runTask(m_session->discardGroup(g[2])), EditResult::applied);
    // Discarding g2 at position 1 leaves [g0]. That position no longer exists, so the selection
    // falls back to the last one, g0.
    EXPECT_EQ(state().selectedGroupId, g[0]);
    EXPECT_FALSE(state().isBusy);

    // A group that is no longer pending: nothing to do, never busy.
    const int snapshots = m_snapshots.size();
    EXPECT_EQ(runTask(m_session->acceptGroup(g[1])), EditResult::nothingToDo);
    // An unchanged count shows that no state was published, so the busy flag cannot have flickered
    // on and off.
    EXPECT_EQ(m_snapshots.size(), snapshots);

    // The only one: the selection clears.
    EXPECT_EQ(runTask(m_session->acceptGroup(g[0])), EditResult::applied);
    EXPECT_EQ(state().selectedGroupId, std::nullopt);
    EXPECT_FALSE(state().hasPendingEdits);
}

TEST_F(SessionCompositionsTest, AcceptingOrDiscardingAllThroughTheAssistantActions)
{
    open();
    const auto run = [this](const char *name, std::any args = {}) {
        // The outcome is dereferenced directly, so the name has to be that of a registered action.
        return *runTask(m_session->runRegisteredAction(QString::fromLatin1(name), std::move(args)));
    };
    const ActionOutcome none = run("accept_pending");
    EXPECT_EQ(none.kind, ActionOutcomeKind::nothingToDo);
    EXPECT_EQ(none.reason, QStringLiteral("There are no pending edits to apply"));
    // Even with nothing to do the assistant gets a payload, so it can tell that no edits are
    // pending.
    EXPECT_EQ(none.result, toolResultPayload({{"scope", "all"}, {"has_pending_edits", false}}));

    const auto g = stageThree(m_handle);
    runTask(m_session->refreshEditorState());
    // Counted while three one-word deletions are staged. One is rejected and two are accepted, so
    // the list ends up two words shorter.
    const size_t before = words().size();
    // std::any keeps the exact type it is given, hence the explicit quint64 for the group id.
    const ActionOutcome one = run("reject_pending", quint64(g[0]));
    EXPECT_EQ(one.kind, ActionOutcomeKind::applied);
    EXPECT_EQ(one.description, QStringLiteral("Discarded pending group ") + QString::number(g[0]));
    EXPECT_EQ(run("reject_pending", quint64(g[0])).reason,
              QStringLiteral("There is no pending group ") + QString::number(g[0]) + QStringLiteral(" to discard"));

    const ActionOutcome all = run("accept_pending");
    EXPECT_EQ(all.kind, ActionOutcomeKind::applied);
    EXPECT_EQ(all.result, toolResultPayload({{"scope", "all"}, {"has_pending_edits", false}}));
    EXPECT_EQ(words().size(), before - 2);
    EXPECT_TRUE(runTask(m_handle->getPendingGroups()).empty());
}

TEST_F(SessionCompositionsTest, ThreeQuickSwitchesRunTwoEngineSwitchesAndTheLastWins)
{
    open();
    const qint64 original = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("X"))), EditResult::applied);
    // Creating a composition also makes it active, so its id can be read from the state straight
    // away.
    const qint64 x = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("Y"))), EditResult::applied);
    const qint64 y = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("Z"))), EditResult::applied);
    // Z is already active, so restoring it does nothing and adds no engine switch to the count
    // below.
    EXPECT_EQ(runTask(m_session->compositions().restoreCommit(*state().currentCommitId)), EditResult::nothingToDo);

    // All three are started before any is waited for. The switch to X is under way when Y and then
    // the original are asked for.
    auto first = m_session->compositions().restoreCommit(x);
    auto second = m_session->compositions().restoreCommit(y);
    auto third = m_session->compositions().restoreCommit(original);
    // Waited for out of order on purpose. The request for Y is overtaken, yet its caller also gets
    // "applied" rather than an error or an endless wait.
    EXPECT_EQ(runTask(std::move(second)), EditResult::applied);
    EXPECT_EQ(runTask(std::move(third)), EditResult::applied);
    EXPECT_EQ(runTask(std::move(first)), EditResult::applied);
    // The two engine switches are X and the original; Y was replaced as the next target before its
    // turn came.
    EXPECT_EQ(count("restoreCommit"), 2);
    EXPECT_EQ(state().currentCommitId, original);
    EXPECT_EQ(runTask(m_handle->getActiveCommitId()), std::optional<uint64_t>(uint64_t(original)));
    EXPECT_FALSE(state().isLoading);
    EXPECT_FALSE(m_session->compositions().restoreInFlight());
}

TEST_F(SessionCompositionsTest, ASwitchDropsThePendingSaveAndWaitsForARunningOne)
{
    open();
    const qint64 original = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("X"))), EditResult::applied);
    const qint64 x = *state().currentCommitId;
    m_session->scheduleDebouncedSave();
    // The baseline includes the debounced save's timer, so one fewer later means that it was
    // cancelled.
    const int withSave = m_timers.activeTimerCount();
    ASSERT_GE(withSave, 1);

    // A slow save: it runs in the gate until released, then reads where it saves.
    const auto release = Completion::create();
    std::optional<uint64_t> savedIn;
    const engine::VeskEditorHandlePtr handle = m_handle;
    // The task writes to savedIn by reference, so it has to finish before this test returns. The
    // handle and the completion are held by value.
    auto saving = m_session->saving().gate().run([release, handle, &savedIn]() -> QCoro::Task<void> {
        co_await release->wait();
        // Reads the active composition after the release. Had the switch gone ahead during the
        // save, this would give the original instead of X.
        auto reading = handle->getActiveCommitId();
        savedIn = co_await std::move(reading);
    });
    auto switching = m_session->compositions().restoreCommit(original);
    // Gives the switch several turns of the event loop to go ahead wrongly; without them, "not
    // ready" would prove little.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(switching.isReady()) << "the switch waits for the running save";
    EXPECT_EQ(count("restoreCommit"), 0);
    EXPECT_EQ(m_timers.activeTimerCount(), withSave - 1) << "the pending save was dropped";

    release->complete();
    EXPECT_TRUE(runTask(std::move(saving)));
    EXPECT_EQ(runTask(std::move(switching)), EditResult::applied);
    EXPECT_EQ(savedIn, std::optional<uint64_t>(uint64_t(x))) << "the save landed in the composition it was made in";
    EXPECT_EQ(state().currentCommitId, original);
    // The save dropped for the switch is scheduled anew afterwards, so the count returns to its
    // baseline.
    EXPECT_EQ(m_timers.activeTimerCount(), withSave) << "the unsaved changes are saved later";
}

TEST_F(SessionCompositionsTest, TheOriginalCannotBeDeletedOthersCan)
{
    open();
    const qint64 original = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("Cut"))), EditResult::applied);
    const qint64 cut = *state().currentCommitId;

    EXPECT_EQ(runTask(m_session->compositions().deleteCommit(original)), EditResult::refused);
    // The refusal happens before the engine is asked, and the user is told by a toast.
    EXPECT_EQ(count("deleteAndFallback"), 0);
    ASSERT_FALSE(m_toasts.isEmpty());
    EXPECT_EQ(m_toasts.last().text, QString::fromUtf8(SessionCompositions::originalNotDeletable));

    // Renaming to the current name is not an edit.
    EXPECT_EQ(runTask(m_session->compositions().renameCommit(cut, QStringLiteral("Cut"))), EditResult::nothingToDo);
    EXPECT_EQ(runTask(m_session->compositions().renameCommit(cut, QStringLiteral("Short"))), EditResult::applied);
    EXPECT_EQ(runTask(m_session->compositions().deleteCommit(cut)), EditResult::applied);
    for (const auto &c : state().compositions)
        EXPECT_NE(c.commitId, cut);
}

TEST_F(SessionCompositionsTest, DuplicatingTheActiveCompositionMakesTheCopyActive)
{
    open();
    const qint64 original = *state().currentCommitId;
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("A"))), EditResult::applied);
    const qint64 a = *state().currentCommitId;

    const auto copy = runTask(m_session->compositions().duplicateCommit(a, QStringLiteral("A (Copy)"), false));
    ASSERT_TRUE(copy);
    // Copying the active composition takes one combined engine call, which also switches to the
    // copy.
    EXPECT_EQ(count("duplicateAndRestore"), 1);
    EXPECT_EQ(state().currentCommitId, copy);
    EXPECT_EQ(state().inheritMarkerFrom, a);

    const auto other = runTask(m_session->compositions().duplicateCommit(original, QStringLiteral("Original (Copy)")));
    ASSERT_TRUE(other);
    // Copying a composition that is not active leaves the active one where it was; the toast is
    // what tells the user about the copy.
    EXPECT_EQ(state().currentCommitId, copy);
    EXPECT_EQ(m_toasts.last().text, QStringLiteral("Created 'Original (Copy)'"));
}

TEST_F(SessionCompositionsTest, UndoAndRedoToastsShowOncePerOneAndAHalfSeconds)
{
    open();
    EXPECT_EQ(runTask(m_session->undoLastEdit()), EditResult::nothingToDo);
    const qint64 original = *state().currentCommitId;
    ASSERT_TRUE(runTask(m_session->deleteAtIndices({2})));
    const qint64 forked = *state().currentCommitId;
    // Deleting in the original does not change it but forks a new composition, which becomes
    // active.
    ASSERT_NE(forked, original);
    m_toasts.clear();

    EXPECT_EQ(runTask(m_session->undoLastEdit()), EditResult::applied);
    EXPECT_EQ(state().lastUndoRedoEvent, UndoRedoEventType::undo);
    // Undo may or may not move to another composition here, and a toast belongs to such a move
    // only. The checks below cover both cases.
    const bool switched = state().currentCommitId != forked;
    if (switched) {
        ASSERT_EQ(m_toasts.size(), 1);
        EXPECT_TRUE(m_toasts[0].text.startsWith(QStringLiteral("Undone, jumped to ")));
        EXPECT_EQ(m_toasts[0].dedupeKey, QStringLiteral("composition-switch"));
        EXPECT_EQ(m_toasts[0].duration, std::chrono::seconds(2));
    } else {
        EXPECT_TRUE(m_toasts.isEmpty());
    }
    // Within 1.5 s a second switch shows nothing; after it, it shows again.
    m_timers.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(runTask(m_session->redoLastEdit()), EditResult::applied);
    EXPECT_EQ(m_toasts.size(), switched ? 1 : 0);
    m_timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runTask(m_session->undoLastEdit()), EditResult::applied);
    if (switched) {
        ASSERT_EQ(m_toasts.size(), 2);
        EXPECT_TRUE(m_toasts[1].text.startsWith(QStringLiteral("Undone, jumped to ")));
    }
}

TEST_F(SessionCompositionsTest, AnUndoWhoseEngineCallFailsAnswersFailed)
{
    open();
    ASSERT_TRUE(runTask(m_session->deleteAtIndices({2})));
    // The variable has to be set already, since a std::string cannot be built from a null pointer.
    // The text is copied because setenv may invalidate what getenv returned.
    const std::string faults = std::getenv("VESKEDITOR_FAULTS");
    // Appends to the existing faults, so those already in force stay active.
    setenv("VESKEDITOR_FAULTS", (faults + ";227=pair:1:history is gone").c_str(), 1);
    const EditResult result = runTask(m_session->undoLastEdit());
    const auto outcome = runTask(m_session->runRegisteredAction(QStringLiteral("undo")));
    // Restored before the checks, so that a failing ASSERT cannot leave the extra fault in place
    // for later tests.
    setenv("VESKEDITOR_FAULTS", faults.c_str(), 1);
    EXPECT_EQ(result, EditResult::failed);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ActionOutcomeKind::failed);
    EXPECT_EQ(outcome->message, QStringLiteral("Undo failed in the editor."));
}

// The assistant's tool call that asked for the refresh is not the session's:
// the session may close and go while the refresh still waits on the engine.
TEST_F(SessionCompositionsTest, AnAssistantRefreshWhoseSessionClosesAndGoesReadsNoMore)
{
    open();
    auto refreshing = m_session->compositions().refreshAfterAssistantTool(); // waits on its first engine call
    // Makes sure the refresh really is suspended in the engine; otherwise the close below would
    // not overlap with it.
    ASSERT_FALSE(refreshing.isReady());
    const QStringList before = *m_calls;
    runTask(m_session->closeAndWait());
    m_session.reset();
    // The refresh outlives the session object and still has to finish instead of hanging.
    ASSERT_TRUE(waitUntil([&] { return refreshing.isReady(); }));
    QStringList after = *m_calls;
    // Keeps just the calls made after the snapshot, so reads from opening the session do not
    // count.
    after.erase(after.begin(), after.begin() + before.size());
    // Neither read may follow once the session is gone: the refresh has to notice the close when
    // its first engine call returns.
    EXPECT_FALSE(after.contains(QStringLiteral("getActiveCommitId"))) << after.join(", ").toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("getTotalDuration"))) << after.join(", ").toStdString();
}

TEST(CompositionNamer, NamesAndTheSwitchToastRule)
{
    EXPECT_EQ(CompositionNamer::fallbackForIndex(0), QStringLiteral("Original"));
    // The index is used as it is, so index 2 gives "Composition 2"; index 0 has its own name.
    EXPECT_EQ(CompositionNamer::fallbackForIndex(2), QStringLiteral("Composition 2"));
    EXPECT_EQ(CompositionNamer::forDuplicate(QStringLiteral("Cut")), QStringLiteral("Cut (Copy)"));
    // "Cut" and "Cut (2)" are both taken, so the next free number is 3. A name without a clash
    // comes back unchanged.
    EXPECT_EQ(CompositionNamer::deconflict(QStringLiteral("Cut"), {QStringLiteral("Cut"), QStringLiteral("Cut (2)")}),
              QStringLiteral("Cut (3)"));
    EXPECT_EQ(CompositionNamer::deconflict(QStringLiteral("New"), {QStringLiteral("Cut")}), QStringLiteral("New"));

    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1000000000000LL, Qt::UTC);
    struct Case {
        std::optional<qint64> current, previous;
        std::optional<qint64> shownMsAgo;
        bool shows;
    };
    // A toast needs two known ids that differ and no other toast in the last 1500 ms. The limit
    // itself counts as elapsed: 1499 ms ago still suppresses, 1500 does not.
    const Case cases[] = {
        {1, 2, std::nullopt, true}, {1, 1, std::nullopt, false},   {std::nullopt, 2, std::nullopt, false},
        {1, std::nullopt, std::nullopt, false}, {1, 2, 1499, false}, {1, 2, 1500, true},
    };
    for (const Case &c : cases) {
        // No value means that no toast was ever shown; otherwise the last one lies that many
        // milliseconds before t0.
        const std::optional<QDateTime> last =
            c.shownMsAgo ? std::optional<QDateTime>(t0.addMSecs(-*c.shownMsAgo)) : std::nullopt;
        EXPECT_EQ(shouldShowCompositionSwitchToast(c.current, c.previous, last, t0), c.shows);
    }
}

} // namespace
} // namespace corvane::testing
