// Dereverb and plosive repair renders, word volume correction with its revert
// plan, and auto level.

#include "app/state/recording/auto_level_plan.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/word_volume_revert_plan.h"
#include "processing_fixture.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_mix.h"

namespace corvane::testing {
namespace {

using SourceEffects = ProcessingTest;

// Keeps the order of the states and drops all fields but the id, so comparing two results shows
// whether the same units stand in the same places; a changed gain alone goes unnoticed.
std::vector<uint64_t> unitIds(const std::vector<engine::ApiUnitState> &states)
{
    std::vector<uint64_t> ids;
    for (const auto &s : states)
        ids.push_back(s.unitId);
    return ids;
}

TEST_F(SourceEffects, ADereverbFinishingWithin500msShowsNoBusyState)
{
    auto handle = openScripted();
    // Snapshots taken while the recording opened are dropped, so the loop below judges the ones
    // from the level change.
    m_snapshots.clear();
    // No render gate is set and the test does not advance the fake timers itself, so the change
    // ends before the 500 ms delay of the busy state has run.
    EXPECT_EQ(runTask(m_session->sourceEffects().setDereverbLevel(DereverbLevel::light)), EditResult::applied);
    for (const auto &s : m_snapshots)
        EXPECT_FALSE(s.isBusy || s.dereverbRenderProgress);
    EXPECT_EQ(state().appliedDereverbLevel, DereverbLevel::light);
    // The engine keeps the level as a number; light is 1.
    EXPECT_EQ(runTask(handle->getEffectsState()).dereverbLevel, 1);
    EXPECT_EQ(runTask(m_session->sourceEffects().setDereverbLevel(DereverbLevel::light)), EditResult::nothingToDo);
}

TEST_F(SourceEffects, ASlowDereverbShowsBusyAndProgressAndCancelRestoresThePreviousLevel)
{
    auto handle = openScripted();
    ASSERT_EQ(runTask(m_session->sourceEffects().setDereverbLevel(DereverbLevel::light)), EditResult::applied);
    // The gate is set after light has been applied, so it holds back the strong render alone. The
    // handle waits on it after the engine has answered, which means the engine has really taken
    // strong by the time the cancel has to undo it.
    handle->renderGate = Completion::create();
    auto changing = m_session->sourceEffects().setDereverbLevel(DereverbLevel::strong);
    // The first call was the one for light, so a count of 2 means the request for strong has
    // reached the handle.
    ASSERT_TRUE(waitUntil([&] { return count("setDereverbLevel") == 2; }));
    EXPECT_EQ(state().dereverbLevel, DereverbLevel::strong);
    // While a render runs, the chosen level already shows the target but the applied level falls
    // back to off, not to the earlier light.
    EXPECT_EQ(state().appliedDereverbLevel, DereverbLevel::off);
    EXPECT_EQ(runTask(m_session->sourceEffects().setDereverbLevel(DereverbLevel::max)), EditResult::refused) << "one change at a time";

    m_session->sourceEffects().requestDereverbCancel(); // before the busy state shows: nothing
    EXPECT_EQ(state().dereverbLevel, DereverbLevel::strong);
    // Checks both sides of the limit: nothing shows at 499 ms, and one more millisecond brings up
    // the busy state with progress 0.0.
    m_timers.advance(499ms);
    EXPECT_FALSE(state().isBusy);
    m_timers.advance(1ms);
    EXPECT_EQ(state().busyReason, std::optional<BusyReason>(BusyReason::preparingDereverb));
    EXPECT_EQ(state().dereverbRenderProgress, std::optional<double>(0.0));
    const int ticks = count("getDereverbRenderProgress");
    // Progress is polled on a timer, so one step of 100 ms must lead to exactly one more read of
    // the engine.
    m_timers.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return count("getDereverbRenderProgress") == ticks + 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(state().dereverbRenderProgress.has_value());

    // With the busy state showing, the cancel takes effect: the chosen level returns to light at
    // once, while the task itself stays open until the held answer is released.
    m_session->sourceEffects().requestDereverbCancel();
    EXPECT_EQ(state().dereverbLevel, DereverbLevel::light);
    handle->renderGate->complete();
    EXPECT_EQ(runTask(std::move(changing)), EditResult::cancelled);
    EXPECT_EQ(state().dereverbLevel, DereverbLevel::light);
    EXPECT_EQ(state().appliedDereverbLevel, DereverbLevel::light);
    EXPECT_FALSE(state().isBusy);
    EXPECT_FALSE(state().dereverbRenderProgress);
    // The engine had already finished the call for strong, so reading 1 here proves that the
    // cancel put light back in the engine and not just in the state.
    EXPECT_EQ(runTask(handle->getEffectsState()).dereverbLevel, 1);
}

TEST_F(SourceEffects, ASlowCompositionSwitchShowsTheDereverbBusyState)
{
    auto handle = openScripted();
    const qint64 original = *state().currentCommitId;
    const auto copy = runTask(m_session->compositions().duplicateCommit(original, "Copy", false));
    ASSERT_TRUE(copy);
    // Works whether or not duplicating switches to the copy: the target is whichever of the two
    // commits is not current, so the restore has a real switch to make.
    const qint64 target = state().currentCommitId == original ? *copy : original;
    // The same gate also holds the answer of restoreCommit, which makes the switch slow enough to
    // pass the 500 ms delay.
    handle->renderGate = Completion::create();
    auto switching = m_session->compositions().restoreCommit(target);
    ASSERT_TRUE(waitUntil([&] { return count("restoreCommit") >= 1; }));
    m_timers.advance(500ms);
    EXPECT_EQ(state().busyReason, std::optional<BusyReason>(BusyReason::preparingDereverb));
    EXPECT_EQ(state().dereverbRenderProgress, std::optional<double>(0.0));
    handle->renderGate->complete();
    EXPECT_EQ(runTask(std::move(switching)), EditResult::applied);
    EXPECT_FALSE(state().isBusy);
    EXPECT_FALSE(state().dereverbRenderProgress);
}

TEST_F(SourceEffects, PlosiveRepairRunsOneRenderAtATime)
{
    auto handle = openScripted();
    handle->renderGate = Completion::create();
    auto enabling = m_session->sourceEffects().setPlosiveRepairEnabled(true);
    // The task starts running as soon as it is called, so the switch shows the new value before
    // any event is processed.
    EXPECT_TRUE(state().plosiveRepairEnabled);
    // A second change while the first renders would take the first one's
    // setting as the value to go back to.
    EXPECT_EQ(runTask(m_session->sourceEffects().setPlosiveRepairEnabled(false)), EditResult::refused);
    // One call in total, although two changes were asked for: the refused one did not reach the
    // engine.
    ASSERT_TRUE(waitUntil([&] { return count("setPlosiveRepairEnabled") == 1; }));
    m_timers.advance(500ms);
    EXPECT_EQ(state().busyReason, std::optional<BusyReason>(BusyReason::preparingPlosiveRepair));
    m_session->sourceEffects().requestPlosiveRepairCancel();
    EXPECT_FALSE(state().plosiveRepairEnabled);
    handle->renderGate->complete();
    EXPECT_EQ(runTask(std::move(enabling)), EditResult::cancelled);
    // The handle lets the engine finish enabling before it waits on the gate, so false here means
    // the cancelled setting was written back.
    EXPECT_FALSE(runTask(handle->getEffectsState()).plosiveRepairEnabled);

    // Without a gate the next render answers directly, which shows that a cancelled change does
    // not block later ones.
    handle->renderGate.reset();
    EXPECT_EQ(runTask(m_session->sourceEffects().setPlosiveRepairEnabled(true)), EditResult::applied);
    EXPECT_TRUE(runTask(handle->getEffectsState()).plosiveRepairEnabled);
}

TEST(WordVolumeRevertPlan, RunsSplitAtPendingEdits)
{
    const auto unit = [](uint64_t id, bool pending = false) {
        engine::ApiUnitState s{};
        s.unitId = id;
        if (pending)
            s.edit = engine::ApiEdit{engine::ApiEditStatus::insert, 9, "x"};
        return s;
    };
    // Maps a replacement unit to the original it stands for: 103 came in for 3, and 105 for 5.
    const WordVolumeOriginals originals{{103, 3}, {105, 5}};
    struct Case {
        std::vector<engine::ApiUnitState> states;
        WordVolumeOriginals originals;
        QList<UnitRunReplacement> plan;
    };
    // Runs are given by position in the list, not by unit id. With nothing pending, 103 at 3 and
    // 105 at 5 form one run 3..5 that carries the untouched unit 4 along. If unit 4 has a pending
    // edit, the run splits into 3..3 and 5..5. If 103 itself is pending it is left out, and only
    // 105 at position 1 goes back to 5.
    const Case cases[] = {
        {{unit(0), unit(1), unit(2), unit(103), unit(4), unit(105)}, {}, {}},
        {{unit(0), unit(1), unit(2), unit(103), unit(4), unit(105)}, originals, {{3, 5, {3, 4, 5}}}},
        {{unit(0), unit(1), unit(2), unit(103), unit(4, true), unit(105)}, originals, {{3, 3, {3}}, {5, 5, {5}}}},
        {{unit(103, true), unit(105)}, originals, {{1, 1, {5}}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(planWordVolumeRevert(c.states, c.originals), c.plan);
    EXPECT_EQ((UnitRunReplacement{3, 5, {3, 4, 5}}).toString(), "UnitRunReplacement(3..5, [3, 4, 5])");
}

TEST_F(SourceEffects, WordVolumeCorrectionOnAndOffRestoresTheOriginalUnits)
{
    auto handle = openScripted();
    makeWordsUneven();
    // Taken after the gains are changed, since this uneven state is what switching the correction
    // off must bring back.
    const auto before = unitIds(runTask(handle->getCurrentState()));
    EXPECT_EQ(runTask(m_session->sourceEffects().setWordVolumeCorrectionEnabled(true)), EditResult::applied);
    EXPECT_TRUE(state().wordVolumeCorrectionEnabled);
    ASSERT_GE(state().wordVolumeCorrectionOriginals.size(), 3);
    EXPECT_FALSE(runTask(handle->hasPendingEdits()));
    // The correction replaces units with new ones instead of changing them in place, so the list
    // of ids differs.
    EXPECT_NE(unitIds(runTask(handle->getCurrentState())), before);
    EXPECT_FALSE(state().isBusy);

    EXPECT_EQ(runTask(m_session->sourceEffects().setWordVolumeCorrectionEnabled(false)), EditResult::applied);
    EXPECT_FALSE(state().wordVolumeCorrectionEnabled);
    EXPECT_TRUE(state().wordVolumeCorrectionOriginals.isEmpty());
    EXPECT_EQ(unitIds(runTask(handle->getCurrentState())), before);
}

TEST_F(SourceEffects, AFailedStepLeavesNoGroupAcceptedButUncommitted)
{
    auto handle = openScripted();
    makeWordsUneven();
    const auto before = unitIds(runTask(handle->getCurrentState()));
    // Calls are counted from 0: the first accept goes through to the engine, the second throws
    // before reaching it, and later ones work again, which the revert below relies on.
    handle->failAcceptGroupCall = 1;
    EXPECT_EQ(runTask(m_session->sourceEffects().setWordVolumeCorrectionEnabled(true)), EditResult::failed);
    ASSERT_GE(handle->acceptGroupCalls, 2) << "the correction needs three groups or more";
    EXPECT_TRUE(toastTexts().contains(SessionSourceEffects::wordVolumeFailedToast));
    EXPECT_FALSE(runTask(handle->hasPendingEdits()));
    EXPECT_TRUE(runTask(handle->getPendingGroups()).empty());
    EXPECT_FALSE(state().isBusy);
    // The group accepted before the failure is committed and still revertible.
    EXPECT_TRUE(state().wordVolumeCorrectionEnabled);
    // One group was accepted before the failure, so one original is remembered.
    EXPECT_EQ(state().wordVolumeCorrectionOriginals.size(), 1);
    EXPECT_EQ(runTask(m_session->sourceEffects().setWordVolumeCorrectionEnabled(false)), EditResult::applied);
    EXPECT_EQ(unitIds(runTask(handle->getCurrentState())), before);
}

TEST(AutoLevelPlan, SkipsSmallDifferencesAndSkipReasons)
{
    const auto suggestion = [](const char *speaker, double current, double suggested,
                               std::optional<std::string> skip = std::nullopt) {
        engine::ApiSpeakerLevelSuggestion s{};
        s.speakerId = speaker;
        s.currentGainDb = current;
        s.suggestedGainDb = suggested;
        s.skipReason = skip;
        return s;
    };
    engine::ApiAutoLevelReport report{};
    // Speaker a differs by 0.004 dB and is left alone, while b differs by 0.01 dB and is kept.
    // Speaker c would move by 6 dB but has a skip reason, so it drops out; d moves from -2.0 to
    // 3.0.
    report.suggestions = {suggestion("a", 1.0, 1.004), suggestion("b", 1.0, 1.01),
                          suggestion("c", 0.0, 6.0, "too short"), suggestion("d", -2.0, 3.0)};
    const AutoLevelPlan plan = planAutoLevel(report);
    EXPECT_EQ(plan.targets, (SpeakerGainMap{{"b", 1.01}, {"d", 3.0}}));
    // Holds the same speakers as the targets, with the gain each had before, so a skipped speaker
    // is not touched when auto level is undone.
    EXPECT_EQ(plan.previous, (SpeakerGainMap{{"b", 1.0}, {"d", -2.0}}));
}

TEST_F(SourceEffects, AutoLevelKeepsItsOwnGainsAndAManualFaderTurnsItOff)
{
    auto handle = openScripted();
    // Analysed before auto level is switched on, because the expected previous gains have to come
    // from the levels as they were.
    const auto report = runTask(handle->analyzeSpeakerLevels());
    ASSERT_FALSE(report.suggestions.empty());
    runTask(m_session->sourceEffects().setAutoLevelEnabled(true));
    EXPECT_TRUE(state().autoLevelEnabled) << "gains written by auto level itself keep it on";
    EXPECT_EQ(state().autoLevelPreviousGains, planAutoLevel(report).previous);
    EXPECT_FALSE(state().isBusy);

    const QString speaker = QString::fromStdString(report.suggestions.front().speakerId);
    EXPECT_EQ(runTask(m_session->mix().setSpeakerGain(speaker, -4.0)), EditResult::applied);
    EXPECT_FALSE(state().autoLevelEnabled);
    // The stored gains go together with the switch, so nothing is left that could later overwrite
    // the fader value set by hand.
    EXPECT_TRUE(state().autoLevelPreviousGains.isEmpty());
}

} // namespace
} // namespace corvane::testing
