// Detectors after opening, music and noise authoring, the clip table and
// clip waveforms, the detector state file, and the stem worker.

#include "feature_fixture.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/state/recording/vantel_macro_map.h"

#include <sndfile.h>

#include <cmath>
#include <functional>
#include <regex>

namespace corvane::engine::features {

namespace {

// Writes a mono 16-bit sine of 440 Hz with a peak of 0.4, a value the waveform expectations come
// back to. It returns void because ASSERT_TRUE needs that, and a failed assertion leaves only this
// helper, not the calling test.
void writeToneWav(const std::string &file, double seconds, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    // The length is cut down to whole samples: 2.0 s at 44100 Hz gives 88200.
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * float(std::sin(2 * 3.14159265 * 440.0 * double(i) / rate));
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

bool isClipNotFound(const std::string &text)
{
    // Accepts straight, backtick and curly quotes around the clip id and either case of the first
    // letter, so the tests do not depend on how the engine quotes. The pattern is built once and
    // reused.
    static const std::regex pattern("[Cc]lip ['`\u201C\u201D].*?['`\u201C\u201D] not found");
    return std::regex_search(text, pattern);
}

// Highest peak over all buckets, taking the negative side by its size. No buckets give 0, which
// fails the expectations that ask for audible sound.
double loudest(const std::vector<ApiWaveformBucket> &buckets)
{
    double m = 0;
    for (const auto &b : buckets)
        m = std::max({m, std::fabs(b.minAmplitude), std::fabs(b.maxAmplitude)});
    return m;
}

// Mean square of the first channel between two times of a written WAV.
double energyBetween(const std::string &file, double from, double to)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    // A file that cannot be opened gives -1, which no real energy can be, while an empty window
    // gives 0.
    if (!f)
        return -1;
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    // Both ends are clamped to the length of the file, so a window reaching past it counts only
    // what exists.
    const auto first = std::min<sf_count_t>(info.frames, sf_count_t(from * info.samplerate));
    const auto last = std::min<sf_count_t>(info.frames, sf_count_t(to * info.samplerate));
    double sum = 0;
    // Multiplying the frame number by the channel count lands on the first channel of each
    // interleaved frame.
    for (sf_count_t i = first; i < last; ++i)
        sum += double(frames[size_t(i) * size_t(info.channels)]) * frames[size_t(i) * size_t(info.channels)];
    return last > first ? sum / double(last - first) : 0;
}

} // namespace

using DetectionTest = FeatureTest;

TEST_F(DetectionTest, DetectorsFindTheMusicAndAuthoringMakesTheClips)
{
    auto handle = open(true);
    // The progress read is answered while the wait for the detectors is pending.
    auto waiting = handle->awaitDetectors();
    const double progress = runTask(handle->getMusicDetectionProgress());
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
    const auto result = runTask(std::move(waiting));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->savedFile);
    EXPECT_EQ(result->savedFile->fileType, SavedFileType::detectorState);
    EXPECT_TRUE(std::filesystem::exists(result->savedFile->path));
    EXPECT_EQ(result->recordingId, "rec-1");
    EXPECT_FALSE(runTask(handle->musicDetectionPending()));
    // The result is given to the first caller only; a later wait returns empty instead of the same
    // result again.
    EXPECT_FALSE(runTask(handle->awaitDetectors())) << "handed out once";
    // The detector result is new data that no save has written yet.
    EXPECT_TRUE(runTask(handle->hasUnsavedProjectChanges()));

    const auto noise = runTask(handle->getNoiseReport());
    ASSERT_TRUE(noise);
    EXPECT_FALSE(noise->hasNoise);
    EXPECT_EQ(noise->verdict, "clean");
    EXPECT_FALSE(runTask(handle->hasBackgroundNoise()));

