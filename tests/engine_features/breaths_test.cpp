// Breath scan, treatments, the reduction level and the breath cache.

#include "feature_fixture.h"

#include "engine/model/breath_scan.h"
#include "engine/model/editor_model.h"

#include <cmath>

namespace corvane::engine::features {

using BreathTest = FeatureTest;

TEST_F(BreathTest, ScanFindsTheGeneratedBreathsWithEveryField)
{
    auto handle = open(false);
    // The generation is read before the scan and handed to it, which ties a later cancel to this
    // scan. It has moved on once the scan is over, as the end of the test expects.
    const uint64_t generation = handle->getBreathScanGeneration();
    const auto breaths = runTask(handle->scanBreaths(path("model.onnx"), generation));

    // Within 50 ms of where they were generated, missing at most one in ten.
    const auto &made = recording().breaths;
    // With fewer than ten breaths the allowance of one miss in ten would permit no miss at all.
    ASSERT_GE(made.size(), 10u);
    size_t found = 0;
    for (const auto &[start, end] : made) {
        // Both ends have to match, so a breath found in the right place but with the wrong length
        // is not a hit. The end is worked out from the start and the duration in milliseconds.
        const bool hit = std::any_of(breaths.begin(), breaths.end(), [&](const ApiBreathOccurrence &b) {
            return std::fabs(b.timelineStart - start) <= 0.05 &&
                   std::fabs(b.timelineStart + double(b.durationMs) / 1000.0 - end) <= 0.05;
        });
        found += hit ? 1 : 0;
    }
    // Nine tenths in whole numbers, without rounding: for 20 generated breaths, 18 hits pass with
    // 180 against 180 and 17 fail with 170.
    EXPECT_GE(found * 10, made.size() * 9) << found << " of " << made.size();
    EXPECT_LE(breaths.size(), made.size() + 1) << "few false breaths";

    const auto units = runTask(handle->getCurrentState());
    for (const auto &b : breaths) {
        EXPECT_FALSE(b.breathId.empty());
        EXPECT_EQ(b.text8, kAudioId);
        EXPECT_TRUE(b.text14 == "likely" || b.text14 == "needs_review") << b.text14;
        EXPECT_EQ(b.treatment, "untreated");
        EXPECT_GT(b.durationMs, 80u);
        // For an untreated breath the length in the source equals the reported duration; the 2 ms
        // cover the rounding to whole milliseconds.
        EXPECT_NEAR(b.end - b.start, double(b.durationMs) / 1000.0, 0.002);
        EXPECT_LT(b.gainDb, -20.f);
        EXPECT_GT(b.gainDb, -60.f);
        // This has to stop the test on failure, because the next line uses the index to read from
        // units.
        ASSERT_LT(b.stateIndex, units.size());
        EXPECT_EQ(units[b.stateIndex].unitId, b.unitId);
        EXPECT_EQ(b.values13, std::vector<uint16_t>{b.value9});
        EXPECT_TRUE(b.flag16 && b.canLower && b.flag18 && b.canShorten);
        EXPECT_TRUE(b.value19.has_value());
    }
    EXPECT_EQ(runTask(handle->getBreaths()), breaths);
    EXPECT_NE(handle->getBreathScanGeneration(), generation);
    EXPECT_TRUE(std::filesystem::exists(projectDir() + "/breaths/" + kAudioId + ".breaths.json"));
}

TEST_F(BreathTest, CancelByTheCurrentGenerationStopsTheScanAndByAnOldOneDoesNot)
{
    auto handle = open(false);
    const uint64_t first = handle->getBreathScanGeneration();
    // The cancel comes before the scan starts. It is remembered for that generation, so a scan
    // begun with it ends in the error at once instead of running.
    handle->cancelBreathScan(first);
    EXPECT_NE(engineError([&] { runTask(handle->scanBreaths(path("model.onnx"), first)); }).find("Breath scan cancelled"),
              std::string::npos);
    EXPECT_TRUE(runTask(handle->getBreaths()).empty());

    // The cancelled scan has used up its generation, so a new one must be read. A cancel that
    // still carries the old number then has no effect on the next scan.
    const uint64_t second = handle->getBreathScanGeneration();
    ASSERT_NE(second, first);
    handle->cancelBreathScan(first); // an old generation
    EXPECT_FALSE(runTask(handle->scanBreaths(path("model.onnx"), second)).empty());
    handle->cancelBreathScan(second); // after the scan ended: harmless
    EXPECT_FALSE(runTask(handle->getBreaths()).empty());

    // The progress read answers from the session without waiting.
    const double progress = handle->getBreathScanProgress();
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
}

TEST_F(BreathTest, TreatmentsAndLevelsCommitLikeEdits)
{
    auto handle = open(false);
    EXPECT_NE(engineError([&] { runTask(handle->scanBreaths(path("missing.onnx"), 0)); }).find("Breath model not found"),
              std::string::npos);
    auto breaths = runTask(handle->scanBreaths(path("model.onnx"), handle->getBreathScanGeneration()));
    ASSERT_GE(breaths.size(), 2u);
    const auto b = breaths[0];

    // On the original the change lands in a new composition, which then holds the next one.
    const auto [d1, created] = runTask(handle->treatBreath(b.stateIndex, b.unitId, "reduce_volume", b.breathId, 0));
    // A change to composition 0 returns the id of the composition it created. Later calls pass
    // that id, stay in the same composition and return none.
    ASSERT_TRUE(created);
    EXPECT_EQ(runTask(handle->getActiveCommitId()), created);
    auto after = runTask(handle->getBreaths());
    EXPECT_NEAR(after[0].gainDb, b.gainDb - 6.f, 1e-3);
    EXPECT_EQ(after[0].treatment, "reduce");
    EXPECT_EQ(runTask(handle->getBreathReduction()), "mixed");

    // Without a breath id, the state index and the unit id find the breath.
    const auto [d2, same] = runTask(handle->treatBreath(b.stateIndex, b.unitId, "reduce_length", std::nullopt, *created));
    EXPECT_FALSE(same);
    EXPECT_LT(runTask(handle->getBreaths())[0].durationMs, b.durationMs);
    // Keeping the breath replaces both earlier treatments, and it also exempts the breath from the
    // general level set next.
    runTask(handle->treatBreath(b.stateIndex, b.unitId, "keep", b.breathId, *created));
    EXPECT_EQ(runTask(handle->getBreaths())[0].treatment, "keep");

    runTask(handle->setBreathReduction("medium", *created));
    EXPECT_EQ(runTask(handle->getBreathReduction()), "medium");
    after = runTask(handle->getBreaths());
    EXPECT_NEAR(after[0].gainDb, b.gainDb, 1e-3) << "a kept breath is left out of the reduction";
    // The medium level lowers a breath by 12 dB from its scanned gain; breath 1 had no treatment
    // of its own.
    EXPECT_NEAR(after[1].gainDb, breaths[1].gainDb - 12.f, 1e-3);
    runTask(handle->treatBreath(b.stateIndex, b.unitId, "reset", b.breathId, *created));
    // After a reset the label is "original", which differs from the "untreated" of a breath nobody
    // has touched.
    EXPECT_EQ(runTask(handle->getBreaths())[0].treatment, "original");

    // The calls are stored as functions so that each runs inside engineError, which returns the
    // message to compare. "mixed" is refused because it is only ever reported for differing
    // treatments and cannot be chosen as a level.
    const struct {
        std::function<void()> call;
        const char *text;
    } refusals[] = {
        {[&] { runTask(handle->treatBreath(b.stateIndex, b.unitId, "explode", b.breathId, *created)); }, "Unknown breath treatment"},
        {[&] { runTask(handle->treatBreath(b.stateIndex, b.unitId, "keep", std::string("br_none"), *created)); }, "not found"},
        {[&] { runTask(handle->treatBreath(b.stateIndex, b.unitId, "keep", b.breathId, 999)); }, "Unknown composition"},
        {[&] { runTask(handle->setBreathReduction("mixed", *created)); }, "Unknown breath reduction level"},
    };
    for (const auto &r : refusals)
        EXPECT_NE(engineError(r.call).find(r.text), std::string::npos) << r.text;
}

TEST_F(BreathTest, TreatmentsAndTheLevelComeBackWhenTheProjectIsLoadedAgain)
{
    auto handle = open(false);
    const auto breaths = runTask(handle->scanBreaths(path("model.onnx"), handle->getBreathScanGeneration()));
    ASSERT_GE(breaths.size(), 3u);
    // The level comes first because setting it later would take back the shortening of breath 2.
    const auto [d0, created] = runTask(handle->setBreathReduction("medium", 0));
    ASSERT_TRUE(created);
    runTask(handle->treatBreath(0, 0, "keep", breaths[0].breathId, *created));
    runTask(handle->treatBreath(0, 0, "reduce_length", breaths[2].breathId, *created));
    const auto treated = runTask(handle->getBreaths());

    auto saved = runTask(handle->saveProject());
    // The files of the import go in front so that the loop meets the newer ones last. A type
    // written by both ends up with the path of the save, and a type the save left out still has
    // the import's.
    saved.insert(saved.begin(), m_imported.begin(), m_imported.end());
    std::optional<std::string> project, working, named;
    for (const auto &f : saved) {
        if (f.fileType == SavedFileType::veskProject)
            project = f.path;
        if (f.fileType == SavedFileType::workingState)
            working = f.path;
        // Either type can carry the compositions, so both fill the same argument of loadProject.
        if (f.fileType == SavedFileType::namedStates || f.fileType == SavedFileType::compositionStates)
            named = f.path;
    }
    // The paths are dereferenced right below, so a missing one must end the test here.
    ASSERT_TRUE(project && working && named);
    auto reopened = runTask(VeskEditorHandle::loadProject(*project, path("speech.wav"), projectDir(), {}, {}, working,
                                                          named, std::nullopt, std::nullopt, std::string(kAudioId),
                                                          std::string("rec-1")));
    EXPECT_EQ(runTask(reopened->getBreaths()), treated);
    EXPECT_EQ(runTask(reopened->getBreathReduction()), "mixed");
    EXPECT_EQ(runTask(reopened->getTotalDuration()), runTask(handle->getTotalDuration()));
}

TEST_F(BreathTest, ResetBreathDataDeletesTheCacheOfTheSource)
{
    auto handle = open(false);
    runTask(handle->scanBreaths(path("model.onnx"), handle->getBreathScanGeneration()));
    const std::string cache = projectDir() + "/breaths/" + kAudioId + ".breaths.json";
    ASSERT_TRUE(std::filesystem::exists(cache));
    // The next scan reads the cache: same breaths.
    const auto again = runTask(handle->scanBreaths(path("model.onnx"), handle->getBreathScanGeneration()));
    EXPECT_EQ(again, runTask(handle->getBreaths()));

    runTask(VeskEditorHandle::resetBreathData(projectDir(), {kAudioId}));
    EXPECT_FALSE(std::filesystem::exists(cache));
    runTask(VeskEditorHandle::resetBreathData(projectDir(), {"never-scanned"})); // nothing to delete: fine
    // An audio key with a path in it names no cache; nothing outside the folder is touched.
    std::filesystem::create_directories(projectDir() + "/breaths");
    std::ofstream(projectDir() + "/outside.breaths.json") << "{}";
    runTask(VeskEditorHandle::resetBreathData(projectDir() + "/breaths", {"../outside", "uploads/a.wav"}));
    EXPECT_TRUE(std::filesystem::exists(projectDir() + "/outside.breaths.json"));
    // An empty folder is refused with a message instead of being taken as a path relative to
    // wherever the process runs.
    EXPECT_NE(engineError([&] { runTask(VeskEditorHandle::resetBreathData("", {kAudioId})); }).find("project folder"),
              std::string::npos);
}

TEST_F(BreathTest, TreatedBreathsGiveTheMixTheirGainSpans)
{
    model::EditorModel editor;
    model::ImportRequest r;
    r.audioPath = path("speech.wav");
    r.transcriptPath = path("speech.json");
    r.projectDir = projectDir();
    editor.importRecording(r);
    std::atomic<double> progress{0};
    // Called on the model itself, the scan blocks until it is done, so the progress can be read
    // right after it and must be close to 1.
    const auto breaths = editor.breaths().scan(editor, path("model.onnx"), {&progress, {}});
    ASSERT_GE(breaths.size(), 2u);
    EXPECT_GT(progress.load(), 0.9);
    // Scanning alone must not alter the sound: a breath without a treatment adds no span to the
    // mix.
    EXPECT_TRUE(editor.breaths().gainSpans(editor).empty());
    const auto &b = breaths[1];
    editor.breaths().treat(editor, b.stateIndex, b.unitId, "reduce_volume", b.breathId, 0);
    const auto spans = editor.breaths().gainSpans(editor);
    ASSERT_EQ(spans.size(), 1u);
    // The first element of a span is its start on the timeline and the third its gain in dB, here
    // the 6 dB of reduce_volume.
    EXPECT_NEAR(std::get<0>(spans[0]), b.timelineStart, 1e-9);
    EXPECT_NEAR(std::get<2>(spans[0]), -6.f, 0.01);
}

} // namespace corvane::engine::features
