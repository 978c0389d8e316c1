/*
 * Runs the session's edits against an open recording: deleting, copying, pasting, restoring,
 * paragraph breaks, speakers, pending deletions and silences. Each test opens the recording, edits
 * through the session, its edits() or a registered action, and then compares the words, the state
 * and the engine calls. Unit indices shift with every insertion or deletion, so expected values
 * are worked out from a list of words taken beforehand. The index 100000 stands past the last unit
 * and is the usual way to make the engine refuse. Refusals show up as a failed result, a toast or
 * a log line, depending on the method.
 */
#include "app/services/app_logger.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "editing_fixture.h"
#include "app/state/recording/session_edits.h"

namespace corvane::testing {
namespace {

using SessionEditsTest = EditingSessionTest;

TEST_F(SessionEditsTest, DeleteRoadRefusesDuringAnalysisForksTheOriginalAndCommitsOnTheNewComposition)
{
    open();
    const auto original = state().currentCommitId;
    ASSERT_TRUE(original);
    const size_t before = words().size();

    // While the audio is analysed nothing reaches the engine.
    TranscriptEditChanges analysing;
    analysing.isAnalyzingAudio = true;
    m_session->emitSnapshot(state().copyWith(analysing));
    EXPECT_FALSE(runTask(m_session->deleteAtIndices({2, 3})));
    // An empty list is refused during the analysis and, as checked below, after it as well.
    // Neither reaches the engine.
    EXPECT_FALSE(runTask(m_session->deleteAtIndices({})));
    EXPECT_EQ(count("deleteRangeAndCommit"), 0);
    TranscriptEditChanges done;
    done.isAnalyzingAudio = false;
    // Lifts the analysis flag again; the deletes below would be refused with it set.
    m_session->emitSnapshot(state().copyWith(done));
    EXPECT_FALSE(runTask(m_session->deleteAtIndices({})));

    // Indices 4, 2 and 3 delete 2..4 in one engine call; the original forks.
    EXPECT_TRUE(runTask(m_session->deleteAtIndices({4, 2, 3})));
    EXPECT_EQ(count("deleteRangeAndCommit"), 1);
    EXPECT_EQ(words().size(), before - 3);
    ASSERT_TRUE(state().currentCommitId);
    EXPECT_NE(state().currentCommitId, original);
    QString forkedName;
    // The fork's name is not known in advance, so it is looked up by commit id and then expected
    // in the toast.
    for (const auto &c : state().compositions)
        if (c.commitId == *state().currentCommitId)
            forkedName = c.name;
    ASSERT_EQ(m_toasts.size(), 1);
    EXPECT_EQ(m_toasts[0].text, QStringLiteral("Created '") + forkedName + QStringLiteral("'"));
    EXPECT_EQ(m_toasts[0].kind, EditorToastKind::success);
    EXPECT_EQ(m_toasts[0].duration, std::chrono::seconds(2));
    EXPECT_TRUE(m_session->unsavedChanges());

    // The next delete stays on that composition: no toast.
    const auto forked = state().currentCommitId;
    // The session now stands on the fork and not on the original, so this commit creates no
    // further composition.
    EXPECT_TRUE(runTask(m_session->deleteAtIndices({0})));
    EXPECT_EQ(state().currentCommitId, forked);
    EXPECT_EQ(m_toasts.size(), 1);
}

TEST_F(SessionEditsTest, DeleteActionReportsItsRangeAndParksThePlayhead)
{
    open();
    // The indices arrive unsorted, and the description names the smallest and the largest, 4 and
    // 9. The second argument is the unit where the playhead parks, checked below both as an index
    // and as that unit's start time.
    const auto outcome = runTask(m_session->runRegisteredAction(
        QStringLiteral("editor.delete_range"), DeleteRangeArgs{{9, 4, 6}, std::optional<qint64>(1)}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ActionOutcomeKind::applied) << outcome->toString().toStdString();
    EXPECT_EQ(outcome->description, QStringLiteral("Deleted 3 unit(s) at 4..9"));
    EXPECT_EQ(state().currentStateIndex, 1);
    EXPECT_NEAR(state().currentPosition, startOf(1), 1e-9);

    // An engine refusal names the engine's text; nothing was deleted.
    const auto failed = runTask(m_session->runRegisteredAction(QStringLiteral("editor.delete_range"),
                                                               DeleteRangeArgs{{100000}, std::nullopt}));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, ActionOutcomeKind::failed);
    ASSERT_FALSE(m_toasts.isEmpty());
    // Only the beginning is compared, since the rest is the engine's own wording.
    EXPECT_TRUE(m_toasts.last().text.startsWith(QStringLiteral("Couldn't delete these words: ")));
    EXPECT_EQ(m_toasts.last().kind, EditorToastKind::error);
}

// Where playback resumes after a delete: (what plays, range, expected target).
TEST_F(SessionEditsTest, PlaybackResumesOneUnitBeforeTheCutOnlyWhenThePlayheadWasInside)
{
    open();
    struct Case {
        const char *name;
        qint64 first, last;
        enum { insideRange, afterRange, paused } playhead;
    };
    // The cases run one after another on the same recording, so each range counts in what the
    // earlier deletes left.
    const Case cases[] = {
        {"inside: the word before the cut", 6, 7, Case::insideRange},
        {"cut at unit 0: its new start", 0, 1, Case::insideRange},
        {"elsewhere: the old time", 2, 3, Case::afterRange},
        {"paused: nothing resumes", 4, 5, Case::paused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Halfway between the start of the range and the start of the unit after it. For 6..7 that
        // is the middle between the starts of 6 and 8, which lies inside the cut.
        const double inside = (startOf(c.first) + startOf(c.last + 1)) / 2;
        // Just after the start of a unit beyond the cut: for 2..3 it is unit 6 plus 0.01 s. It is
        // computed before the delete, which moves the later units to other indices.
        const double elsewhere = startOf(c.last + 3) + 0.01;
        const double at = c.playhead == Case::afterRange ? elsewhere : inside;
        runTask(m_handle->seekAudio(at));
        runTask(m_handle->playAudio());
        if (c.playhead == Case::paused)
            runTask(m_handle->pauseAudio());
        ASSERT_TRUE(runTask(m_session->deleteAtIndices({c.first, c.last})));
        const auto [playing, paused] = runTask(m_handle->getPlaybackState());
        const double position = runTask(m_handle->getPlaybackPosition());
        if (c.playhead == Case::paused) {
            EXPECT_FALSE(playing);
            EXPECT_TRUE(paused);
            continue;
        }
        EXPECT_TRUE(playing);
        // startOf is asked after the delete. A cut at 6..7 resumes at unit 5; a cut at 0..1 has no
        // unit before it and resumes at the new unit 0. A playhead elsewhere keeps its old time.
        const double expected = c.playhead == Case::afterRange ? at : startOf(c.first > 0 ? c.first - 1 : 0);
        // Playback is running, so the position is compared with some slack and not exactly.
        EXPECT_NEAR(position, expected, 0.25);
        runTask(m_handle->stopAudio());
    }
}

TEST_F(SessionEditsTest, CopyPasteRestoreAndReset)
{
    open();
    const auto all = words();

    // A reversed range clears the buffer; a real one fills it; one past the
    // last unit fails and leaves the buffer and its copy id as they were.
    EXPECT_EQ(runTask(m_session->edits().copyUnitsForStateRange(2, 3, QStringLiteral("copy-1"),
                                                                QStringLiteral("two words"))),
              EditResult::applied);
    // The buffer holds unit ids, not indices, so it stays usable when later edits shift the units.
    EXPECT_EQ(state().copiedUnitIds, (QList<quint64>{all[2].unitId, all[3].unitId}));
    EXPECT_EQ(state().lastCopyId, QStringLiteral("copy-1"));
    EXPECT_EQ(runTask(m_session->edits().copyUnitsForStateRange(100000, 100001, QStringLiteral("copy-x"))),
              EditResult::failed);
    EXPECT_EQ(state().lastCopyId, QStringLiteral("copy-1"));
    EXPECT_EQ(state().copiedUnitIds.size(), 2);
    EXPECT_EQ(runTask(m_session->edits().copyUnitsForStateRange(5, 3, QStringLiteral("copy-2"))),
              EditResult::nothingToDo);
    // The preview and the copy id go together with the ids, so nothing of the earlier copy is left
    // to paste.
    EXPECT_TRUE(state().copiedUnitIds.isEmpty());
    EXPECT_EQ(state().copiedTextPreview, QString());
    EXPECT_EQ(state().lastCopyId, QString());

    // Pasting twice: the buffer stays; the playhead moves behind the paste.
    runTask(m_session->edits().copyUnitsForStateRange(2, 3, QStringLiteral("copy-3"), QStringLiteral("two words")));
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsAfter(6)), EditResult::applied);
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsAfter(6)), EditResult::applied);
    EXPECT_EQ(words().size(), all.size() + 4);
    EXPECT_EQ(state().copiedUnitIds.size(), 2);
    // Two units pasted after 6 take the places 7 and 8, and the playhead goes to the last. The
    // second paste goes after 6 as well, so it ends at 8 again.
    EXPECT_EQ(state().currentStateIndex, 8);
    EXPECT_FALSE(state().isBusy);

    // Restoring an empty list over 3..5 deletes them; over 3..2 it does nothing.
    const size_t pasted = words().size();
    runTask(m_session->edits().restoreUnits({}, 7, 3, 2));
    EXPECT_EQ(words().size(), pasted);
    // Taken before the deletion, since the ids of units 3..5 are needed to put them back.
    const auto removed = words();
    runTask(m_session->edits().restoreUnits({}, 7, 3, 5));
    EXPECT_EQ(words().size(), pasted - 3);
    // Putting the three units back at 3 restores the text.
    runTask(m_session->edits().restoreUnits({removed[3].unitId, removed[4].unitId, removed[5].unitId}, 3));
    EXPECT_EQ(words().size(), pasted);
    // Index 4 is the middle one of the three, so its text shows that they came back in place.
    EXPECT_EQ(words()[4].text, removed[4].text);

    // A reset the engine refuses shows its toast and leaves the session idle.
    runTask(m_session->edits().resetUnits({all[0].unitId}, 100000, 100001));
    ASSERT_FALSE(m_toasts.isEmpty());
    EXPECT_EQ(m_toasts.last().text,
              QStringLiteral("Could not reset selection. Apply or discard pending edits and try again."));
    EXPECT_FALSE(state().isBusy);
}