    const uint64_t n = runTask(handle->getCurrentState()).size();
    // Authoring turns the detected regions between two state indexes into clips. The noise verdict
    // was clean, so the same range gives no noise clip.
    EXPECT_EQ(runTask(handle->authorMusicSeparation(0, n)).clipCount, 1u);
    EXPECT_EQ(runTask(handle->authorNoiseSeparation(0, n)).clipCount, 0u);
    const auto clips = runTask(handle->getMusicClips());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].start, recording().musicStart, 0.1);
    EXPECT_NEAR(clips[0].end, recording().musicEnd, 0.1);
    EXPECT_LE(clips[0].startStateIndex, clips[0].endStateIndex);
    EXPECT_EQ(runTask(handle->authorMusicSeparation(0, n)).clipCount, 1u) << "authoring again adds no copy";
    EXPECT_EQ(runTask(handle->getMusicClips()).size(), 1u);
    // The waveform is asked for by clip id in 64 buckets, and a peak above 0.1 shows that the
    // separated music is more than silence.
    EXPECT_GT(loudest(runTask(handle->getSeparatedMusicWaveformForClip(clips[0].clipId, 64))), 0.1);

    // Gains: live is heard at once, the lasting value replaces it.
    const std::string id = clips[0].clipId;
    runTask(handle->setClipGainDbLive(id, -9));
    EXPECT_EQ(runTask(handle->getClipGainDb(id)), -9);
    runTask(handle->setClipGainDb(id, -3));
    // The live value of -9 must not outlast the lasting one, so the reading has to be exactly -3.
    EXPECT_EQ(runTask(handle->getClipGainDb(id)), -3);
    runTask(handle->setAllMusicClipsGainDb(-4));
    EXPECT_FLOAT_EQ(runTask(handle->getMusicClips())[0].gain, -4.f);
    // NaN fails every ordinary comparison, so it needs its own case to show that the gain's range
    // test refuses it.
    EXPECT_NE(engineError([&] { runTask(handle->setClipGainDb(id, NAN)); }).find("Gain must"), std::string::npos);

    // The detector state travels with the project.
    auto saved = runTask(handle->saveProject());
    // Import files go first, so that in the loop a newer file of the same type from the save
    // replaces them.
    saved.insert(saved.begin(), m_imported.begin(), m_imported.end());
    std::optional<std::string> project, working, named, detector;
    for (const auto &f : saved) {
        if (f.fileType == SavedFileType::veskProject)
            project = f.path;
        if (f.fileType == SavedFileType::workingState)
            working = f.path;
        if (f.fileType == SavedFileType::namedStates)
            named = f.path;
        if (f.fileType == SavedFileType::detectorState)
            detector = f.path;
    }
    ASSERT_TRUE(project && detector);
    // No model is passed here, so no detection can run in the new session and the clips it shows
    // must come from the saved files.
    auto reopened = runTask(VeskEditorHandle::loadProject(*project, path("speech.wav"), projectDir(), {}, {}, working,
                                                          named, detector, std::nullopt, std::string(kAudioId),
                                                          std::string("rec-1")));
    EXPECT_EQ(runTask(reopened->getMusicClips()), runTask(handle->getMusicClips()));
    EXPECT_FALSE(runTask(reopened->musicDetectionPending()));

    runTask(handle->removeClip(id));
    EXPECT_TRUE(runTask(handle->getMusicClips()).empty());
    // A removed clip has to give the not-found error instead of a default gain.
    EXPECT_TRUE(isClipNotFound(engineError([&] { runTask(handle->getClipGainDb(id)); })));
}

