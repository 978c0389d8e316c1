/*
 * These tests run EditorModel directly, without the binding, on the fixture's recording. The
 * fixture gives the model a clock that moves only when a test advances it and a fixed wall time,
 * so positions and creation stamps can be computed by hand. Words are addressed by state index, a
 * position that counts pauses too, and such an index goes stale once units are added or removed
 * before it. Tests therefore look indices up again after edits or allow for the shift. Results are
 * compared with values taken before an edit, summed separately from the units, or rebuilt from an
 * earlier read.
 */
#include "fake_clock.h"
#include "recording_fixture.h"

#include <cmath>

namespace corvane::engine::model::testing {

// Holds a model that has already imported the recording, so a test starts with composition 0
// active and an empty undo journal. A test that needs several clean starts replaces m_model
// itself.
class ModelTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ModelOptions options;
        // The model reads seconds while the fake clock counts milliseconds, so an advance of 2000
        // reaches the model as 2.0.
        options.steadyClock = [this] { return double(m_clock.steadyMs()) / 1000.0; };
        // A constant makes the creation time of a composition predictable; the composition test
        // compares against this same number.
        options.wallClock = [] { return uint64_t(1767268800); };
        m_model = std::make_unique<EditorModel>(options);
        m_model->importRecording(importRequest());
    }
    // Steps the clock by a relative amount: setElapsed is given the present reading plus the step,
    // so calls add up.
    void advance(int ms) { m_clock.setElapsed(m_clock.steadyMs() + ms); }

    EditorModel &model() { return *m_model; }

    // Declared before the model, so it is destroyed after it: the model's clock callback reads
    // this member and must not outlive it.
    corvane::testing::FakeClock m_clock;
    std::unique_ptr<EditorModel> m_model;
};

// Walks the groups once, collecting texts, speakers and topics on the way, then compares each
// collection with what the transcript holds.
TEST_F(ModelTest, ImportCoversTheAudioWithWordsAndPauses)
{
    const auto &words = recording().transcript.words;
    EXPECT_NEAR(model().getTotalDuration(), recording().duration(), 1e-6);
    const auto groups = model().getSpeakerGroups();
    std::vector<std::string> texts;
    std::set<std::string> speakers, topics;
    // Groups must tile the timeline: the first starts at 0 and each next one on the millisecond
    // where its predecessor ended, with no gap or overlap.
    int64_t lastEnd = 0;
    for (const auto &g : groups) {
        // A group without a speaker would put "?" into the set and so fail the comparison with S1
        // and S2 below.
        speakers.insert(g.speakerId.value_or("?"));
        EXPECT_EQ(g.startMs, lastEnd);
        lastEnd = g.endMs;
        for (const auto &w : g.words) {
            // Pauses are entries of a group as well; leaving them out lets the texts line up one
            // to one with the transcript's words.
            if (!w.isSilence)
                texts.push_back(w.text);
            if (w.topic)
                topics.insert(*w.topic);
        }
    }
    // This has to stop the test on failure, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(texts.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(texts[i], words[i].text);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    EXPECT_EQ(topics, (std::set<std::string>{"Opening", "Main part"}));
    EXPECT_EQ(model().speakerDisplayNames().at("S1"), "Ada");

    // Word times on the timeline are the transcript's.
    const auto idx = wordIndices(model());
    // idx turns the ordinal of a word into its state index. The fourth word is idx[3], not 3,
    // since the pauses before it take up indices of their own.
    EXPECT_NEAR(model().getUnitCumulativeStartTime(idx[3]), words[3].start, 1e-6);
    const auto state = model().getCurrentState();
    EXPECT_EQ(state.size(), model().currentUnits().size());
    EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](const ApiUnitState &s) { return !s.edit; }));
    const auto commits = model().getCommits();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_TRUE(commits[0].isRaw);
    EXPECT_EQ(model().getActiveCommitId(), 0u);
}

TEST_F(ModelTest, EditingTheOriginalForksAndUndoRedoFollow)
{
    const auto before = model().currentUnits();
    const double total = model().getTotalDuration();
    const auto idx = wordIndices(model());
    // Measured from the start of word 2 to the start of the unit behind word 3, so that it covers
    // both words and anything between them, just as the inclusive delete does.
    const double cut = model().getUnitCumulativeStartTime(idx[3] + 1) - model().getUnitCumulativeStartTime(idx[2]);

    const auto [duration, created] = model().deleteRangeAndCommit(idx[2], idx[3], 0);
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(*created, 0u);
    EXPECT_NEAR(duration, total - cut, 1e-6);
    EXPECT_EQ(model().getActiveCommitId(), created);
    EXPECT_EQ(model().getCommits().size(), 2u);
    const auto original = model().getOriginalSpeakerGroups().front().words;
    // The range holds idx[3] - idx[2] + 1 units, both ends included. The original still lists them
    // while the current state does not, which accounts for the whole difference in size.
    EXPECT_EQ(original.size(), model().getSpeakerGroups().front().words.size() + (idx[3] - idx[2] + 1));
    // Original words carry their place in the current state; cut ones have none.
    EXPECT_EQ(original[idx[1]].stateIndex, int64_t(idx[1]));
    EXPECT_EQ(original[idx[2]].stateIndex, -1);
    // Units behind the cut slide down to where it began. If the two words sat at 4 and 5, the unit
    // at 6 would now be at 4, which is idx[2].
    EXPECT_EQ(original[idx[3] + 1].stateIndex, int64_t(idx[2]));

    // A second edit on the new composition stays in it.
    const auto [d2, same] = model().deleteRangeAndCommit(0, 0, *created);
    // An id comes back only when the edit had to make a composition, so an empty one means the
    // edit went into the composition named by the caller.
    EXPECT_FALSE(same.has_value());
    EXPECT_EQ(model().getHistoryJournal().undo.size(), 2u);

    // Two steps were journaled, so two undos are needed: the first takes back the second delete,
    // the next one the delete that made the composition, and that lands on 0.
    model().undo();
    EXPECT_EQ(model().undo(), 0u);
    EXPECT_EQ(model().currentUnits(), before);
    // Undoing the edit that made a composition takes the composition off the list too. Its id is
    // not lost, as the redo below comes back to the same one.
    EXPECT_EQ(model().getCommits().size(), 1u);
    EXPECT_TRUE(model().getHistoryJournal().undo.empty());
    EXPECT_EQ(model().getHistoryJournal().redo.size(), 2u);

    EXPECT_EQ(model().redo(), created);
    EXPECT_NEAR(model().getTotalDuration(), total - cut, 1e-6);
    EXPECT_EQ(model().redo(), created);
    EXPECT_NEAR(model().getTotalDuration(), d2, 1e-6);
    // With nothing left to redo the call throws instead of passing silently, and the undo side
    // must still hold both steps afterwards.
    EXPECT_THROW(model().redo(), ModelError);
    EXPECT_EQ(model().getHistoryJournal().undo.size(), 2u);
}