TEST_F(SessionEditsTest, PasteReplacingParagraphBreaksAndSpeakersAtIndices)
{
    open();
    const auto all = words();
    QStringList log;
    // The sink writes into the local `log` by reference, so it has to be taken out again before
    // the test ends, as the last line does.
    AppLogger::setOutput([&log](const QString &line) { log << line; });

    // An empty copy buffer pastes nothing and asks the engine nothing.
    const qsizetype callsBefore = m_calls->size();
    const auto at = state().currentStateIndex;
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsAfter(6)), EditResult::nothingToDo);
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsAfter()), EditResult::nothingToDo);
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsReplacing({5, 4})), EditResult::nothingToDo);
    // Compares the total number of engine calls, so even a harmless read made for an empty buffer
    // would fail here.
    EXPECT_EQ(m_calls->size(), callsBefore) << m_calls->mid(callsBefore).join(", ").toStdString();
    EXPECT_EQ(state().currentStateIndex, at);

    // The copied words replace first..last of the indices; the playhead parks on the last pasted one.
    runTask(m_session->edits().copyUnitsForStateRange(2, 3, QStringLiteral("copy"), QStringLiteral("two words")));
    // The buffer is filled now; it is the empty target list that leaves nothing to do.
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsReplacing({})), EditResult::nothingToDo);
    // Indices 7 and 5 stand for 5..7. Three units give way to two, so the count drops by one and
    // the old unit 8 moves to 7.
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsReplacing({7, 5})), EditResult::applied);
    auto now = words();
    ASSERT_EQ(now.size(), all.size() - 1);
    EXPECT_EQ(now[5].text, all[2].text);
    EXPECT_EQ(now[6].text, all[3].text);
    EXPECT_EQ(now[7].text, all[8].text);
    // The first pasted word is at 5 and there are two of them, so the last is at 6.
    EXPECT_EQ(state().currentStateIndex, std::optional<int>(6));
    // Removal and insertion are one engine commit, not a delete followed by a paste.
    EXPECT_EQ(count("replaceWithUnitsAndCommit"), 1);
    EXPECT_FALSE(state().isBusy);
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsReplacing({100000})), EditResult::failed);
    // A paste after a unit the engine cannot place fails too, and says so.
    EXPECT_EQ(runTask(m_session->edits().pasteCopiedUnitsAfter(100000)), EditResult::failed);
    // One line only: the calls that found nothing to do were not logged as failures.
    EXPECT_TRUE(log.filter("pasteCopiedUnitsReplacing failed").size() == 1) << log.join("\n").toStdString();

    // Paragraph breaks by their own names.
    runTask(m_session->edits().addParagraphBreak(8));
    EXPECT_TRUE(words()[8].paragraphStart);
    runTask(m_session->edits().clearParagraphBreak(8));
    EXPECT_FALSE(words()[8].paragraphStart);
    // These methods return no result, so the log is where their failure can be seen.
    runTask(m_session->edits().addParagraphBreak(100000));
    runTask(m_session->edits().clearParagraphBreak(100000));
    EXPECT_EQ(log.filter("addParagraphBreak failed").size(), 1);
    EXPECT_EQ(log.filter("clearParagraphBreak failed").size(), 1);

    // A speaker over first..last of the indices; empty lists and ids do nothing.
    const int links = state().speakerLinksVersion;
    // Reversed indices again mean the range between them, here 9..10.
    runTask(m_session->edits().assignSpeakerAtIndices({10, 9}, QStringLiteral("S9")));
    for (const auto &g : runTask(m_handle->getSpeakerGroups()))
        for (const auto &w : g.words) {
            if (w.stateIndex == 9 || w.stateIndex == 10) {
                EXPECT_EQ(g.speakerId, std::optional<std::string>("S9")) << w.stateIndex;
            }
        }
    // One assignment raises the version by one, however many units it covers.
    EXPECT_EQ(state().speakerLinksVersion, links + 1);
    const int assigns = count("assignSpeakerAndCommit");
    runTask(m_session->edits().assignSpeakerAtIndices({}, QStringLiteral("S1")));
    runTask(m_session->edits().assignSpeakerAtIndices({3}, QString()));
    // Neither an empty index list nor an empty speaker id gets as far as the engine.
    EXPECT_EQ(count("assignSpeakerAndCommit"), assigns);
    runTask(m_session->edits().assignSpeakerAtIndices({100000}, QStringLiteral("S1")));
    EXPECT_EQ(log.filter("assignSpeakerAtIndices failed").size(), 1);
    AppLogger::setOutput({});
}