TEST_F(DetectionTest, WithoutAModelNothingRunsAndNoisyAudioGetsANoiseClip)
{
    auto plain = open(false);
    EXPECT_FALSE(runTask(plain->musicDetectionPending()));
    EXPECT_FALSE(runTask(plain->awaitDetectors()));
    EXPECT_FALSE(runTask(plain->getNoiseReport()));
    // Without detector results there are no regions to turn into clips, so the request succeeds
    // with a count of 0.
    EXPECT_EQ(runTask(plain->authorMusicSeparation(0, 10)).clipCount, 0u);

    // A second recording with generated noise is written into the same project folder, as the
    // standard one is judged clean.
    fx::RecordingSpec noisy;
    noisy.backgroundNoise = true;
    const auto rec = fx::makeRecording(noisy);
    fx::writeAudio(rec, fx::Format::Wav24, projectDir() + "/noisy.wav");
    fx::writeTranscript(rec, projectDir() + "/noisy.json");
    auto [handle, files] = runTask(VeskEditorHandle::importRecording(
        projectDir() + "/noisy.wav", projectDir() + "/noisy.json", projectDir(), path("model.onnx"), std::nullopt,
        std::string("rec-2")));
    // Authoring reads the detectors' verdict, so the wait has to finish first; its result is not
    // needed here.
    runTask(handle->awaitDetectors());
    EXPECT_TRUE(runTask(handle->hasBackgroundNoise()));
    EXPECT_NE(runTask(handle->getNoiseReport())->verdict, "clean");
    const uint64_t n = runTask(handle->getCurrentState()).size();
    EXPECT_EQ(runTask(handle->authorNoiseSeparation(0, n)).clipCount, 1u);
    const auto clips = runTask(handle->getBackgroundNoiseClips());
    ASSERT_EQ(clips.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(clips[0].clipId.rfind("bgn_", 0), 0u);
    EXPECT_GT(clips[0].end, clips[0].start);
    EXPECT_GT(loudest(runTask(handle->getBackgroundNoiseWaveformForClip(clips[0].clipId, 32))), 0.001);
    runTask(handle->setBackgroundNoiseGlobalDbLive(-20));
    // As with the clip gains, the live value is readable at once and the lasting one then replaces
    // it.
    EXPECT_EQ(runTask(handle->getBackgroundNoiseGlobalDb()), -20);
    runTask(handle->setBackgroundNoiseGlobalDb(-10));
    EXPECT_EQ(runTask(handle->getBackgroundNoiseGlobalDb()), -10);
}

TEST_F(DetectionTest, BackgroundClipTable)
{
    auto handle = open(false);
    const std::string picked = projectDir() + "/picked.wav";
    writeToneWav(picked, 2.0, 44100);
    const std::string id = runTask(handle->importBackgroundMusicClip(picked, 1.5, std::string("Theme")));
    std::filesystem::remove(picked); // the application deletes its converted file after the call

    auto clips = runTask(handle->getBackgroundMusicClips());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].clipId, id);
    EXPECT_EQ(clips[0].label, "Theme");
    // The clip starts where it was placed and ends after its full length: 1.5 s plus the 2.0 s of
    // the file gives 3.5 s.
    EXPECT_NEAR(clips[0].timelineStart, 1.5, 1e-9);
    EXPECT_NEAR(clips[0].timelineEnd, 3.5, 0.01);
    EXPECT_NEAR(clips[0].sourceOut, 2.0, 0.01);
    // The picked file is already gone, so this waveform can come only from what the import kept.
    const auto wave = runTask(handle->getBackgroundMusicWaveformForClip(id, 40));
    ASSERT_EQ(wave.size(), 40u);
    // Bucket times are on the timeline, not in the source file: the first stands at the clip's
    // start of 1.5 s.
    EXPECT_NEAR(wave.front().timelineSeconds, 1.5, 1e-9);
    EXPECT_NEAR(loudest(wave), 0.4, 0.05);

    const std::string copy = runTask(handle->duplicateBackgroundClip(id));
    EXPECT_NE(copy, id);
    // Keeps the source from 0.5 s to 1.5 s and places it at 4.0 s. That leaves 1.0 s of sound, so
    // the clip ends at 5.0 s on the timeline.
    runTask(handle->setBackgroundClipTrim(copy, 0.5, 1.5, 4.0));
    runTask(handle->repositionBackgroundClip(id, 0.25));
    runTask(handle->setBackgroundClipGainDbLive(copy, -12));
    EXPECT_EQ(runTask(handle->getBackgroundClipGainDb(copy)), -12);
    runTask(handle->setBackgroundClipGainDb(copy, -6));
    clips = runTask(handle->getBackgroundMusicClips());
    // The original is still first and its copy second. Moving, trimming and changing the gain of
    // one must leave the other as it was.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0].timelineStart, 0.25, 1e-9);
    EXPECT_NEAR(clips[1].timelineStart, 4.0, 1e-9);
    EXPECT_NEAR(clips[1].timelineEnd, 5.0, 1e-6);
    EXPECT_FLOAT_EQ(clips[1].gain, -6.f);
    // The waveform includes the clip's gain: 0.4 times 10^(-6/20) is about 0.2.
    EXPECT_NEAR(loudest(runTask(handle->getBackgroundMusicWaveformForClip(copy, 10))), 0.2, 0.03) << "-6 dB";

    // The first trim ends at 5.0 s, past the 2 s of the file, and the second ends before it
    // begins. The others cover a negative start, a gain out of range and a source file that does
    // not exist.
    const struct {
        std::function<void()> call;
        const char *text;
    } refusals[] = {
        {[&] { runTask(handle->setBackgroundClipTrim(copy, 1.0, 5.0, 0)); }, "must keep a part"},
        {[&] { runTask(handle->setBackgroundClipTrim(copy, 1.0, 0.5, 0)); }, "must keep a part"},
        {[&] { runTask(handle->repositionBackgroundClip(copy, -1)); }, "not negative"},
        {[&] { runTask(handle->setBackgroundClipGainDb(copy, 80)); }, "Gain must"},
        {[&] { runTask(handle->importBackgroundMusicClip(projectDir() + "/none.wav", 0, std::nullopt)); }, "not found"},
    };
    for (const auto &r : refusals)
        EXPECT_NE(engineError(r.call).find(r.text), std::string::npos) << r.text;

    runTask(handle->removeBackgroundClip(id));
    EXPECT_EQ(runTask(handle->getBackgroundMusicClips()).size(), 1u);
    // Only the copy remains, and each call that names the removed id must fail with the not-found
    // error.
    for (auto call : {std::function<void()>([&] { runTask(handle->getBackgroundClipGainDb(id)); }),
                      std::function<void()>([&] { runTask(handle->duplicateBackgroundClip(id)); }),
                      std::function<void()>([&] { runTask(handle->getBackgroundMusicWaveformForClip(id, 4)); })})
        EXPECT_TRUE(isClipNotFound(engineError(call)));
}