// The calls without AndCommit stage an edit and return the id of its group; accepting or rejecting
// that id settles it. Committed and staged edits are mixed here to show that settling one group
// leaves the other alone.
TEST_F(ModelTest, PendingGroupsAreStagedAcceptedAndRejected)
{
    const auto idx = wordIndices(model());
    const size_t n = model().currentUnits().size();
    const double total = model().getTotalDuration();

    const auto g1 = model().deleteRange(idx[0], idx[1]);
    ASSERT_TRUE(g1);
    const auto g2 = model().insertSilence(idx[5], 400);
    ASSERT_TRUE(g2);
    EXPECT_TRUE(model().hasPendingEdits());
    const auto groups = model().getPendingGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].groupId, *g1);
    EXPECT_EQ(groups[0].deleteCount, idx[1] - idx[0] + 1);
    EXPECT_EQ(groups[1].insertCount, 1u);
    const auto state = model().getCurrentState();
    // A staged insert already has an index of its own, while the units of a staged delete keep
    // theirs until it is accepted, hence n + 1 entries and not fewer.
    ASSERT_EQ(state.size(), n + 1);
    EXPECT_EQ(state[idx[0]].edit->status, ApiEditStatus::delete_);
    // The new pause stands right behind the index it was given. The staged delete in front of it
    // has moved nothing, so idx[5] is still the same word.
    EXPECT_EQ(state[idx[5] + 1].edit->status, ApiEditStatus::insert);
    EXPECT_THROW(model().deleteRange(idx[1], idx[2]), ModelError); // overlaps a pending edit

    // Only the second group is accepted. Because the target is composition 0 this makes a new one,
    // and the first group stays pending until it is rejected on its own.
    const auto [d, b, created] = model().acceptGroupAndCommit(*g2, 0);
    EXPECT_TRUE(created.has_value());
    model().rejectGroup(*g1);
    EXPECT_FALSE(model().hasPendingEdits());
    EXPECT_EQ(model().currentUnits().size(), n + 1);
    // The inserted 400 ms are the whole change: the rejected delete gives back all the time it had
    // held out of playback.
    EXPECT_NEAR(model().getTotalDuration(), total + 0.4, 1e-6);

    // A correction keeps the audio and changes the words.
    const auto g3 = model().textOnlyReplace(idx[0], idx[0], "hello there");
    model().acceptGroup(*g3);
    // Two words of replacement text still make one unit at the same index, so the indices behind
    // it hold.
    EXPECT_EQ(model().unit(model().currentUnits()[idx[0]]).text, "hello there");
    EXPECT_NEAR(model().getTotalDuration(), total + 0.4, 1e-6);

    // Resizing a pause, then throwing everything pending away.
    const auto pause = idx[0] + 1;
    // Guards the choice of index: the resize below needs a pause, and the unit behind the first
    // word must be one for the call to succeed.
    ASSERT_TRUE(model().unit(model().currentUnits()[pause]).isSilence);
    ASSERT_TRUE(model().resizeSilence(pause, 1500));
    EXPECT_THROW(model().resizeSilence(idx[2] + 1, 100), ModelError); // a word, not a pause
    model().rejectAllAndCommit(*created);
    EXPECT_FALSE(model().hasPendingEdits());
    EXPECT_THROW(model().acceptGroup(9999), ModelError);
}