TEST_F(SessionEditsTest, RetargetingAPendingDeletionNeverLosesIt)
{
    open();
    const auto pendingRange = [this] {
        QList<qint64> r;
        for (const auto &w : words())
            if (w.isPendingDelete)
                r << w.stateIndex;
        return r;
    };
    // deleteRange without a commit only marks the units as pending, so they stay in words() and
    // can be found by their flag.
    const auto oldGroup = runTask(m_handle->deleteRange(2, 3));
    ASSERT_TRUE(oldGroup);

    // Busy: nothing happens.
    m_session->setBusy(true, BusyReason::pasting);
    EXPECT_EQ(runTask(m_session->edits().retargetPendingDelete(*oldGroup, 2, 5)), std::nullopt);
    m_session->setBusy(false);
    EXPECT_EQ(pendingRange(), (QList<qint64>{2, 3}));

    // A range the engine refuses keeps the old deletion pending.
    EXPECT_EQ(runTask(m_session->edits().retargetPendingDelete(*oldGroup, 2, 100000)), std::nullopt);
    EXPECT_EQ(pendingRange(), (QList<qint64>{2, 3}));

    // The group id is read from the engine again, so the test does not rely on the failed attempt
    // having left the same id.
    const auto groups = runTask(m_handle->getPendingGroups());
    ASSERT_EQ(groups.size(), 1u);
    const auto moved = runTask(m_session->edits().retargetPendingDelete(groups[0].groupId, 1, 5));
    ASSERT_TRUE(moved);
    EXPECT_EQ(pendingRange(), (QList<qint64>{1, 2, 3, 4, 5}));
    // The selection follows to the group the retarget returned, as the id handed in need not be
    // valid any more.
    EXPECT_EQ(state().selectedGroupId, *moved);
    EXPECT_TRUE(state().hasPendingEdits);
}

TEST_F(SessionEditsTest, InsertSilenceAsksForHalfASecondAndCommits)
{
    open();
    const size_t before = words().size();
    // The new silence goes behind unit 4 and so becomes unit 5. It lasts 500 ms, which shows that
    // the second argument is not its length.
    runTask(m_session->insertSilence(4, 1234));
    const auto after = words();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_TRUE(after[5].isSilence);
    EXPECT_EQ(after[5].silenceDurationMs, 500);

    const auto outcome = runTask(m_session->runRegisteredAction(QStringLiteral("editor.resize_silence"),
                                                                SilenceEditArgs{5, 800}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ActionOutcomeKind::applied);
    EXPECT_EQ(outcome->description, QStringLiteral("Resized silence 5 to 800ms"));
    EXPECT_EQ(words()[5].silenceDurationMs, 800);
}

} // namespace
} // namespace corvane::testing