TEST_F(DetectionTest, StemWorkerCoversRequestedWindowsFirstAndCompletesWhenResumed)
{
    auto handle = open(false);
    // Paused from the opening: nothing is filled until the page resumes it.
    auto status = runTask(handle->getStemCacheStatus());
    EXPECT_EQ(status.state, StemCacheState::idle);
    EXPECT_EQ(status.filledSecs, 0);
    EXPECT_NEAR(status.totalSecs, recording().duration(), 0.01);

    // A range of 4 s with 6.5 s added on both sides makes 17 s. The expectation asks only for more
    // than 13 s, which leaves room for the edges of the recording and of the worker's own grid.
    const auto windows = runTask(handle->computeInpaintStemWindows(20, 24));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_GT(windows[0].endSecs - windows[0].startSecs, 13.0) << "the range widened by 6.5 s each side";
    // The ticket stands for this one request. Requested windows are filled even though the worker
    // is still paused, which is what the poll below waits for.
    const uint64_t ticket = runTask(handle->requestStemWindows(windows));
    auto ready = [&] { return runTask(EngineLibrary::instance().api().stemWindowsReady(*handle, ticket)); };
    EXPECT_TRUE(corvane::testing::waitUntil(ready));
    // The same range now needs nothing, because windows that are already covered are left out.
    EXPECT_TRUE(runTask(handle->computeInpaintStemWindows(20, 24)).empty());
    status = runTask(handle->getStemCacheStatus());
    // Filling the requested part must not finish the whole recording while the worker is paused.
    EXPECT_NE(status.state, StemCacheState::complete);
    EXPECT_GT(status.epoch, 0u);

    runTask(handle->setStemWorkerPaused(false));
    EXPECT_TRUE(corvane::testing::waitUntil(
        [&] { return runTask(handle->getStemCacheStatus()).state == StemCacheState::complete; }));
    const auto covered = runTask(handle->getStemCoveredRanges());
    // Requested windows and the later fill must join into one range over the whole recording, with
    // no gap or seam between them.
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_NEAR(covered[0].endSecs - covered[0].startSecs, recording().duration(), 0.01);

    // The variable is looked at when the status is asked for, so it is set only around that one
    // call. Removing it straight away keeps the blocked state from reaching other tests in the
    // same process.
    setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
    status = runTask(handle->getStemCacheStatus());
    unsetenv("VESKEDITOR_STEM_BLOCKED");
    EXPECT_EQ(status.state, StemCacheState::blockedDiskSpace);
    EXPECT_TRUE(status.blockedReason);
}