// Each composition's length is the one it plays, to the last bit: the
// original's (read first while the working state plays as it does, then
// after an edit moved on), the edited one's as committed, and still as
// committed while the working state holds a pending deletion that shortens
// what plays now.
TEST_F(ModelTest, CompositionLengthsAreWhatEachPlays)
{
    const double original = model().getTotalDuration();
    // Reads the list again at each call and keys it by composition id, so a comparison covers the
    // set of compositions as well as their lengths.
    const auto lengths = [&] {
        std::map<uint64_t, double> out;
        for (const auto &c : model().getCommits())
            out[c.commitId] = c.durationSeconds;
        return out;
    };
    EXPECT_EQ(lengths(), (std::map<uint64_t, double>{{0, original}}));
    const auto idx = wordIndices(model());
    const auto [committed, created] = model().deleteRangeAndCommit(idx[2], idx[3], 0);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(lengths(), (std::map<uint64_t, double>{{0, original}, {*created, committed}}));

    ASSERT_TRUE(model().deleteRange(idx[0], idx[0]).has_value());
    // The staged deletion counts at once in what the working state plays, whereas the map compared
    // next must not notice it.
    EXPECT_LT(model().getTotalDuration(), committed);
    EXPECT_EQ(lengths(), (std::map<uint64_t, double>{{0, original}, {*created, committed}}));

    // A word both play, played longer and then as it was: both lengths follow.
    const uint64_t last = wordIndices(model()).back();
    // The last word lies outside both the committed cut and the staged one, so the original and
    // the edited composition both play it and a longer preview reaches both.
    const Unit word = model().unit(model().currentUnits()[last]);
    model().setTargetWordPreviewRange(last, word.start, word.end + 0.5);
    const auto longer = lengths();
    EXPECT_NEAR(longer.at(0), original + 0.5, 1e-9);
    EXPECT_NEAR(longer.at(*created), committed + 0.5, 1e-9);
    // Equality without a tolerance again: lengths adjusted by adding 0.5 and later subtracting it
    // could end a rounding error away from where they began.
    model().clearTargetWordPreview();
    EXPECT_EQ(lengths(), (std::map<uint64_t, double>{{0, original}, {*created, committed}}));
}

// A committed delete's start times, total and composition are those of the
// entries it leaves, summed from the first (to the last bit), whether the
// times before it were at hand (read just before) or not, with or without a
// pending edit elsewhere and a word played longer.
TEST_F(ModelTest, ACommittedDeleteLeavesTheTimesOfWhatItKeeps)
{
    // Every state index's start and the total, summed over the units as
    // they play (a pending delete plays nothing).
    const auto summed = [this] {
        const auto ids = model().currentUnits();
        const auto state = model().getCurrentState();
        std::vector<double> starts;
        double t = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            starts.push_back(t);
            // A pending delete keeps its index but plays for no time, so the unit behind it gets
            // the same start.
            if (!(state[i].edit && state[i].edit->status == ApiEditStatus::delete_))
                t += model().unit(ids[i]).duration();
        }
        // The closing entry is the total, which makes the list one longer than the units.
        starts.push_back(t);
        return starts;
    };
    const auto startsNow = [this] {
        std::vector<double> starts;
        // The index one past the last unit is allowed and gives the total, so the loop includes it
        // to match the extra entry of the summed list.
        for (uint64_t i = 0; i <= model().currentUnits().size(); ++i)
            starts.push_back(model().getUnitCumulativeStartTime(i));
        return starts;
    };
    struct Case {
        const char *name;
        bool timesRead;       // the times read just before the delete
        bool pendingElsewhere; // a deletion staged ahead of it, left pending
        int first;            // the first word deleted, from the end when negative
        int words;            // how many words from there
    };
    const Case cases[] = {
        {"first word, times read", true, false, 0, 1},
        {"first word, times not read", false, false, 0, 1},
        {"a range in the middle, times read", true, false, 3, 3},
        {"the last word, times read", true, false, -1, 1},
        {"behind a pending deletion, times read", true, true, 4, 2},
        {"behind a pending deletion, times not read", false, true, 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so that neither the edits nor any times worked out in the
        // case before carry over. The default options do, since nothing here plays.
        m_model = std::make_unique<EditorModel>();
        m_model->importRecording(importRequest());
        std::optional<uint64_t> commit = model().getActiveCommitId();
        // Made once, so that the delete below edits a composition of its own.
        commit = std::get<1>(model().deleteRangeAndCommit(0, 0, *commit)).value_or(*commit);
        // Looked up only after the delete above, which moved the words. The size check keeps the
        // highest word the cases use, words 3 to 5, within the list.
        auto words = wordIndices(model());
        ASSERT_GE(words.size(), 8u);
        if (c.pendingElsewhere) {
            ASSERT_TRUE(model().deleteRange(words[1], words[1]).has_value());
        }
        // A word played longer moves every time after it.
        const Unit played = model().unit(model().currentUnits()[words[2]]);
        model().setTargetWordPreviewRange(words[2], played.start, played.end + 0.125);
        // The preview goes on and straight off again, so the delete below meets this word at its
        // own length.
        model().clearTargetWordPreview();
        // The result is dropped on purpose: the case only needs the times to have been asked for
        // just before the delete.
        if (c.timesRead)
            model().getTotalDuration();
        words = wordIndices(model());
        // A negative first counts from the end, so with 10 words -1 picks word 9. A first of 3
        // with 3 words runs from word 3 to word 5. The negative case ignores the word count and
        // deletes up to the final unit, taking any trailing pause with it.
        const size_t from = c.first < 0 ? words.size() - size_t(-c.first) : size_t(c.first);
        const uint64_t last = c.first < 0 ? model().currentUnits().size() - 1 : words[from + size_t(c.words) - 1];
        const auto [total, made] = model().deleteRangeAndCommit(words[from], last, *commit);
        EXPECT_FALSE(made.has_value());

        const std::vector<double> expected = summed();
        // Compared without a tolerance: summing from the first unit is one fixed order of
        // additions, and a total got by subtracting the cut could differ in its last bits.
        EXPECT_EQ(total, expected.back());
        EXPECT_EQ(startsNow(), expected);
        EXPECT_EQ(model().hasPendingEdits(), c.pendingElsewhere);
        EXPECT_EQ(model().getPendingGroups().size(), c.pendingElsewhere ? 1u : 0u);
        // The composition plays what the working state plays but its pending deletion.
        double committed = 0;
        for (const auto &info : model().getCommits())
            if (info.commitId == *commit)
                committed = info.durationSeconds;
        if (c.pendingElsewhere) {
            // The composition still plays the word whose deletion is only staged, so it is longer
            // by that word. words[1] remains valid because these cases cut from word 4 onwards.
            // The tolerance allows for the sum being formed in another order.
            EXPECT_NEAR(committed, total + model().unit(model().currentUnits()[words[1]]).duration(), 1e-9);
        } else {
            EXPECT_EQ(committed, total);
        }
        // Undone, the times are the ones before it again.
        model().undo();
        EXPECT_EQ(startsNow(), summed());
    }
}

