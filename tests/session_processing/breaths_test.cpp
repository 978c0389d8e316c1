// The breath scan with its estimate and cancel rules, the model's
// installation, and the review: reconcile, stepping, preview and treatments.

#include "app/state/recording/breath_control.h"
#include "app/state/recording/breath_selection.h"
#include "processing_fixture.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_playback.h"

#include <QCryptographicHash>

namespace corvane::testing {
namespace {

using Breaths = ProcessingTest;

// Baseline the tests start from before changing a field or two. It lasts 200 ms, well over the 80
// ms limit for shortening, every can and flag field is true, and the treatment is "untreated", so
// "reset" has nothing to undo. The default classification "likely" counts as shown, while
// "needs_review" appears only when all breaths are shown.
BreathOccurrence breath(const char *id, uint64_t stateIndex, uint64_t unitId, double timelineStart,
                        const char *classification = "likely")
{
    BreathOccurrence b;
    b.breath.breathId = id;
    b.breath.stateIndex = stateIndex;
    b.breath.unitId = unitId;
    b.breath.timelineStart = timelineStart;
    b.breath.start = timelineStart;
    b.breath.end = timelineStart + 0.2;
    b.breath.durationMs = 200;
    b.breath.text8 = "src";
    b.breath.treatment = "untreated";
    // At -40 dB the breath already lies under the -30 dB floor of reduce_volume, so a case that
    // wants that action allowed, or refused for another reason, has to raise the gain itself.
    b.breath.gainDb = -40;
    b.breath.canLower = b.breath.canShorten = b.breath.flag16 = b.breath.flag18 = true;
    b.classification = classification;
    return b;
}

TEST(BreathTexts, DurationsOverlayAndStatus)
{
    EXPECT_EQ(breathScanDuration(59), "59s");
    EXPECT_EQ(breathScanDuration(60), "1m 0s");
    EXPECT_EQ(breathScanDuration(61), "1m 1s");
    // 3725 s is 1 h, 2 min and 5 s; from an hour upwards the seconds are dropped.
    EXPECT_EQ(breathScanDuration(3725), "1h 2m");
    EXPECT_EQ(breathScanOverlayLabel(false, std::nullopt, std::nullopt), "Detecting breaths");
    EXPECT_EQ(breathScanOverlayLabel(false, 0.25, 60), "Breaths · ~1m 0s left");
    EXPECT_EQ(breathScanOverlayLabel(true, 0.5, 60), "Cancelling breath scan…");
    // From 98 % on the finalizing text wins over the cancelling one, because a cancel no longer
    // has an effect there. At 50 % the same flag gives the cancelling text.
    EXPECT_EQ(breathScanOverlayLabel(true, 0.98, 60), "Finalizing breaths…");
    // No progress value at all means the engine scan has not reported yet, which the status words
    // as preparing the model.
    EXPECT_EQ(breathScanStatus(false, 3, std::nullopt, std::nullopt),
              "Preparing model · 3s elapsed · Estimating time remaining…");
    // In binary floating point 0.29 * 100 comes out just under 29, so a percentage that was cut
    // off instead of rounded would read 28%.
    EXPECT_EQ(breathScanStatus(false, 20, 0.29, 60), "29% · 20s elapsed · About 1m 0s remaining");
    EXPECT_EQ(breathScanStatus(true, 20, 0.5, 60), "Cancelling…");
    EXPECT_EQ(breathScanStatus(true, 61, 0.99, std::nullopt), "Finalizing breath results… · 1m 1s elapsed");
}

TEST(BreathOccurrenceRules, TreatmentsAtTheirLimits)
{
    struct Case {
        QString action;
        std::function<void(BreathOccurrence &)> set;
        bool allowed;
    };
    // Both limits are exclusive: 80 ms and -30 dB are refused, 81 ms and -29.9 dB pass. "reset"
    // needs a treatment that differs from "untreated", "restore" is refused once the treatment is
    // "original", and an unknown action such as "shout" is refused rather than let through.
    const Case cases[] = {
        {"reduce_length", [](auto &b) { b.breath.durationMs = 80; }, false},
        {"reduce_length", [](auto &b) { b.breath.durationMs = 81; }, true},
        {"reduce_length", [](auto &b) { b.breath.canShorten = false; }, false},
        {"reduce_volume", [](auto &b) { b.breath.gainDb = -30.0f; }, false},
        {"reduce_volume", [](auto &b) { b.breath.gainDb = -29.9f; }, true},
        {"reduce_volume", [](auto &b) { b.breath.canLower = false; }, false},
        {"keep", [](auto &b) { b.breath.flag16 = false; }, false},
        {"remove", [](auto &) {}, true},
        {"reset", [](auto &) {}, false},
        {"reset", [](auto &b) { b.breath.treatment = "reduce"; }, true},
        {"restore", [](auto &b) { b.breath.treatment = "original"; }, false},
        {"shout", [](auto &) {}, false},
    };
    for (const auto &c : cases) {
        // Built anew for every row, so that a change made by one case cannot decide the next.
        BreathOccurrence b = breath("b1", 1, 10, 1.0);
        c.set(b);
        EXPECT_EQ(b.allows(c.action), c.allowed) << c.action.toStdString();
    }
}

TEST(BreathOccurrenceRules, ReconcileFindsTheSelectionInANewList)
{
    // Changes only the state index and the timeline position. Id, unit and the source times start
    // and end stay equal, which is what the matching without an id relies on.
    const auto moved = [](BreathOccurrence b, uint64_t stateIndex, double start) {
        b.breath.stateIndex = stateIndex;
        b.breath.timelineStart = start;
        return b;
    };
    const BreathOccurrence s = breath("b1", 4, 40, 2.0);
    // An empty id turns off matching by id and leaves only the source, its times and the timeline
    // distance.
    BreathOccurrence anonymous = breath("", 4, 40, 2.0);
    struct Case {
        const char *name;
        std::optional<BreathOccurrence> selected;
        // Both lists are needed because the number of entries sharing an id before and after
        // decides whether a match can be trusted to be the same breath.
        QList<BreathOccurrence> current, next;
        bool showAll;
        std::optional<BreathOccurrence> expected;
    };
    // With an id, a unit that occurs once in both lists may move freely (2.0 to 2.5). Under
    // another unit the timeline has to agree within a sample: half a sample at 48 kHz, about 10
    // µs, matches, while 2.1 against 2.0 does not. Two "b1" entries shrinking to one leave open
    // which of them survived, so the selection is dropped. Without an id the distances from 2.0
    // are 1.0, 0.15 and 0.3, so index 9 wins. In the last row both entries are at distance zero,
    // and the one with the same state index is taken although it comes second.
    const Case cases[] = {
        {"no selection", std::nullopt, {s}, {s}, false, std::nullopt},
        {"same unit once in both", s, {s}, {moved(s, 6, 2.5)}, false, moved(s, 6, 2.5)},
        {"found but no longer shown", s, {s}, {breath("b1", 4, 40, 2.0, "needs_review")}, false, std::nullopt},
        {"shown when all are shown", s, {s}, {breath("b1", 4, 40, 2.0, "needs_review")}, true,
         breath("b1", 4, 40, 2.0, "needs_review")},
        {"id gone", s, {s}, {breath("b2", 4, 40, 2.0)}, false, std::nullopt},
        {"fewer with the id than before", s, {s, breath("b1", 5, 40, 3.0)}, {breath("b1", 9, 90, 2.0)}, false,
         std::nullopt},
        {"other unit, timeline within one sample", s, {s}, {breath("b1", 7, 70, 2.0 + 0.5 / 48000)}, false,
         breath("b1", 7, 70, 2.0 + 0.5 / 48000)},
        {"other unit, timeline moved", s, {s}, {breath("b1", 7, 70, 2.1)}, false, std::nullopt},
        {"no id: source and times, closest wins", anonymous, {anonymous},
         {moved(anonymous, 8, 3.0), moved(anonymous, 9, 2.15), moved(anonymous, 10, 1.7)}, false,
         moved(anonymous, 9, 2.15)},
        {"no id: exact place returned at once", anonymous, {anonymous},
         {moved(anonymous, 8, 2.0), anonymous}, false, anonymous},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reconcileSelectedBreath(c.selected, c.current, c.next, c.showAll), c.expected) << c.name;
}

TEST_F(Breaths, ScanEstimateAndCancelRules)
{
    auto handle = openScripted();
    // The gate holds the engine's scan open until it is completed further down, so progress and
    // time can be set by hand in between.
    handle->scanGate = Completion::create();
    handle->scanProgress = 0.01;
    // The task is kept and not run to its end here, since it cannot finish while the gate is
    // closed.
    auto scanning = m_session->breathsArea().scanBreaths();
    ASSERT_TRUE(waitUntil([&] { return count("getBreathScanGeneration") == 1; }));
    EXPECT_EQ(state().busyReason, std::optional<BusyReason>(BusyReason::scanningBreaths));
    ASSERT_TRUE(waitUntil([&] { return handle->scanWaiting; })) << "the model is installed first";

    // Plenty of time has passed by now, but at 1 % progress an extrapolation would be 19.6 / 0.01,
    // about 1960 s, and mostly noise.
    m_timers.advance(19600ms);
    EXPECT_EQ(state().breathScanRemainingSeconds, std::nullopt) << "below 5 % there is no estimate";
    handle->scanProgress = 0.25;
    m_timers.advance(400ms); // 20 s, the first estimate: 20 / 0.25 = 80 s in all
    EXPECT_EQ(state().breathScanElapsedSeconds, 20);
    EXPECT_EQ(state().breathScanRemainingSeconds, std::optional<int>(60));
    EXPECT_EQ(breathScanStatus(state().breathScanCancelling, state().breathScanElapsedSeconds,
                               state().breathScanProgress, state().breathScanRemainingSeconds),
              "25% · 20s elapsed · About 1m 0s remaining");
    EXPECT_EQ(breathScanOverlayLabel(false, state().breathScanProgress, state().breathScanRemainingSeconds),
              "Breaths · ~1m 0s left");

    handle->scanProgress = 1.0;
    m_timers.advance(400ms);
    EXPECT_EQ(state().breathScanProgress, std::optional<double>(0.25)) << "1.0 keeps the last progress";
    // The tick carries 0.985 into the state, which is above the 0.98 threshold, so the cancel
    // below has to be turned down.
    handle->scanProgress = 0.985;
    m_timers.advance(400ms);
    m_session->breathsArea().requestBreathScanCancel();
    EXPECT_FALSE(state().breathScanCancelling) << "a cancel at 98 % or more is ignored";
    EXPECT_EQ(breathScanOverlayLabel(false, state().breathScanProgress, std::nullopt), "Finalizing breaths…");

    // Progress back under 98 % makes a cancel possible again; the tick has to pass first so that
    // the state no longer holds 0.985.
    handle->scanProgress = 0.5;
    m_timers.advance(400ms);
    m_session->breathsArea().requestBreathScanCancel();
    // The flag is up as soon as the cancel is asked for, while the engine scan is still held by
    // the gate. Only after the gate opens does the task end and turn "cancelling" into
    // "cancelled".
    EXPECT_TRUE(state().breathScanCancelling);
    handle->scanGate->complete();
    EXPECT_FALSE(runTask(std::move(scanning)));
    EXPECT_TRUE(state().breathScanCancelled);
    // A cancelled scan also returns false, so the flags are what tells it from a failure: neither
    // the failed flag nor an error text may be set.
    EXPECT_FALSE(state().breathScanFailed);
    EXPECT_FALSE(state().breathError);
    EXPECT_FALSE(state().isBusy || state().breathScanCancelling);
    EXPECT_EQ(m_timers.activeTimerCount(), 0) << "the progress tick stops with the scan";
}

TEST_F(Breaths, ClosingCancelsARunningScanInTheEngine)
{
    auto handle = openScripted();
    handle->scanGate = Completion::create();
    auto scanning = m_session->breathsArea().scanBreaths();
    ASSERT_TRUE(waitUntil([&] { return handle->scanWaiting; }));
    // Called while the engine is still inside the scan. The cancel must reach the engine and the
    // tick must stop within this call, before the event loop runs again.
    m_session->close();
    EXPECT_EQ(count("cancelBreathScan"), 1);
    EXPECT_EQ(m_timers.activeTimerCount() > 0, false) << "no progress tick outlives the close";
    // The held scan has to be let go before closeAndWait, which could otherwise wait for work that
    // never ends.
    handle->scanGate->complete();
    EXPECT_FALSE(runTask(std::move(scanning)));
    runTask(m_session->closeAndWait());
}

TEST_F(Breaths, ACancelWhileTheModelInstallsNeverStartsTheEngineScan)
{
    openScripted();
    auto scanning = m_session->breathsArea().scanBreaths();
    // Asked for right after the start, before the task is driven on, so the request arrives while
    // no engine scan exists yet. It must be remembered and looked at before the engine is called.
    m_session->breathsArea().requestBreathScanCancel();
    EXPECT_TRUE(state().breathScanCancelling);
    EXPECT_FALSE(runTask(std::move(scanning)));
    EXPECT_EQ(count("scanBreaths"), 0);
    EXPECT_TRUE(state().breathScanCancelled);
    EXPECT_FALSE(state().breathScanFailed);
}

TEST_F(Breaths, AScanInstallsTheModelUnderItsHashAndStoresTheBreaths)
{
    auto handle = openScripted();
    EXPECT_TRUE(runTask(m_session->breathsArea().scanBreaths()));
    EXPECT_FALSE(state().breaths.isEmpty());
    EXPECT_TRUE(state().breathScanCompleted);
    EXPECT_FALSE(state().isBusy);
    // The installed file name carries the SHA-256 of the model's content in hex, so a model with
    // other content gets another file. The text hashed here has to equal the content of the test's
    // model.
    const QString hex =
        QCryptographicHash::hash("stand-in breath model", QCryptographicHash::Sha256).toHex();
    const QString installed = m_assets->path() + "/support/models/breath/vivadaz-en-" + hex + ".onnx";
    EXPECT_TRUE(QFileInfo(installed).isFile()) << installed.toStdString();
    // A leftover .pending file would mean that the install stopped before its last step.
    EXPECT_FALSE(QFileInfo(installed + ".pending").exists());
    EXPECT_TRUE(runTask(m_session->breathsArea().scanBreaths())) << "the installed model is used again";
}

TEST_F(Breaths, AScanWithoutTheModelFailsWithTheEnginesText)
{
    openScripted();
    // Takes away the bundled model that the install copies from, so the scan fails before any
    // breath is looked for.
    QFile::remove(m_assets->path() + "/share/corvane-studio/app_assets/assets/models/breath/vivadaz-en.onnx");
    EXPECT_FALSE(runTask(m_session->breathsArea().scanBreaths()));
    EXPECT_TRUE(state().breathScanFailed);
    ASSERT_TRUE(state().breathError);
    EXPECT_TRUE(state().breathError->startsWith("Breath detection failed: ")) << state().breathError->toStdString();
}

TEST_F(Breaths, SteppingSelectsVisibleBreathsAndStaysAtTheEnds)
{
    TranscriptEditChanges c;
    // Shown are a, b and c; x needs review and is hidden, so stepping has to pass over it although
    // it lies between a and b. The list goes straight into the state, with no recording opened.
    c.breaths = QList<BreathOccurrence>{breath("a", 1, 10, 1.0), breath("x", 2, 20, 1.5, "needs_review"),
                                        breath("b", 3, 30, 2.0), breath("c", 5, 50, 3.0)};
    m_session->emitSnapshot(state().copyWith(c));
    struct Step {
        bool clear;
        int delta;
        const char *selected;
    };
    // Without a selection the step counts from the first shown breath: +1 lands on b, and -1 is
    // held at a. Steps that are too large stop at the ends: +5 from b gives c, a further +1 stays
    // on c, and -9 returns to a.
    const Step steps[] = {{true, 1, "b"}, {true, -1, "a"}, {false, 1, "b"}, {false, 5, "c"}, {false, 1, "c"},
                          {false, -9, "a"}};
    for (const auto &step : steps) {
        if (step.clear) {
            TranscriptEditChanges none;
            // An empty optional assigned explicitly is a change that clears the selection; a field
            // that is not assigned leaves the old value in place.
            none.selectedBreath = std::optional<BreathOccurrence>();
            m_session->emitSnapshot(state().copyWith(none));
        }
        const int revision = state().breathSelectionRevision;
        m_session->breathsArea().stepBreath(step.delta);
        ASSERT_TRUE(state().selectedBreath);
        EXPECT_EQ(state().selectedBreath->breath.breathId, step.selected);
        // The revision grows even when the selection stays where it is, as for the second step
        // onto c, so a view can bring the same breath into sight again.
        EXPECT_EQ(state().breathSelectionRevision, revision + 1);
        EXPECT_TRUE(state().breathReviewOpen && state().breathSelectionReveal);
    }
    m_session->breathsArea().selectBreath(breath("x", 2, 20, 1.5, "needs_review"));
    EXPECT_EQ(state().selectedBreath->breath.breathId, "a") << "a breath that is not shown is not selected";
    m_session->breathsArea().dismissBreathReview();
    EXPECT_FALSE(state().breathReviewOpen || state().breathSelectionReveal);
}

TEST_F(Breaths, TreatmentsThatAreNotAllowedShowTheirReason)
{
    struct Case {
        QString action;
        std::function<void(BreathOccurrence &)> set;
        QString message;
    };
    // The breath's own reason goes before the general sentence: "Too close" and "Locked" are shown
    // as they stand, and the general text only appears where no reason was given. The gain of -10
    // in the fourth row lies above the floor, so the refusal there comes from canLower and not
    // from the volume limit.
    const Case cases[] = {
        {"reduce_length", [](auto &b) { b.breath.durationMs = 80; }, "This breath cannot be shortened further."},
        {"reduce_length", [](auto &b) { b.breath.canShorten = false; b.breath.shortenUnavailableReason = "Too close"; },
         "Too close"},
        {"reduce_volume", [](auto &b) { b.breath.gainDb = -30.0f; }, "This breath is at the minimum volume."},
        {"reduce_volume", [](auto &b) { b.breath.canLower = false; b.breath.gainDb = -10; },
         "This action is unavailable for this breath."},
        {"keep", [](auto &b) { b.breath.flag16 = false; b.breath.text11 = "Locked"; }, "Locked"},
    };
    for (const auto &c : cases) {
        BreathOccurrence b = breath("b1", 1, 10, 1.0);
        c.set(b);
        runTask(m_session->breathsArea().treatBreath(b, c.action));
        EXPECT_EQ(state().breathError, std::optional<QString>(c.message)) << c.action.toStdString();
    }
}

TEST_F(Breaths, APreviewPlaysSevenTenthsOfASecondAroundTheBreath)
{
    openScripted();
    // Starting 0.7 s earlier would be at -0.4 s, so the preview begins at 0 and its leading part
    // is shorter.
    BreathOccurrence early = breath("b1", 0, 0, 0.3);
    runTask(m_session->breathsArea().previewBreath(early));
    EXPECT_TRUE(state().isPlaying);
    EXPECT_EQ(state().currentPosition, 0.0) << "the context before the breath stops at the start";
    EXPECT_TRUE(state().isSeekEvent);
    EXPECT_TRUE(m_session->breathsArea().previewRunning());
    // The preview ends 0.7 s after the breath's end at 0.5 s, so at 1.2 s; one millisecond before
    // that it must still run.
    m_timers.advance(1199ms);
    EXPECT_TRUE(m_session->breathsArea().previewRunning());
    m_timers.advance(1ms); // 0.3 + 0.2 + 0.7 s
    ASSERT_TRUE(waitUntil([&] { return !state().isPlaying; }));

    runTask(m_session->breathsArea().previewBreath(breath("b1", 3, 30, 4.0)));
    // Here there is room for the full lead: 4.0 - 0.7 = 3.3.
    EXPECT_NEAR(state().currentPosition, 3.3, 1e-9);
    runTask(m_session->playback().seekToTime(1.0));
    EXPECT_FALSE(m_session->breathsArea().previewRunning()) << "another playback command ends the preview";
}

TEST_F(Breaths, AGeneralLevelBeforeAnyScanScansFirstAndTreatmentsCountAsMixChanges)
{
    auto handle = openScripted();
    ASSERT_FALSE(state().breathScanCompleted);
    runTask(m_session->breathsArea().setBreathReduction(BreathReductionLevel::light));
    EXPECT_EQ(count("scanBreaths"), 1);
    EXPECT_TRUE(state().breathScanCompleted);
    EXPECT_EQ(state().breathReductionLevel, BreathReductionLevel::light);
    // Read from the engine and not from the state, to show that the level was really written there
    // once the scan had finished.
    EXPECT_EQ(runTask(handle->getBreathReduction()), "light");
    EXPECT_FALSE(state().isBusy);

    ASSERT_FALSE(state().breaths.isEmpty());
    // A copy, because the treatment updates the breath list in the state and a reference into the
    // old one could dangle.
    const BreathOccurrence first = state().breaths.front();
    const int mix = state().mixVersion;
    runTask(m_session->breathsArea().treatBreath(first, "keep"));
    EXPECT_FALSE(state().breathError) << state().breathError.value_or("").toStdString();
    EXPECT_EQ(state().mixVersion, mix + 1);
    EXPECT_EQ(state().breaths.front().breath.treatment, "keep");
}

} // namespace
} // namespace corvane::testing