TEST_F(DetectionTest, BackgroundClipsAreHeardInTheExport)
{
    auto handle = open(false);
    const auto commits = runTask(handle->getCommits());
    ASSERT_FALSE(commits.empty());
    // Uses the active composition, or the first in the list when none is active.
    const uint64_t commit = runTask(handle->getActiveCommitId()).value_or(commits.front().commitId);
    // The clip's share of the sound against the rest, with and without it: the
    // export's one loudness gain cancels out of the ratio.
    auto clipShare = [&](const std::string &out) {
        runTask(handle->exportNormalized(commit, std::nullopt, -16.0, out, ".wav", 48000u, 24u, 0u));
        // The first window is where the clip will play, from 1.5 s to 3.5 s; the second lies
        // wholly behind it. Calling the lambda before the import gives the ratio of the speech
        // alone.
        return energyBetween(out, 1.5, 3.5) / energyBetween(out, 4.0, 8.0);
    };
    const double without = clipShare(projectDir() + "/without.wav");

    const std::string picked = projectDir() + "/picked.wav";
    writeToneWav(picked, 2.0, 48000);
    runTask(handle->importBackgroundMusicClip(picked, 1.5, std::string("Theme")));
    const double with = clipShare(projectDir() + "/with.wav");
    // The added tone must raise the ratio by at least half, well beyond what a change in the
    // loudness gain could do, as that cancels out.
    EXPECT_GT(with, 1.5 * without) << without << " vs " << with;
}