TEST_F(ModelTest, CompositionsAreMadeRenamedDuplicatedAndDeleted)
{
    const auto idx = wordIndices(model());
    const auto [d, first] = model().deleteRangeAndCommit(idx[0], idx[0], 0);
    // Copied before anything else changes, to keep the original's length for the switch back to it
    // further down.
    const auto raw = model().getCommits().front();
    model().renameCommit(*first, "Short cut");
    // Making a copy leaves the active composition alone, whereas commit() below makes its new
    // composition the active one.
    const uint64_t copy = model().duplicateCommit(*first, "Backup");
    EXPECT_EQ(model().getActiveCommitId(), first);
    const uint64_t named = model().commit(std::string("Named"));
    EXPECT_EQ(model().getActiveCommitId(), named);

    auto names = [&] {
        std::map<uint64_t, std::string> out;
        for (const auto &c : model().getCommits())
            out[c.commitId] = c.name.value_or("");
        return out;
    };
    // Comparing whole maps also proves that no further composition exists, and that the original
    // has no name.
    EXPECT_EQ(names(), (std::map<uint64_t, std::string>{{0, ""}, {*first, "Short cut"}, {copy, "Backup"}, {named, "Named"}}));
    EXPECT_EQ(model().getCommits().back().createdAtSecs, 1767268800u);

    // Switching brings the composition's words back.
    model().restoreCommit(0, named);
    EXPECT_NEAR(model().getTotalDuration(), raw.durationSeconds, 1e-6);
    // The first argument is where to go and the second the composition active at that moment. The
    // named one has to be active again for the deletion below to need its fallback.
    model().restoreCommit(named, 0);

    // Deleting the active composition falls back to the one given.
    const auto [active, dur] = model().deleteAndFallback(named, copy);
    EXPECT_EQ(active, copy);
    EXPECT_EQ(model().getActiveCommitId(), copy);
    // The original is protected: it can be neither deleted nor, by the next call, updated in
    // place.
    EXPECT_THROW(model().deleteAndFallback(0, 0), ModelError);
    EXPECT_THROW(model().updateCommit(0), ModelError);
    const auto [dupId, dupDur] = model().duplicateAndRestore(copy, copy, "Copy of Backup");
    // Unlike duplicateCommit, this call also moves to the copy it makes.
    EXPECT_EQ(model().getActiveCommitId(), dupId);
}

TEST_F(ModelTest, CompoundEditsUndoAsOneStep)
{
    const auto before = model().currentUnits();
    model().beginCompound();
    // The target is the original, so this first edit makes a composition, and the two edits after
    // it must name that new id to go on in the same place.
    const auto [d1, c1] = model().deleteRangeAndCommit(0, 0, 0);
    model().insertSilenceAndCommit(0, 300, *c1);
    model().setParagraphStartAndCommit(2, true, *c1);
    model().endCompound();
    const auto journal = model().getHistoryJournal();
    ASSERT_EQ(journal.undo.size(), 1u);
    // The three edits share one entry that remembers how many it holds. That is why a single undo
    // takes back all of them, the new composition included.
    EXPECT_EQ(journal.undo[0].count, 3u);
    EXPECT_EQ(model().undo(), 0u);
    EXPECT_EQ(model().currentUnits(), before);
}

TEST_F(ModelTest, BadIndicesAndIdsFailWithATextAndChangeNothing)
{
    // n is the first index past the end. As a unit index it is already bad, but as a position or a
    // start time it still means the end, so those calls need n + 1 to fail.
    const uint64_t n = model().currentUnits().size();
    const auto before = model().getCurrentState();
    // The calls share one model and run in turn, covering indices past the end, reversed ranges,
    // unknown ids, an empty speaker and an unknown channel name. The last fails because an import
    // leaves nothing to undo, which also means none of the others may have journaled a step.
    const std::function<void()> calls[] = {
        [&] { model().deleteRange(0, n); },
        [&] { model().deleteRange(3, 2); },
        [&] { model().deleteRangeAndCommit(n, n, 0); },
        [&] { model().deleteRangeAndCommit(0, 0, 77); },
        [&] { model().insertSilenceAndCommit(0, 100, 77); },
        [&] { model().getStateUnitIds(0, n); },
        [&] { model().getUnitCumulativeStartTime(n + 1); },
        [&] { model().setParagraphStartAndCommit(n, true, 0); },
        [&] { model().assignSpeakerAndCommit(0, 1, "", 0); },
        [&] { model().replaceWithUnitsAndCommit(0, 0, {999999}, 0); },
        [&] { model().restoreUnitsAndCommit({1}, n + 1, 0); },
        [&] { model().moveUnitAndCommit(1, 0, 0); },
        [&] { model().getUnitInfo(0); },
        [&] { model().getRecalibrationBounds(n); },
        [&] { model().setUnitGainDb(n, 3.f); },
        [&] { model().restoreCommit(42, 0); },
        [&] { model().renameCommit(42, "x"); },
        [&] { model().acceptGroupAndCommit(5, 0); },
        [&] { model().getWaveformForTimelineRange(5, 1, 10); },
        [&] { model().setUnitChannelGain(0, 0, "drums", 3); },
        [&] { model().undo(); },
    };
    int i = 0;
    for (const auto &call : calls) {
        // The trace prints the position in the list, counted from 0, as the calls have no names of
        // their own.
        SCOPED_TRACE(i++);
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const ModelError &e) {
            // The wording is left open; the length only rules out an empty or token message.
            EXPECT_GT(std::string(e.what()).size(), 10u);
        }
    }
    // Checked once after the whole list, so a change left behind by any call, even a partial one,
    // shows up here.
    EXPECT_EQ(model().getCurrentState(), before);
    EXPECT_FALSE(model().hasPendingEdits());
    EXPECT_EQ(model().getCommits().size(), 1u);
    // Still working.
    const auto [d, created] = model().deleteRangeAndCommit(0, 0, 0);
    // The first edit of the original still has to make a composition, which shows that the refused
    // commits did not leave the model on another one.
    EXPECT_TRUE(created.has_value());
}

