// Breath treatments kept with the project, shortening that shortens the
// audio, and exports of a composition that is not the active one.

#include "feature_fixture.h"

#include "engine/model/breath_scan.h"
#include "engine/model/clips_table.h"
#include "engine/model/editor_model.h"
#include "engine/model/export_render.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace corvane::engine::features {

namespace {

// The helpers below index samples by frame, so a frame i is the pair 2 * i and 2 * i + 1, and
// samples is twice as long as frames for a stereo file.
struct Sound {
    int64_t frames = 0;
    std::vector<float> samples; // interleaved stereo
};

Sound readSound(const std::string &path)
{
    // libsndfile wants the format field zeroed before a file is opened for reading; it fills in
    // the rest from the header.
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    // A file that cannot be opened gives zero frames and no samples rather than a test failure of
    // its own, so a missing export shows up in the caller's length or level comparison.
    if (!f)
        return {};
    Sound s;
    s.frames = info.frames;
    s.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

std::string bytesOf(const std::string &path)
{
    // Binary mode keeps the bytes as they are on disk, which the byte positions reported by
    // firstDifference depend on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renders a plan whole, without the export's loudness gain.
std::vector<float> renderWhole(const model::RenderPlan &plan)
{
    // The buffer holds two floats per frame while done and n count frames, hence the offset of
    // done * 2. A render call may deliver less than asked, so the loop goes on from where it
    // stopped. A return of 0 ends it early, which avoids an endless loop and leaves the rest of
    // the buffer silent.
    model::TimelineRenderer r(plan);
    std::vector<float> out(size_t(r.totalFrames()) * 2);
    size_t done = 0;
    while (done < size_t(r.totalFrames())) {
        const size_t n = r.render(out.data() + done * 2, size_t(r.totalFrames()) - done);
        if (n == 0)
            break;
        done += n;
    }
    return out;
}

// Empty when the two files hold the same bytes, else where they first differ.
std::string firstDifference(const std::string &a, const std::string &b)
{
    const std::string x = bytesOf(a), y = bytesOf(b);
    if (x == y)
        return {};
    // When one file is the beginning of the other, i stops at the shorter length, so the text
    // still names the place where they part. Returning text instead of a bool lets the expectation
    // print that place when it fails.
    size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i])
        ++i;
    return "sizes " + std::to_string(x.size()) + " and " + std::to_string(y.size()) + ", first difference at byte " +
           std::to_string(i);
}

// The end of the last cue of an SRT file, in seconds.
double lastCueEnd(const std::string &path)
{
    // Each cue line overwrites the one before, so the last one remains. The offset of 4 skips the
    // arrow and the space after it: "00:00:01,000 --> 00:00:02,500" leaves "00:00:02,500", which
    // gives 2.5. A file without cues leaves the text empty, sscanf sets nothing and the result is
    // 0.
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("-->") != std::string::npos)
            last = line.substr(line.find("-->") + 4);
    int h = 0, m = 0, sec = 0, ms = 0;
    std::sscanf(last.c_str(), "%d:%d:%d,%d", &h, &m, &sec, &ms);
    return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

// Level of both channels together over a window in seconds. The window is clamped to the start and
// the end of the buffer, and an empty one gives 0. The divisor is twice the frame count because
// each frame adds two squares.
double rms(const std::vector<float> &s, double from, double to)
{
    const auto a = size_t(std::max(0.0, from) * model::kRenderRate), b = std::min(s.size() / 2, size_t(to * model::kRenderRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
    return b > a ? std::sqrt(sum / double(2 * (b - a))) : 0.0;
}

} // namespace

// These tests work on EditorModel directly instead of through the asynchronous handle, so every
// call has finished when it returns and the clip table and render plan can be reached.
class BreathEditTest : public FeatureTest {
protected:
    void SetUp() override
    {
        FeatureTest::SetUp();
        model::ImportRequest r;
        r.audioPath = path("speech.wav");
        r.transcriptPath = path("speech.json");
        r.projectDir = projectDir();
        r.audioFileId = std::string(kAudioId);
        remember(editor.importRecording(r));
    }
    // Named states are filed under compositionStates, so reopen finds the file under one key
    // whichever of the two types a save reports. Later saves replace earlier paths, and a type
    // that a save leaves out keeps the path it had.
    void remember(const std::vector<model::SavedFile> &files)
    {
        for (const auto &f : files)
            latest[f.fileType == model::SavedFileType::namedStates ? model::SavedFileType::compositionStates : f.fileType] = f.path;
    }
    // A new model loaded from the files of the last save.
    std::unique_ptr<model::EditorModel> reopen()
    {
        // Saving first puts the current edits on disk. The new model shares nothing with the old
        // one but those files, so whatever it shows must have been written and read back. The at()
        // calls throw if a needed file type was never reported.
        remember(editor.saveProject());
        model::LoadRequest l;
        l.projectPath = latest.at(model::SavedFileType::veskProject);
        l.workingStatePath = latest.at(model::SavedFileType::workingState);
        l.namedStatesPath = latest.at(model::SavedFileType::compositionStates);
        l.audioPath = path("speech.wav");
        l.projectDir = projectDir();
        auto next = std::make_unique<model::EditorModel>();
        next->loadProject(l);
        return next;
    }
    // The progress value lives on this stack frame, which is enough because the scan runs to its
    // end inside the call.
    std::vector<model::BreathOccurrence> scan()
    {
        std::atomic<double> progress{0};
        return editor.breaths().scan(editor, path("model.onnx"), {&progress, {}});
    }
    // Without a commitId the export is expected to follow the composition being edited; with one,
    // it renders that composition whichever is active.
    std::string exportTo(model::EditorModel &m, const std::string &name, std::optional<uint64_t> commitId = {})
    {
        model::ExportRequest req;
        req.outputPath = projectDir() + "/" + name;
        req.format = ".wav";
        req.bitDepth = 24; // float files carry a PEAK chunk with the time of writing
        std::atomic<bool> cancelled{false};
        return m.exportNormalized(commitId, std::nullopt, req, cancelled).path;
    }
    // The list is fetched again on each call because a treatment changes the gain, the length and
    // the label of a breath. An unknown id records a failure but does not stop the test, which
    // goes on with an empty occurrence.
    model::BreathOccurrence byId(model::EditorModel &m, const std::string &id)
    {
        for (const auto &b : m.breaths().list(m))
            if (b.breathId == id)
                return b;
        ADD_FAILURE() << "no breath " << id;
        return {};
    }

    model::EditorModel editor;
    std::map<model::SavedFileType, std::string> latest;
};

TEST_F(BreathEditTest, TreatmentsAndTheLevelComeBackWithTheProject)
{
    const auto found = scan();
    ASSERT_GE(found.size(), 4u);
    // Composition 0 is the original, so a change to it creates a new composition and hands back
    // its id. The level is set before the single treatments because setting a level gives
    // shortened breaths their length back, which would undo the reduce_length below.
    auto [d0, created] = editor.breaths().setReduction(editor, "light", 0);
    ASSERT_TRUE(created);
    const uint64_t c = *created;
    // The breath id decides which breath is meant: three different breaths are treated with the
    // same 0, 0 for state index and unit.
    editor.breaths().treat(editor, 0, 0, "keep", found[0].breathId, c);
    editor.breaths().treat(editor, 0, 0, "reduce_volume", found[1].breathId, c);
    editor.breaths().treat(editor, 0, 0, "reduce_length", found[2].breathId, c);
    const auto treated = editor.breaths().list(editor);
    // Single treatments that depart from the general level make the reported reduction "mixed",
    // while the level kept in the marks is still "light", as the reopened model shows further
    // down.
    ASSERT_EQ(editor.breaths().reduction(editor), "mixed");
    const std::string before = exportTo(editor, "before.wav");

    auto reopened = reopen();
    EXPECT_EQ(reopened->breaths().list(*reopened), treated);
    EXPECT_EQ(reopened->breaths().reduction(*reopened), "mixed");
    EXPECT_EQ(reopened->breathMarks(), editor.breathMarks());
    EXPECT_EQ(reopened->breathMarks().level, "light");
    // The durations are compared without a tolerance, since the saved marks must lead to the very
    // same arithmetic after loading.
    EXPECT_EQ(reopened->getTotalDuration(), editor.getTotalDuration());
    const std::string after = exportTo(*reopened, "after.wav");
    RecordProperty("breaths", int(treated.size()));
    RecordProperty("treated", int(reopened->breathMarks().byBreath.size()));
    EXPECT_EQ(firstDifference(before, after), "") << "the export after reopening is bit-identical";

    // The original composition stays untreated, in memory and on disk.
    EXPECT_TRUE(reopened->breathMarks(0).empty());
}

TEST_F(BreathEditTest, UndoAndRedoCoverTreatmentsAndShortening)
{
    const auto found = scan();
    ASSERT_GE(found.size(), 2u);
    const double full = editor.getTotalDuration();
    auto [d0, created] = editor.breaths().treat(editor, 0, 0, "reduce_volume", found[1].breathId, 0);
    ASSERT_TRUE(created);
    // Passing the new composition's id keeps both treatments in one composition, as two separate
    // steps for undo.
    editor.breaths().treat(editor, 0, 0, "reduce_length", found[1].breathId, *created);
    const double shorter = editor.getTotalDuration();
    EXPECT_LT(shorter, full - 0.05);

    // The first undo takes back only the shortening. The label is "reduce" before and after it
    // because the volume treatment remains, so it is the duration that shows the step was undone.
    // The second undo reaches the untreated breath.
    editor.undo();
    EXPECT_NEAR(editor.getTotalDuration(), full, 1e-9);
    EXPECT_EQ(byId(editor, found[1].breathId).treatment, "reduce");
    EXPECT_EQ(byId(editor, found[1].breathId).durationMs, found[1].durationMs);
    editor.undo();
    EXPECT_EQ(byId(editor, found[1].breathId).treatment, "untreated");
    editor.redo();
    editor.redo();
    EXPECT_NEAR(editor.getTotalDuration(), shorter, 1e-9);
    EXPECT_EQ(byId(editor, found[1].breathId).treatment, "reduce");

    // Keeping the breath gives its length back; so does a general level.
    editor.breaths().treat(editor, 0, 0, "keep", found[1].breathId, *created);
    EXPECT_NEAR(editor.getTotalDuration(), full, 1e-9);
    editor.breaths().treat(editor, 0, 0, "reduce_length", found[0].breathId, *created);
    EXPECT_LT(editor.getTotalDuration(), full - 0.05);
    editor.breaths().setReduction(editor, "strong", *created);
    EXPECT_NEAR(editor.getTotalDuration(), full, 1e-9);
}

TEST_F(BreathEditTest, ShorteningCutsTheBreathOutOfTheAudioAndTheEdit)
{
    const auto found = scan();
    ASSERT_GE(found.size(), 2u);
    const auto b = found[1];
    // Everything that describes the untreated edit has to be taken here, before the first
    // treatment, because the model offers only the current state afterwards.
    const auto plainPlan = editor.exportPlan(std::nullopt);
    // The levels are compared on plain renders: an export applies one loudness gain to the whole
    // file, and that gain could differ between the two versions and hide or imitate a change of
    // the breath.
    const std::vector<float> plain = renderWhole(plainPlan);
    const Sound plainFile = readSound(exportTo(editor, "plain.wav"));
    const auto wordsBefore = editor.getSpeakerGroups();
    const auto cutListBefore =
        editor.exportCutList(std::nullopt, 25, path("speech.wav"), "speech.wav", projectDir() + "/before.otio");
    editor.exportSubtitles(std::nullopt, "srt", projectDir() + "/before.srt", 8, {});

    auto [d0, created] = editor.breaths().treat(editor, 0, 0, "reduce_volume", b.breathId, 0);
    ASSERT_TRUE(created);
    editor.breaths().treat(editor, 0, 0, "reduce_length", b.breathId, *created);
    const auto shortened = byId(editor, b.breathId);
    // Playing time lost by the breath. The later expectations use this measured value, and the
    // next line pins it to 0.1 s so that they cannot all agree on a wrong cut.
    const double cut = b.playedSeconds - shortened.playedSeconds;
    EXPECT_NEAR(cut, 0.1, 1e-6);
    EXPECT_NEAR(double(b.durationMs) - double(shortened.durationMs), 100.0, 1.0);

    // The file is shorter by the cut, to within a millisecond.
    const Sound shortFile = readSound(exportTo(editor, "short.wav"));
    // A cut of 0.1 s is 4800 frames at 48000 Hz, and the allowed 48 frames are one millisecond.
    EXPECT_NEAR(double(plainFile.frames - shortFile.frames), cut * 48000, 48.0);
    RecordProperty("framesDropped", std::to_string(plainFile.frames - shortFile.frames));
    RecordProperty("cutFrames", std::to_string(cut * 48000));
    EXPECT_NEAR(editor.getTotalDuration(), plainPlan.duration - cut, 1e-6);

    // The cut list and the subtitles follow the shorter edit.
    const auto cutListAfter =
        editor.exportCutList(std::nullopt, 25, path("speech.wav"), "speech.wav", projectDir() + "/after.otio");
    // The cut list counts in frames of 25 per second, so its duration can be off by up to one such
    // frame, 0.04 s.
    EXPECT_NEAR(cutListBefore.durationSeconds - cutListAfter.durationSeconds, cut, 1.0 / 25);
    EXPECT_EQ(cutListAfter.clipCount, cutListBefore.clipCount + 1) << "the cut splits the recording's clip";
    editor.exportSubtitles(std::nullopt, "srt", projectDir() + "/after.srt", 8, {});
    // SRT times are whole milliseconds, and rounding at both ends can add up, hence the 2 ms.
    EXPECT_NEAR(lastCueEnd(projectDir() + "/before.srt") - lastCueEnd(projectDir() + "/after.srt"), cut, 0.002);

    // What is left of the breath is reduced over all of it; right after it
    // plays what followed the breath, at its own level.
    const std::vector<float> treated = renderWhole(editor.exportPlan(std::nullopt));
    // A reduction by 6 dB multiplies the amplitude by 10^(-6/20), about 0.501.
    const double ts = b.timelineStart, left = shortened.playedSeconds, gain = std::pow(10.0, -6.0 / 20.0);
    double worst = -1000;
    // Only whole 10 ms windows inside the remaining breath are measured, so none reaches into the
    // audio behind it. The loudest window is recorded for the report; the expectations follow in
    // the next loop.
    for (double t = ts; t + 0.01 <= ts + left; t += 0.01)
        worst = std::max(worst, 20 * std::log10(rms(treated, t, t + 0.01) / rms(plain, t, t + 0.01)));
    RecordProperty("loudestLeftOfTheBreathDb", std::to_string(worst));
    // The tolerance is 2 percent of the untreated level, with a small fixed part so that nearly
    // silent windows do not fail on rounding.
    for (double t = ts; t + 0.01 <= ts + left; t += 0.01)
        EXPECT_NEAR(rms(treated, t, t + 0.01), rms(plain, t, t + 0.01) * gain, 1e-4 + 0.02 * rms(plain, t, t + 0.01))
            << "at " << t;
    // After the cut, time t in the treated render matches t + cut in the plain one. At t = ts +
    // left that is ts + b.playedSeconds, the old end of the breath.
    for (double t = ts + left; t + 0.01 <= ts + left + 0.1; t += 0.01)
        EXPECT_NEAR(rms(treated, t, t + 0.01), rms(plain, t + cut, t + cut + 0.01), 1e-4 + 0.05 * rms(plain, t + cut, t + cut + 0.01))
            << "at " << t;

    // Word times after the breath move up by the cut.
    const auto wordsAfter = editor.getSpeakerGroups();
    // Silences are left out because shortening a breath may change them, while the spoken words
    // must stay the same and can then be paired by position.
    model::ApiWordList was, is;
    for (const auto &g : wordsBefore)
        for (const auto &w : g.words)
            if (!w.isSilence)
                was.push_back(w);
    for (const auto &g : wordsAfter)
        for (const auto &w : g.words)
            if (!w.isSilence)
                is.push_back(w);
    ASSERT_EQ(was.size(), is.size());
    for (size_t i = 0; i < was.size(); ++i) {
        // Words that began after the old end of the breath move by the whole cut, 100 ms; earlier
        // ones must not move at all.
        const int64_t shift = double(was[i].startMs) > (ts + b.playedSeconds) * 1000 ? int64_t(std::llround(cut * 1000)) : 0;
        EXPECT_NEAR(double(was[i].startMs - is[i].startMs), double(shift), 1.0) << was[i].text;
    }
}

TEST_F(BreathEditTest, ExportOfAnotherCompositionMatchesItsExportWhileActive)
{
    const auto found = scan();
    ASSERT_GE(found.size(), 3u);
    // Composition B: a word less at the start, a reduced breath, a quieter music clip and a background clip.
    const auto groups = editor.getSpeakerGroups();
    uint64_t word = 0;
    for (const auto &w : groups.front().words)
        if (!w.isSilence) {
            word = uint64_t(w.stateIndex);
            break;
        }
    // Deleting from the original creates composition B. The treatments that follow name B
    // explicitly so that they land in it as well.
    const auto [d1, createdB] = editor.deleteRangeAndCommit(word, word, 0);
    ASSERT_TRUE(createdB);
    const uint64_t compB = *createdB;
    editor.breaths().treat(editor, 0, 0, "reduce_volume", found[2].breathId, compB);
    editor.breaths().treat(editor, 0, 0, "reduce_length", found[1].breathId, compB);
    model::DetectorResults music;
    music.music.push_back(model::MusicRegion{recording().musicStart, recording().musicEnd});
    const auto pieces = editor.timelinePieces();
    // The last piece is part of the range, hence size() - 1. A result other than one clip would
    // leave the gain below with the wrong thing to act on, so the test stops there.
    ASSERT_EQ(editor.clips().authorMusic(editor, music, 0, pieces.size() - 1), 1u);
    editor.clips().setAllMusicGainDb(-9, false);
    editor.clips().importBackground(path("speech.wav"), "bg", 1.0, std::string("bed"));
    editor.clips().setBackgroundGainDb(editor.clips().backgroundClips().front().clipId, -18, false);

    // The first argument is the composition to switch to and the second the one being left. B is
    // exported by id once while the original is active and once while B is, and the files must
    // agree byte for byte.
    editor.restoreCommit(0, compB);
    const std::string whileOriginal = exportTo(editor, "b-from-original.wav", compB);
    editor.restoreCommit(compB, 0);
    const std::string whileActive = exportTo(editor, "b-active.wav", compB);
    EXPECT_EQ(firstDifference(whileOriginal, whileActive), "");
}

TEST_F(BreathEditTest, TheBackgroundNoiseLevelReachesTheExport)
{
    const auto found = scan();
    ASSERT_GE(found.size(), 1u);
    model::DetectorResults noise;
    // The verdict is written by hand, so the test needs no detector run and no noisy recording to
    // get a noise clip.
    noise.noise = model::NoiseVerdict{true, -50, -20, 30, "pause_floor", "", "moderate"};
    ASSERT_EQ(editor.clips().authorNoise(editor, noise, 0, editor.timelinePieces().size() - 1), 1u);
    // The level of the breath's pause against the words around it, in the file.
    const auto &b = found[0];
    // The pause is measured against the level of the whole file. The export's loudness gain raises
    // or lowers both alike and cancels out of the ratio.
    auto pauseToWords = [&](const char *name) {
        const Sound s = readSound(exportTo(editor, name));
        const double pause = rms(s.samples, b.timelineStart, b.timelineStart + b.playedSeconds);
        return 20 * std::log10(pause / rms(s.samples, 0, editor.getTotalDuration()));
    };
    const double flat = pauseToWords("noise-0.wav");
    editor.clips().setNoiseGlobalDb(-12, false);
    const double lowered = pauseToWords("noise-12.wav");
    // Lowering the noise by 12 dB should lower the pause by as much and leave the words nearly as
    // they were. The 1 dB allows for the small share of the noise in the level of the whole file.
    EXPECT_NEAR(flat - lowered, 12.0, 1.0);
}

} // namespace corvane::engine::features