// What an opening does by itself (the wait for the detectors, authoring the
// music again, the processing chain's set-up from the saved effect state and
// the silent source-effect restore) leaves a saved project unchanged; every
// real change still marks it changed until the next save.
TEST_F(DetectionTest, AnOpeningWithoutEditsLeavesTheSavedProjectUnchanged)
{
    // The order in which the paths are later handed over decides the host numbers: Vantel becomes
    // host 0 and Clampel host 1. The test puts nothing but empty folders at these paths.
    const std::string vantel = projectDir() + "/plugin2.vst3", clampel = projectDir() + "/plugin1.vst3";
    std::filesystem::create_directories(vantel);
    std::filesystem::create_directories(clampel);
    // Takes the last parameter of host 1 as its bypass switch. The lambda returns a value, so it
    // cannot use an ASSERT; an empty list records a failure and falls back to index 0.
    auto bypassParamOf = [](const VeskEditorHandlePtr &h) {
        const auto params = runTask(h->listVstParamsForHost(1u));
        EXPECT_FALSE(params.empty());
        return params.empty() ? uint64_t(0) : params.back().index;
    };

    // First session: detection, the music clip and the user's chain settings,
    // with a Clampel amount that a 32-bit value does not hold exactly.
    auto handle = open(true);
    runTask(handle->awaitDetectors());
    const uint64_t n = runTask(handle->getCurrentState()).size();
    ASSERT_EQ(runTask(handle->authorMusicSeparation(0, n)).clipCount, 1u);
    runTask(handle->initVstHostsManaged({vantel, clampel}));
    runTask(handle->setVstParamForHost(0u, 1u, 0.55f));
    runTask(handle->setVstParamForHost(0u, 2u, 0.6f));
    runTask(handle->setVstBypassForHost(0u, false));
    // The values are narrowed to float on their way to the host, as they are again when the second
    // session restores them. That round trip must not look like an edit.
    for (const auto &[index, value] : clampelFrom(0.37).toIndexMap().asKeyValueRange())
        runTask(handle->setVstParamForHost(1u, uint64_t(index), float(value)));
    runTask(handle->setVstBypassForHost(1u, false));
    runTask(handle->setVstParamForHost(1u, bypassParamOf(handle), 0.0f));
    runTask(handle->setDereverbLevel(uint8_t(1)));
    ASSERT_TRUE(runTask(handle->hasUnsavedProjectChanges()));
    // Starts with the import's files and appends those of the save, so the newer path of each type
    // wins in the loop below.
    std::vector<SavedFile> saved = m_imported;
    for (const auto &f : runTask(handle->saveProject()))
        saved.push_back(f);
    EXPECT_FALSE(runTask(handle->hasUnsavedProjectChanges()));
    std::optional<std::string> project, working, named, detector;
    for (const auto &f : saved) {
        if (f.fileType == SavedFileType::veskProject)
            project = f.path;
        if (f.fileType == SavedFileType::workingState)
            working = f.path;
        if (f.fileType == SavedFileType::namedStates || f.fileType == SavedFileType::compositionStates)
            named = f.path;
        if (f.fileType == SavedFileType::detectorState)
            detector = f.path;
    }
    ASSERT_TRUE(project && detector);

    // A new start: the opening steps as the editing session takes them.
    auto reopened = runTask(VeskEditorHandle::loadProject(*project, path("speech.wav"), projectDir(), {}, {}, working,
                                                          named, detector, path("model.onnx"), std::string(kAudioId),
                                                          std::string("rec-1")));
    EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << "after the load";
    runTask(reopened->awaitDetectors());
    EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << "after the detectors";
    EXPECT_EQ(runTask(reopened->authorMusicSeparation(0, n)).clipCount, 1u);
    EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << "after authoring the music again";

    runTask(reopened->initVstHostsManaged({vantel, clampel}));
    // The state is read after the hosts are set up, and the calls below send these same values
    // back as a session would on opening.
    const auto fx = runTask(reopened->getEffectsState());
    EXPECT_TRUE(fx.vantelEnabled);
    EXPECT_TRUE(fx.clampelEnabled);
    EXPECT_EQ(fx.dereverbLevel, 1);
    // Each setter receives the value the project already holds, converted from the saved raw
    // number to a knob setting and back. The engine has to compare values and not just note that a
    // setter was called.
    runTask(reopened->setVstParamForHost(0u, 0u, float(exciterFrom(_c(fx.exciterRaw)).drive)));
    runTask(reopened->setVstParamForHost(0u, 1u, float(exciterFrom(_c(fx.exciterRaw)).amount)));
    const double deepFloor = deepFloorAmountFrom(fx.deepFloorRaw, fx.deepFloorRaw);
    runTask(reopened->setVstParamForHost(0u, 2u, float(deepFloorFrom(deepFloor).amount)));
    runTask(reopened->setVstParamForHost(0u, 3u, float(deepFloorFrom(0).tone)));
    // The saved state says enabled while the host call takes bypassed, hence the negation.
    runTask(reopened->setVstBypassForHost(0u, !fx.vantelEnabled));
    const uint64_t bypassParam = bypassParamOf(reopened);
    for (const auto &[index, value] : clampelFrom(_c(fx.clampelRaw)).toIndexMap().asKeyValueRange())
        runTask(reopened->setVstParamForHost(1u, uint64_t(index), float(value)));
    runTask(reopened->setVstBypassForHost(1u, !fx.clampelEnabled));
    // Clampel is bypassed in two places, the host's switch and the plug-in's own parameter, and
    // both must agree with the saved state.
    runTask(reopened->setVstParamForHost(1u, bypassParam, fx.clampelEnabled ? 0.0f : 1.0f));
    EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << "after the chain's set-up";
    runTask(reopened->setDereverbLevel(fx.dereverbLevel));
    EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << "after the dereverb restore";

    // Each real change marks the project; its save makes it clean again.
    const uint64_t commit = runTask(reopened->getActiveCommitId()).value_or(0);
    // Each entry changes something away from the restored state: the exciter goes from 0.55 to
    // 0.8, for example, and the dereverb level from 1 to 0. A value equal to the saved one would
    // not mark the project.
    const std::pair<const char *, std::function<void()>> edits[] = {
        {"Vantel switched off", [&] { runTask(reopened->setVstBypassForHost(0u, true)); }},
        {"exciter moved", [&] { runTask(reopened->setVstParamForHost(0u, 1u, 0.8f)); }},
        {"Clampel's bypass parameter set", [&] { runTask(reopened->setVstParamForHost(1u, bypassParam, 1.0f)); }},
        {"dereverb turned off", [&] { runTask(reopened->setDereverbLevel(uint8_t(0))); }},
        {"music clip gain", [&] { runTask(reopened->setAllMusicClipsGainDb(-6)); }},
        {"a word deleted", [&] { runTask(reopened->deleteRangeAndCommit(2, 2, commit)); }},
    };
    for (const auto &[what, edit] : edits) {
        // The save after every edit clears the mark, so the next edit has to set it again by
        // itself.
        edit();
        EXPECT_TRUE(runTask(reopened->hasUnsavedProjectChanges())) << what;
        runTask(reopened->saveProject());
        EXPECT_FALSE(runTask(reopened->hasUnsavedProjectChanges())) << what;
    }
}

} // namespace corvane::engine::features