TEST_F(ModelTest, TransportFollowsTheClockAndSpeed)
{
    const double total = model().getTotalDuration();
    model().playAudio();
    model().seekAudio(1.0);
    advance(2000);
    // One second from the seek plus two seconds of clock at normal speed.
    EXPECT_NEAR(model().getPlaybackPosition(), 3.0, 1e-9);
    // A new speed applies from the position already reached: 3.0 + 2 × 1.5 = 6.0. Applied to all
    // the time since the seek it would give 1.0 + 4 × 1.5 = 7.0.
    model().setPlaybackSpeed(1.5);
    advance(2000);
    const auto s = model().playbackSnapshot();
    EXPECT_TRUE(s.isPlaying);
    EXPECT_FALSE(s.isPaused);
    EXPECT_NEAR(s.positionSeconds, 6.0, 1e-9);
    EXPECT_EQ(s.currentUnitIndex, model().getUnitIndexAtPosition(6.0));
    ASSERT_TRUE(s.currentUnitIndex);
    // A unit owns the time from its own start up to, but not including, the start of the next, so
    // exactly one unit answers for a position.
    EXPECT_LE(model().getUnitCumulativeStartTime(*s.currentUnitIndex), 6.0);
    EXPECT_GT(model().getUnitCumulativeStartTime(*s.currentUnitIndex + 1), 6.0);

    model().pauseAudio();
    advance(5000);
    EXPECT_EQ(model().getPlaybackState(), (PlaybackFlags{false, true}));
    // The five seconds spent paused must not count, neither now nor when playing resumes.
    EXPECT_NEAR(model().getPlaybackPosition(), 6.0, 1e-9);

    model().playAudio();
    // Far more time than is left, so playback has to stop by itself and hold the position at the
    // total instead of running on.
    advance(60000);
    const auto end = model().playbackSnapshot();
    EXPECT_FALSE(end.isPlaying);
    EXPECT_NEAR(end.positionSeconds, total, 1e-9);
    EXPECT_FALSE(model().getUnitIndexAtPosition(total + 1).has_value());
    EXPECT_THROW(model().setPlaybackSpeed(0), ModelError);
}

TEST_F(ModelTest, WaveformShowsWordsPausesAndGain)
{
    const auto &rec = recording();
    const auto &w = rec.transcript.words;
    // One bucket per 10 ms over the first word and the pause after it.
    const double t0 = w[0].start, t1 = w[1].start;
    // 100 buckets a second makes each 10 ms wide. Rounding matters: 0.57 * 100 comes out just
    // under 57 in floating point and a plain cast would give 56.
    const auto buckets = model().getWaveformForTimelineRange(t0, t1, uint32_t(std::lround((t1 - t0) * 100)));
    double wordPeak = 0, pausePeak = 0;
    for (const auto &b : buckets) {
        const double peak = std::max(std::fabs(b.minAmplitude), std::fabs(b.maxAmplitude));
        // A bucket counts for the word only if it ends by the word's end, and for the pause only
        // from 10 ms behind it. One that straddles the edge holds both and is left out of either
        // peak.
        if (b.timelineSeconds + 0.01 <= w[0].end)
            wordPeak = std::max(wordPeak, peak);
        else if (b.timelineSeconds >= w[0].end + 0.01)
            pausePeak = std::max(pausePeak, peak);
    }
    EXPECT_GT(wordPeak, 0.3);
    EXPECT_LT(pausePeak, 0.01);

    // The whole recording in three buckets matches the samples' extremes.
    const auto coarse = model().getWaveformForTimelineRange(0, model().getTotalDuration(), 3);
    ASSERT_EQ(coarse.size(), 3u);
    const auto [lo, hi] = std::minmax_element(rec.samples.begin(), rec.samples.end());
    // The extremes may fall in any of the three buckets, so the smallest minimum and the largest
    // maximum are compared, not single buckets.
    EXPECT_NEAR(std::min({coarse[0].minAmplitude, coarse[1].minAmplitude, coarse[2].minAmplitude}), *lo, 1e-3);
    EXPECT_NEAR(std::max({coarse[0].maxAmplitude, coarse[1].maxAmplitude, coarse[2].maxAmplitude}), *hi, 1e-3);

    // +6 dB on the first word doubles its waveform.
    const uint64_t first = wordIndices(model())[0];
    // A single bucket over the whole word yields its peak, the reference for the gain steps below.
    const auto plain = model().getWaveformForTimelineRange(w[0].start, w[0].end, 1)[0];
    // 6.0206 dB is 20 · log10(2), a factor of two in amplitude. The live gain shows in the
    // waveform without a commit and goes again when the preview is cleared.
    model().setUnitGainDbLive(first, 6.0206f);
    EXPECT_NEAR(model().getWaveformForTimelineRange(w[0].start, w[0].end, 1)[0].maxAmplitude, 2 * plain.maxAmplitude, 1e-3);
    model().clearUnitGainPreview(first);
    EXPECT_NEAR(model().getWaveformForTimelineRange(w[0].start, w[0].end, 1)[0].maxAmplitude, plain.maxAmplitude, 1e-6);
    EXPECT_EQ(model().getSourceWaveformForUnit(first, w[0].start, w[0].end, 4).size(), 4u);
}

