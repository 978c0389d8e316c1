// The processing chain: macro map, coalesced parameter writes, switches,
// host configuration, the unavailable notice and its crash reports.

#include "app/state/recording/vantel_macro_map.h"
#include "processing_fixture.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_saving.h"

#include <cmath>
#include <limits>

namespace corvane::testing {
namespace {

using Processing = ProcessingTest;

// The braces set the remaining fields to zero; picking the bypass parameter needs only index and
// name.
engine::VstParameterInfo param(uint64_t index, const char *name)
{
    engine::VstParameterInfo p{};
    p.index = index;
    p.name = name;
    return p;
}

TEST(VantelMacroMap, ClampsAndMapsAmounts)
{
    EXPECT_EQ(_c(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(_c(-0.5), 0.0);
    EXPECT_EQ(_c(1.5), 1.0);
    const auto clampel = clampelFrom(0.5).toIndexMap();
    // The keys are the plugin's parameter indices, so they must stay 0 to 4 without a gap; the
    // flush tests read the host's parameters at these positions.
    EXPECT_EQ(clampel.keys(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(clampel[0], 0.7);
    EXPECT_DOUBLE_EQ(clampel[1], 0.5);
    EXPECT_DOUBLE_EQ(clampel[2], 0.3);
    EXPECT_DOUBLE_EQ(clampel[3], 0.65);
    EXPECT_DOUBLE_EQ(clampel[4], 0.5);
    // An amount above the range ends at the top value of 1.0 and is not carried on beyond it.
    EXPECT_EQ(exciterFrom(2.0), (ExciterParams{0.6, 1.0}));
    EXPECT_EQ(deepFloorFrom(0.3), (DeepFloorParams{0.3, 0.5}));
    EXPECT_DOUBLE_EQ(deepFloorAmountFrom(0.2, 0.4), 0.3);
    // A value outside 0 to 1, such as 7.0 or -1.0, gives no amount at all instead of being
    // clamped, so a caller can tell an unusable reading from a real 0 or 1.
    EXPECT_EQ(normalizedAmountOrNull(1.0, 7.0), std::nullopt);
    EXPECT_EQ(normalizedAmountOrNull(0.0, -1.0), std::nullopt);
    EXPECT_EQ(normalizedAmountOrNull(0.2, 0.3), std::optional<double>(0.3));
    // The exciter's preset is 0.55: 0.554 is 0.004 away and still counts as the preset. The
    // tolerance is exclusive.
    EXPECT_TRUE(vantelMacrosAtPreset(0.6, 0.5, 0.554));
    EXPECT_FALSE(vantelMacrosAtPreset(0.6, 0.5, 0.555)); // exactly 0.005 away
}

TEST(VantelMacroMap, BypassParameterIsTheHighestNamedBypass)
{
    struct Case {
        std::vector<engine::VstParameterInfo> params;
        std::optional<int> expected;
    };
    // Upper and lower case do not matter, and the word may stand anywhere in the name. The highest
    // index wins, not the last entry: 7 beats 2 although it is listed first. Index 9 in the last
    // row is higher still but is no bypass, so 4 is chosen.
    const Case cases[] = {
        {{param(0, "Threshold"), param(1, "Ratio")}, std::nullopt},
        {{param(0, "Threshold"), param(5, "Bypass")}, 5},
        {{param(7, "BYPASS main"), param(2, "soft bypass"), param(3, "Amount")}, 7},
        {{param(2, "bypass"), param(9, "Output"), param(4, "Bypass B")}, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionProcessing::selectBypassParamIndex(c.params), c.expected);
}

TEST_F(Processing, FiveClampelChangesWithin50msFlushOnceWithTheLatestValues)
{
    auto handle = openWithChain();
    const int writesBefore = count("setVstParamForHost");
    const int mixBefore = state().mixVersion;
    const quint64 savesBefore = m_session->saving().scheduleCount();

    // Changes come at 0, 9, 18, 27 and 36 ms, and the clock stands at 45 ms after the loop, so not
    // even the first change is 50 ms old yet.
    for (double amount : {0.1, 0.2, 0.3, 0.4, 0.5}) {
        EXPECT_EQ(runTask(m_session->processing().setClampelAmount(amount)), EditResult::applied);
        m_timers.advance(9ms);
    }
    EXPECT_EQ(count("setVstParamForHost"), writesBefore) << "nothing is written within 50 ms of a change";
    // The state takes each amount at once; only the write to the plugin is held back.
    EXPECT_EQ(state().clampelAmount, 0.5);

    // Brings the clock to 95 ms, which is 59 ms after the last change, so the pending write falls
    // due.
    m_timers.advance(50ms);
    ASSERT_TRUE(waitUntil([&] { return state().mixVersion == mixBefore + 1; }));
    // The five writes are one for each Clampel parameter of the last amount, not one for each of
    // the five changes. Writing every change would have taken 25.
    EXPECT_EQ(count("setVstParamForHost"), writesBefore + 5);
    EXPECT_EQ(m_session->saving().scheduleCount(), savesBefore + 1);
    // Another 200 ms must bring no second flush, since no amount is left to write.
    m_timers.advance(200ms);
    EXPECT_EQ(state().mixVersion, mixBefore + 1);

    const auto params = runTask(handle->listVstParamsForHost(1));
    const auto expected = clampelFrom(0.5).toIndexMap();
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(params[size_t(i)].value3, expected[i], 1e-6) << i;
}

TEST_F(Processing, AmountsBeforeTheHostsAreReadyAreRefusedButReachThePluginAtConfiguration)
{
    auto handle = openScripted();
    // A NaN is answered with nothingToDo even though no host is ready, whereas the real amount
    // below is refused for that reason.
    EXPECT_EQ(runTask(m_session->processing().setClampelAmount(std::numeric_limits<double>::quiet_NaN())), EditResult::nothingToDo);
    const int emitted = int(m_snapshots.size());
    // Refused speaks only of the plugin write. The state keeps 0.8 and sends one snapshot, so the
    // control stays where it was put, and repeating the amount changes nothing.
    EXPECT_EQ(runTask(m_session->processing().setClampelAmount(0.8)), EditResult::refused);
    EXPECT_EQ(state().clampelAmount, 0.8);
    EXPECT_EQ(int(m_snapshots.size()), emitted + 1);
    EXPECT_EQ(runTask(m_session->processing().setClampelAmount(0.8)), EditResult::nothingToDo);
    EXPECT_EQ(int(m_snapshots.size()), emitted + 1) << "an unchanged amount emits nothing";

    m_session->processing().scheduleEffectsAndVstSetup(m_session->initGeneration());
    ASSERT_TRUE(waitUntil([&] { return m_session->processing().clampelHostReady(); }));
    // The bypass writes are waited for as well, because a host being ready does not yet mean that
    // its switches have been written.
    ASSERT_TRUE(waitUntil([&] { return count("setVstBypassForHost") >= 2; }));
    // The engine's saved chain state is read back first (clampel 0), so the
    // amount set before configuration is replaced by the recording's own.
    EXPECT_EQ(m_session->processing().clampelBypassParamIndex(), std::optional<int>(5));
    const auto params = runTask(handle->listVstParamsForHost(1));
    // Worked out from the state as it is after configuration and not from 0.8, as the state and
    // the plugin have to agree on whichever amount won.
    const auto expected = clampelFrom(state().clampelAmount).toIndexMap();
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(params[size_t(i)].value3, expected[i], 1e-6) << i;
}

TEST_F(Processing, SwitchesWriteTheBypassesAndAutoEnhanceSetsThePreset)
{
    auto handle = openWithChain();
    // Makes sure that Clampel is on, so switching it off below is a real change and not
    // nothingToDo.
    runTask(m_session->processing().setClampelEnabled(true));
    const int mix = state().mixVersion;
    EXPECT_EQ(runTask(m_session->processing().setClampelEnabled(false)), EditResult::applied);
    EXPECT_EQ(state().mixVersion, mix + 1);
    auto effects = runTask(handle->getEffectsState());
    EXPECT_FALSE(effects.clampelEnabled);
    // Index 5 is the bypass parameter found at configuration. It works the other way round from
    // the switch: 1.0 means off, and after autoEnhance it reads 0.0.
    EXPECT_NEAR(runTask(handle->listVstParamsForHost(1))[5].value3, 1.0, 1e-6) << "bypass parameter set";
    EXPECT_EQ(runTask(m_session->processing().setClampelEnabled(false)), EditResult::nothingToDo);

    // Both effects are off at this point, so there is nothing left to switch.
    EXPECT_EQ(runTask(m_session->processing().setAllEffectsEnabled(false)), EditResult::nothingToDo);
    EXPECT_EQ(runTask(m_session->processing().autoEnhance()), EditResult::applied);
    EXPECT_TRUE(state().vantelEnabled && state().clampelEnabled);
    EXPECT_TRUE(vantelMacrosAtPreset(state().deepFloorAmount, state().clampelAmount, state().exciterAmount));
    // 60 ms takes the three amounts past the 50 ms hold, after which the writes still have to
    // reach the engine.
    m_timers.advance(60ms);
    ASSERT_TRUE(waitUntil([&] {
        const auto e = runTask(handle->getEffectsState());
        return std::fabs(e.clampelRaw - 0.5f) < 1e-6 && std::fabs(e.deepFloorRaw - 0.6f) < 1e-6;
    }));
    effects = runTask(handle->getEffectsState());
    EXPECT_TRUE(effects.vantelEnabled && effects.clampelEnabled);
    EXPECT_NEAR(effects.exciterRaw, 0.55, 1e-6);
    EXPECT_NEAR(runTask(handle->listVstParamsForHost(1))[5].value3, 0.0, 1e-6);
    // With both on already: the worst of three amount results.
    EXPECT_EQ(runTask(m_session->processing().autoEnhance()), EditResult::nothingToDo);
}

TEST_F(Processing, MissingBundlesAreNamedAndARetryRecoversOnceTheyAreBack)
{
    openWithChain();
    EXPECT_FALSE(state().effectsUnavailableReason);
    struct Case {
        QStringList remove;
        QString reason;
    };
    const Case cases[] = {
        {{"plugin1.vst3", "plugin2.vst3"}, "no VANTEL and Clampel VST3 bundle found in any candidate location"},
        {{"plugin1.vst3"}, "no Clampel VST3 bundle found in any candidate location"},
        {{"plugin2.vst3"}, "no VANTEL VST3 bundle found in any candidate location"},
    };
    // Each round removes bundles, retries and puts them back, so every reason is judged on its
    // own. An empty folder with the right name is enough for a bundle to be found.
    for (const auto &c : cases) {
        for (const auto &name : c.remove)
            QDir(vst3Folder() + "/" + name).removeRecursively();
        VeskEditorService::resetForTesting(); // forget the resolved paths
        EXPECT_FALSE(runTask(m_session->processing().retryEffectsSetup()));
        EXPECT_EQ(state().effectsUnavailableReason, std::optional<QString>(c.reason));
        EXPECT_FALSE(m_session->processing().vantelHostReady());
        for (const auto &name : c.remove)
            QDir().mkpath(vst3Folder() + "/" + name);
    }
    VeskEditorService::resetForTesting();
    // The first retry is started but not run to its end. The second one arrives meanwhile, returns
    // false and must not disturb the first, which still succeeds.
    auto retrying = m_session->processing().retryEffectsSetup();
    EXPECT_FALSE(runTask(m_session->processing().retryEffectsSetup())) << "one retry at a time";
    EXPECT_TRUE(runTask(std::move(retrying)));
    EXPECT_FALSE(state().effectsUnavailableReason);
    EXPECT_TRUE(m_session->processing().vantelHostReady() && m_session->processing().clampelHostReady());
    // Three retries failed for want of a bundle, each with its own text, but they share the stage
    // "bundle-missing" and so make one report.
    int reports = 0;
    for (const auto &e : crashEvents())
        reports += e.fingerprint == QStringList{"effects-unavailable", "bundle-missing"} ? 1 : 0;
    EXPECT_EQ(reports, 1);
}

TEST_F(Processing, EachUnavailableStageReachesTheCrashReporterOncePerProcess)
{
    openScripted();
    // The host bring-up fails: the Vantel bundle vanished after it was found.
    ASSERT_TRUE(VeskEditorService::resolveVantelVstPluginPath());
    // The order matters: the path was resolved while the bundle was there and is remembered.
    // Removing the folder only now lets the lookup succeed and the bring-up fail; removed earlier,
    // it would end as a bundle that was not found.
    QDir(vst3Folder() + "/plugin2.vst3").removeRecursively();
    m_session->processing().scheduleEffectsAndVstSetup(m_session->initGeneration());
    ASSERT_TRUE(waitUntil([&] { return state().effectsUnavailableReason.has_value(); }));
    EXPECT_TRUE(state().effectsUnavailableReason->startsWith("VST bring-up threw: "))
        << state().effectsUnavailableReason->toStdString();

    // The engine refuses the configuration.
    QDir().mkpath(vst3Folder() + "/plugin2.vst3");
    // Makes an engine call throw during the configuration. The variable is unset right after the
    // retry, so that later engine calls work normally again.
    setenv("VESKEDITOR_FAULTS", "128=throw:host list refused", 1);
    EXPECT_FALSE(runTask(m_session->processing().retryEffectsSetup()));
    unsetenv("VESKEDITOR_FAULTS");
    // The prefix differs from that of the bring-up failure above, which shows that this retry got
    // past the bring-up and failed a step later.
    EXPECT_TRUE(state().effectsUnavailableReason->startsWith("engine rejected the VST setup: "))
        << state().effectsUnavailableReason->toStdString();
    EXPECT_FALSE(m_session->processing().clampelHostReady());

    // Eight further calls over four stages. The text changes with the round, so a filter that went
    // by the message would let the second round through; only the stage may decide.
    for (int round = 0; round < 2; ++round)
        for (const char *stage : {"vst-bring-up", "effects-setup", "bundle-missing", "engine-rejected"})
            m_session->processing().reportEffectsUnavailable(stage,
                                                             QString("failed at '/secret/path' (%1)").arg(round));
    // The state takes the latest reason word for word, path included, even when no report is sent
    // for it. The path is left out only of the message for the crash reporter, as checked below.
    EXPECT_EQ(state().effectsUnavailableReason, std::optional<QString>("failed at '/secret/path' (1)"));

    QMap<QString, int> byStage;
    for (const auto &e : crashEvents()) {
        ASSERT_EQ(e.fingerprint.size(), 2);
        EXPECT_EQ(e.fingerprint[0], "effects-unavailable");
        EXPECT_EQ(e.tags.value("subsystem"), "effects-chain");
        EXPECT_EQ(e.level, platform::CrashLevel::Error);
        EXPECT_FALSE(e.message.contains("/secret/path")) << e.message.toStdString();
        const auto chain = e.contexts.value("effects_chain").toObject();
        EXPECT_EQ(chain.value("stage").toString(), e.fingerprint[1]);
        EXPECT_TRUE(chain.contains("vantelBundleResolved") && chain.contains("clampelHostReady"));
        // Counting by stage shows both sides of the rule: none of the four is lost, and none is
        // sent twice.
        ++byStage[e.fingerprint[1]];
    }
    EXPECT_EQ(byStage, (QMap<QString, int>{{"vst-bring-up", 1}, {"effects-setup", 1}, {"bundle-missing", 1},
                                           {"engine-rejected", 1}}));
}

TEST_F(Processing, OpeningReadsTheChainAndRestoresDereverbWithoutABusyState)
{
    auto handle = openScripted();
    // Written through the handle, so the engine holds level 2 while the state knows nothing of it
    // until the chain is read.
    runTask(handle->setDereverbLevel(2));
    // Drops the snapshots sent while opening, so that the loop below judges only those of the
    // chain setup.
    m_snapshots.clear();
    m_session->processing().scheduleEffectsAndVstSetup(m_session->initGeneration());
    ASSERT_TRUE(waitUntil([&] { return state().appliedDereverbLevel == DereverbLevel::medium; }));
    EXPECT_EQ(state().dereverbLevel, DereverbLevel::medium);
    // The stored level is taken over as already applied. A busy flag or a progress value in any
    // snapshot would mean that opening had started a render.
    for (const auto &s : m_snapshots)
        EXPECT_FALSE(s.isBusy || s.dereverbRenderProgress);
    EXPECT_TRUE(waitUntil([&] { return m_session->processing().clampelHostReady(); }));
}

TEST_F(Processing, AStageFailingBeforeACrashClientIsRegisteredIsReportedOnceOneIs)
{
    openScripted();
    // With no client the first report goes nowhere. It must not use up the stage's single report,
    // or the failure would never be seen once a client exists.
    platform::CrashReporter::setShared(nullptr);
    m_session->processing().reportEffectsUnavailable("effects-setup", "no client yet");
    platform::CrashReporter::setShared(&m_crash);
    m_session->processing().reportEffectsUnavailable("effects-setup", "now with a client");
    m_session->processing().reportEffectsUnavailable("effects-setup", "and again");
    const auto events = crashEvents();
    // Of the three calls the first had no client and the third repeats the stage, so only the
    // second arrives.
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].message.contains("now with a client")) << events[0].message.toStdString();
}

TEST_F(Processing, ASwitchTakesOverEveryAmountOfTheNewCompositionAndWritesNoOldOnes)
{
    auto handle = openWithChain();
    struct Amounts {
        double deepFloor, exciter, clampel;
    };
    // Sets all three amounts and then lets 60 ms pass, so the held writes fall due under the
    // composition that is current now.
    const auto setAmounts = [&](Amounts a) {
        EXPECT_EQ(runTask(m_session->processing().setDeepFloorAmount(a.deepFloor)), EditResult::applied);
        EXPECT_EQ(runTask(m_session->processing().setExciterAmount(a.exciter)), EditResult::applied);
        EXPECT_EQ(runTask(m_session->processing().setClampelAmount(a.clampel)), EditResult::applied);
        m_timers.advance(60ms);
    };
    const auto engineHas = [&](Amounts a) {
        const auto fx = runTask(handle->getEffectsState());
        return std::fabs(fx.deepFloorRaw - a.deepFloor) < 1e-5 && std::fabs(fx.exciterRaw - a.exciter) < 1e-5 &&
               std::fabs(fx.clampelRaw - a.clampel) < 1e-5;
    };
    const auto stateHas = [&](Amounts a) {
        return std::fabs(state().deepFloorAmount - a.deepFloor) < 1e-5 &&
               std::fabs(state().exciterAmount - a.exciter) < 1e-5 && std::fabs(state().clampelAmount - a.clampel) < 1e-5;
    };
    const Amounts first{0.2, 0.3, 0.4}, second{0.7, 0.6, 0.5};

    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("A"))), EditResult::applied);
    // A newly created commit becomes the current one, so its id can be read from the state. The
    // amounts set afterwards belong to it.
    const qint64 a = *state().currentCommitId;
    setAmounts(first);
    // The engine must hold the first amounts before B is created; a write still on its way could
    // otherwise end up in B.
    ASSERT_TRUE(waitUntil([&] { return engineHas(first); }));
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("B"))), EditResult::applied);
    const qint64 b = *state().currentCommitId;
    setAmounts(second);
    ASSERT_TRUE(waitUntil([&] { return engineHas(second); }));

    // The order A, B, A covers both directions and a return to a composition already visited. All
    // three amounts differ between the two, so one left over from the other composition is
    // noticed.
    for (const auto &[target, amounts] : {std::pair{a, first}, std::pair{b, second}, std::pair{a, first}}) {
        ASSERT_EQ(runAdvancing(m_session->compositions().restoreCommit(target)), EditResult::applied);
        // Checked without a further wait: once the switch reports applied, both the state and the
        // engine must already hold the new amounts.
        EXPECT_TRUE(stateHas(amounts)) << "composition " << target << ": " << state().deepFloorAmount << " "
                                       << state().exciterAmount << " " << state().clampelAmount;
        EXPECT_TRUE(engineHas(amounts)) << "composition " << target;
    }
    // Turning the chain on writes the amounts of the composition now active.
    runTask(m_session->processing().setVantelEnabled(true));
    runTask(m_session->processing().setClampelEnabled(true));
    m_timers.advance(60ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(engineHas(first));
}

TEST_F(Processing, ASwitchWhoseProcessingStateCannotBeReadFails)
{
    openScripted();
    const qint64 original = *state().currentCommitId;
    // Creating X makes it current, so going back to the original is a real switch.
    ASSERT_EQ(runTask(m_session->compositions().createCommit(QStringLiteral("X"))), EditResult::applied);
    // Lets the engine throw when the effects state is read. The variable is cleared before the
    // checks, so the fault touches only this switch.
    setenv("VESKEDITOR_FAULTS", "72=throw:effects state unavailable", 1);
    const EditResult result = runAdvancing(m_session->compositions().restoreCommit(original));
    unsetenv("VESKEDITOR_FAULTS");
    EXPECT_EQ(result, EditResult::failed);
    // The failure must also end the switch: a loading flag or an in-flight mark left behind would
    // look like a switch that is still running.
    EXPECT_FALSE(state().isLoading);
    EXPECT_FALSE(m_session->compositions().restoreInFlight());
}

} // namespace
} // namespace corvane::testing