// The bounds of a word reach over the pauses on either side of it, up to the neighbouring words.
// Within them retiming trades time between the word and those pauses.
TEST_F(ModelTest, RetimingAWordMovesItsNeighbours)
{
    const auto &w = recording().transcript.words;
    const uint64_t i = wordIndices(model())[1];
    const auto bounds = model().getRecalibrationBounds(i);
    // Both bounds are optional and are dereferenced below, so a missing one must end the test
    // here.
    ASSERT_TRUE(bounds.minStartSec && bounds.maxEndSec);
    EXPECT_NEAR(*bounds.minStartSec, w[0].end, 1e-6); // the pause before it
    EXPECT_NEAR(*bounds.maxEndSec, w[2].start, 1e-6); // the pause after it

    // Starting 50 ms early eats part of the pause in front, which is resized. Ending at the upper
    // bound uses up the whole pause behind, which is zeroed.
    const auto out = model().recalibrateTargetWord(i, w[1].start - 0.05, *bounds.maxEndSec);
    EXPECT_EQ(out.before, SideOutcome::silenceResized);
    EXPECT_EQ(out.after, SideOutcome::silenceZeroed);
    // The pause in front got shorter but was not removed, so the word keeps its index.
    EXPECT_EQ(out.value3, i);
    const auto info = model().getUnitInfo(model().currentUnits()[i]);
    EXPECT_NEAR(info.start, w[1].start - 0.05, 1e-9);
    EXPECT_EQ(info.audioFileId, importRequest().audioFileId);
    // What the word gains its two pauses lose, so the length of the timeline stays as it was.
    EXPECT_NEAR(model().getTotalDuration(), recording().duration(), 1e-6);
    // This range starts before the end of the first word, outside the lower bound.
    EXPECT_THROW(model().recalibrateTargetWord(i, 0.0, 0.01), ModelError);

    EXPECT_NEAR(model().setTargetWordPreviewRange(i, w[1].start, w[1].end), model().getUnitCumulativeStartTime(i), 1e-9);
    model().clearTargetWordPreview();

    model().setUnitChannelGain(i, i + 2, "Music", -6);
    // The range of a channel gain includes its last index: i + 2 has it and i + 3 does not.
    EXPECT_EQ(model().getUnitChannelConfig(i + 2).musicGain, -6);
    EXPECT_EQ(model().getUnitChannelConfig(i + 3).musicGain, 0);
}

// The transcript read goes to the application written straight from the
// model; it must be byte for byte what encoding the records gives.
TEST_F(ModelTest, TheWrittenTranscriptReadIsTheEncodingOfItsRecords)
{
    const std::string clip = projectDir() + "/clip.wav";
    model().transcodeToEditorWorkingWav(path("speech.wav"), clip);
    const uint64_t clipUnit = model().importAudioAsUnitFromPath(clip, std::string("clip.wav"));
    const auto idx = wordIndices(model());
    const auto [d1, created] = model().deleteRangeAndCommit(idx[1], idx[1], 0); // the original now differs
    ASSERT_TRUE(created);
    // One unit cut and one put in at the front cancel out, so idx[2] to idx[5] still name the same
    // words in the staged edits below.
    model().insertUnitAndCommit(clipUnit, 0, *created); // an imported group with its file name
    model().setUnitGainDbLive(idx[4], -3.5f);
    ASSERT_TRUE(model().deleteRange(idx[2], idx[3]));     // pending delete
    ASSERT_TRUE(model().insertSilence(idx[5], 400));      // pending insert
    // A correction longer than a word usually is, with text of several bytes
    // a character, and one of exactly eight bytes.
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "Grüße, naïve café ";
    ASSERT_TRUE(model().textOnlyReplace(idx[6], idx[6], longText));
    ASSERT_TRUE(model().textOnlyReplace(idx[7], idx[7], "eightch."));

    // Runs one writer call against a fresh buffer and moves the bytes out, so both reads can be
    // compared with their encodings in the same way.
    const auto written = [](auto write) {
        VectorWriter w;
        write(w);
        return std::move(w).takeBytes();
    };
    const auto current = model().getSpeakerGroups();
    const auto original = model().getOriginalSpeakerGroups();
    // Makes sure the comparison includes an imported group, which would otherwise go untested
    // without notice.
    ASSERT_TRUE(current.front().isImported);
    EXPECT_EQ(written([&](WireWriter &w) { model().writeSpeakerGroups(w); }), encodeToBytes(current));
    EXPECT_EQ(written([&](WireWriter &w) { model().writeOriginalSpeakerGroups(w); }), encodeToBytes(original));
}

namespace {

// The groups a change read gives, made from the groups of the read it is a
// change since.
std::vector<ApiSpeakerGroup> withChange(const std::vector<ApiSpeakerGroup> &before,
                                        const ApiSpeakerGroupsChange &change)
{
    const size_t later = change.laterFirstUnitIds.size();
    EXPECT_EQ(change.laterStartsMs.size(), later);
    // The kept groups come from both ends of the old read and must not overlap. With 10 old
    // groups, firstGroup 4 and 5 later ones, groups 0 to 3 and 5 to 9 are kept and group 4 is
    // replaced by change.groups.
    EXPECT_LE(size_t(change.firstGroup) + later, before.size());
    std::vector<ApiSpeakerGroup> out(before.begin(), before.begin() + change.firstGroup);
    out.insert(out.end(), change.groups.begin(), change.groups.end());
    for (size_t k = 0; k < later; ++k) {
        ApiSpeakerGroup g = before[before.size() - later + k];
        // The later groups are matched by counting from the end of the old read; the id of the
        // first unit proves that the match is right.
        EXPECT_EQ(g.words.front().unitId, change.laterFirstUnitIds[k]);
        // One shift taken from the first word moves the whole group, as nothing inside a later
        // group has changed.
        const int64_t shift = change.laterStartsMs[k] - g.words.front().startMs;
        g.startMs += shift;
        g.endMs += shift;
        for (ApiWordEntry &w : g.words) {
            // Places in the state move by the same number for all later groups, unlike times,
            // where each group has a new start of its own.
            w.stateIndex += change.laterIndexShift;
            w.startMs += shift;
            w.endMs += shift;
        }
        out.push_back(std::move(g));
    }
    EXPECT_EQ(out.size(), size_t(change.groupCount));
    return out;
}

} // namespace

// After each change below, a change read since the read before it, put
// together with that read, gives what a whole read gives; a delete in the
// middle reads only the groups around it.
TEST_F(ModelTest, AChangeReadGivesWhatAWholeReadGives)
{
    // Paragraphs of two words, so that every edit has groups on either side.
    std::optional<uint64_t> commit = model().getActiveCommitId();
    const auto words = wordIndices(model());
    for (size_t k = 2; k < words.size(); k += 2)
        if (const auto made = std::get<1>(model().setParagraphStartAndCommit(words[k], true, *commit)))
            commit = made;
    ASSERT_GE(model().getSpeakerGroups().size(), 8u);
    // The state index of word `k` from the start (from the end when negative).
    const auto word = [this](int k) {
        // Looked up at each call, because the changes run one after another and keep moving the
        // words.
        const auto now = wordIndices(model());
        return now[k < 0 ? now.size() - size_t(-k) : size_t(k)];
    };
    const auto middle = [&] { return word(int(wordIndices(model()).size() / 2)); };
    const auto unitAt = [this](uint64_t i) { return model().currentUnits()[i]; };
    // The first pause at or behind index i, or 0 when there is none.
    const auto pauseAfter = [this](uint64_t i) {
        const auto ids = model().currentUnits();
        for (uint64_t k = i; k < ids.size(); ++k)
            if (model().unit(ids[k]).isSilence)
                return k;
        return uint64_t(0);
    };
    // An imported clip stands in a group of its own: the words on either
    // side of it begin or end groups because of it.
    const std::string clipPath = projectDir() + "/clip.wav";
    model().transcodeToEditorWorkingWav(path("speech.wav"), clipPath);
    const uint64_t clip = model().importAudioAsUnitFromPath(clipPath, std::string("clip.wav"));
    const auto clipAt = [&] {
        const auto ids = model().currentUnits();
        // While the clip is not placed this gives the number of units, one past the last index, so
        // it is only of use between the clip's insertion and its removal.
        return uint64_t(std::find(ids.begin(), ids.end(), clip) - ids.begin());
    };
    struct Change {
        const char *name;
        std::function<void()> run;
    };
    // These run in order on one model and build on each other: a preview is cleared by the entry
    // after the one that set it, undo and redo act on the latest steps, and the clip has to be
    // placed before its neighbours and the clip itself are deleted. Moving an entry changes what
    // the later ones test.
    const std::vector<Change> changes = {
        {"delete in the middle", [&] { model().deleteRangeAndCommit(middle(), middle(), *commit); }},
        {"delete at the start", [&] { model().deleteRangeAndCommit(0, word(0), *commit); }},
        {"delete at the end",
         [&] { model().deleteRangeAndCommit(word(-1), model().currentUnits().size() - 1, *commit); }},
        {"two deletes",
         [&] {
             // Two edits far apart fall between two reads, so the one change read has to cover
             // both of them.
             model().deleteRangeAndCommit(word(-3), word(-3), *commit);
             model().deleteRangeAndCommit(word(1), word(1), *commit);
         }},
        {"a delete, then a live gain after it",
         [&] {
             model().deleteRangeAndCommit(word(2), word(2), *commit);
             model().setUnitGainDbLive(word(-2), -6.0f);
         }},
        {"a delete, then the live gain cleared",
         [&] {
             model().deleteRangeAndCommit(word(2), word(2), *commit);
             // Clears the gain the entry before has set. The delete is near the front, so counting
             // from the end still finds the same word.
             model().clearUnitGainPreview(word(-2));
         }},
        {"a delete, then a word previewed longer after it",
         [&] {
             model().deleteRangeAndCommit(word(2), word(2), *commit);
             const Unit u = model().unit(unitAt(word(-2)));
             model().setTargetWordPreviewRange(word(-2), u.start, u.end + 0.25);
         }},
        {"the preview cleared", [&] { model().clearTargetWordPreview(); }},
        {"a delete, then a word's gain set after it",
         [&] {
             model().deleteRangeAndCommit(word(2), word(2), *commit);
             model().setUnitGainDb(word(-2), -4.0f);
         }},
        {"a pause inserted", [&] { model().insertSilenceAndCommit(middle(), 300, *commit); }},
        {"a pause resized",
         [&] { model().resizeSilenceAndCommit(pauseAfter(middle()), 900, *commit); }},
        {"a paragraph joined", [&] { model().setParagraphStartAndCommit(middle(), false, *commit); }},
        {"a speaker assigned", [&] { model().assignSpeakerAndCommit(middle(), middle(), "S2", *commit); }},
        {"a word put back",
         [&] {
             const std::vector<uint64_t> ids{unitAt(word(1))};
             model().resetRangeAndCommit(word(1), word(1), ids, *commit);
         }},
        {"a word copied",
         [&] { model().copyUnitsToPositionAndCommit({unitAt(word(3))}, middle(), *commit); }},
        {"undo", [&] { model().undo(); }},
        {"redo", [&] { model().redo(); }},
        {"a delete, then its undo",
         [&] {
             // Both steps fall between two reads, so the groups end as they began although the
             // state has changed twice.
             model().deleteRangeAndCommit(word(5), word(6), *commit);
             model().undo();
         }},
        {"two undos, then a redo",
         [&] {
             model().undo();
             model().undo();
             model().redo();
         }},
        {"a clip placed inside a group",
         [&] {
             // Ahead of a group's second unit, which begins no group of itself.
             const auto groups = model().getSpeakerGroups();
             const auto &inside = groups[groups.size() / 2];
             ASSERT_GE(inside.words.size(), 2u);
             model().insertUnitAndCommit(clip, uint64_t(inside.words[1].stateIndex), *commit);
         }},
        {"the unit after the clip deleted", [&] { model().deleteRangeAndCommit(clipAt() + 1, clipAt() + 1, *commit); }},
        {"the unit before the clip deleted", [&] { model().deleteRangeAndCommit(clipAt() - 1, clipAt() - 1, *commit); }},
        {"the clip removed", [&] { model().removeUnitAndCommit(clip, *commit); }},
        {"a delete staged", [&] { ASSERT_TRUE(model().deleteRange(word(4), word(4))); }},
        {"nothing", [] {}},
    };
    // Starts the chain of reads: each later call names the read before it and is answered with
    // what changed since.
    uint64_t readId = model().getSpeakerGroupsChange(0).readId;
    model().deleteRangeAndCommit(middle(), middle(), *commit);
    const ApiSpeakerGroupsChange around = model().getSpeakerGroupsChange(readId);
    // Groups are kept in front and behind, and fewer are sent than exist. This proves the read is
    // partial, which the loop below would not notice, since whole reads would satisfy it too.
    EXPECT_GT(around.firstGroup, 0);
    EXPECT_FALSE(around.laterFirstUnitIds.empty());
    EXPECT_LT(around.groups.size(), size_t(around.groupCount));

    // Nothing is edited between the read above and this one, so these groups are the state that
    // around.readId stands for.
    std::vector<ApiSpeakerGroup> shown = model().getSpeakerGroups();
    readId = around.readId;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.run();
        const ApiSpeakerGroupsChange read = model().getSpeakerGroupsChange(readId);
        const std::vector<ApiSpeakerGroup> whole = model().getSpeakerGroups();
        const std::vector<ApiSpeakerGroup> made = withChange(shown, read);
        ASSERT_EQ(made.size(), whole.size());
        for (size_t g = 0; g < whole.size(); ++g)
            EXPECT_TRUE(made[g] == whole[g]) << "group " << g;
        // The next round starts from the whole read and not from the rebuilt groups, so a mismatch
        // in one change does not spread to those after it.
        shown = whole;
        readId = read.readId;
    }

    // A read made in between: the next one is whole.
    model().deleteRangeAndCommit(middle(), middle(), *commit);
    model().getSpeakerGroupsChange(0);
    // readId no longer names the latest read, as the call above made a newer one. The answer then
    // starts at group 0 and carries every group.
    const ApiSpeakerGroupsChange read = model().getSpeakerGroupsChange(readId);
    EXPECT_EQ(read.firstGroup, 0);
    EXPECT_EQ(read.groups.size(), size_t(read.groupCount));
}

TEST_F(ModelTest, PickedAudioIsConvertedWithProgress)
{
    EXPECT_EQ(model().getImportProgress(), (ProgressPair{0, 0}));
    const std::string out = projectDir() + "/picked.wav";
    model().transcodeToEditorWorkingWav(path("speech.wav"), out);
    const auto [done, total] = model().getImportProgress();
    // Without this, the equality below would also hold for the 0 and 0 reported before any
    // conversion.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(done, total);
    const uint64_t unitId = model().importAudioAsUnitFromPath(out, std::nullopt);
    EXPECT_NEAR(model().getUnitInfo(unitId).value6, recording().duration(), 1e-3);
    EXPECT_THROW(model().moveUnitAndCommit(unitId, 0, 0), ModelError); // staged, not placed yet
}

} // namespace corvane::engine::model::testing
