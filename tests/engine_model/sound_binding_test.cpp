// Mix, export, effects and import limits through the real binding and
// libveskeditor.so: loudness-normalised WAV and MP3 exports checked with an
// EBU R128 meter, cancel texts, the OpenTimelineIO and SRT files, the source
// effect renders with progress and cancel, and what imports refuse.

#include "binding_fixture.h"
#include "engine/model/json.h"
#include "run_task.h"

#include <ebur128.h>
#include <sndfile.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace corvane::engine::model::testing {

namespace fs = std::filesystem;

namespace {

// All fields stay zero when the file cannot be opened, which then fails the rate and length checks
// of the callers.
struct Decoded {
    int rate = 0;
    double seconds = 0;
    double lufs = 0;
};

// Reads a written file with libsndfile and measures it with libebur128.
Decoded measure(const std::string &path)
{
    SF_INFO info;
    // libsndfile wants the format field zero when it opens a file for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    ebur128_state *st = ebur128_init(unsigned(info.channels), unsigned(info.samplerate), EBUR128_MODE_I);
    std::vector<float> buf(4096 * size_t(info.channels));
    sf_count_t frames = 0;
    // The count is in frames, one sample per channel, and 0 ends the loop. The length is later
    // worked out from the frames really read, not from what the header claims.
    while (sf_count_t n = sf_readf_float(f, buf.data(), 4096)) {
        ebur128_add_frames_float(st, buf.data(), size_t(n));
        frames += n;
    }
    sf_close(f);
    Decoded d;
    d.rate = info.samplerate;
    d.seconds = double(frames) / info.samplerate;
    ebur128_loudness_global(st, &d.lufs);
    ebur128_destroy(&st);
    return d;
}

// Reads in binary mode so that offsets and line ends stay as written. A file that cannot be opened
// gives an empty string.
std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Runs the engine through its asynchronous binding. Calls that only need their result go through
// runTask; pollUntilDone is for tests that must act while a render is still running. open() gives
// a handle on the short shared recording, openLong() one on a recording long enough to be caught
// in the middle of its work.
class SoundBindingTest : public BindingTest {
protected:
    wire::VeskEditorHandlePtr open()
    {
        const ImportRequest req = importRequest();
        auto [handle, files] = runTask(wire::VeskEditorHandle::importRecording(
            req.audioPath, req.transcriptPath, req.projectDir, std::nullopt, req.audioFileId, req.recordingId));
        return handle;
    }

    // A four-minute recording, one word every two seconds, two speakers.
    static const ImportRequest &longRecording()
    {
        // Built once on the first call and kept, so later calls reuse the two files. projectDir is
        // left unset because it differs from test to test; openLong() passes the current one.
        static ImportRequest req = [] {
            ImportRequest r;
            r.audioPath = path("long.wav");
            r.transcriptPath = path("long.json");
            fx::writeLongWorkingWav(r.audioPath, 240);
            TranscriptFile t;
            t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
            // Word i lasts from 2i + 0.2 to 2i + 1.2 s, so the last one, 119, ends at 239.2 s,
            // inside the 240 s of audio. Speakers alternate in runs of ten: words 0 to 9 are S1,
            // 10 to 19 S2, 20 to 29 S1 again.
            for (int i = 0; i < 120; ++i)
                t.words.push_back({std::string("w").append(std::to_string(i)), i * 2.0 + 0.2, i * 2.0 + 1.2, i % 20 < 10 ? "S1" : "S2", false, std::nullopt});
            std::ofstream(r.transcriptPath) << transcriptToJson(t);
            return r;
        }();
        return req;
    }

    wire::VeskEditorHandlePtr openLong()
    {
        ImportRequest r = longRecording();
        auto [handle, files] = runTask(
            wire::VeskEditorHandle::importRecording(r.audioPath, r.transcriptPath, projectDir(), std::nullopt, std::nullopt, std::nullopt));
        return handle;
    }

    // Waits for a future while polling `poll` between event loop turns.
    template <typename T, typename Poll> static void pollUntilDone(QCoro::Task<T> &&task, Poll &&poll, std::exception_ptr *error)
    {
        // On success error is left untouched, so callers start with an empty pointer and read a
        // set one as failure.
        bool done = false;
        // The lambda refers to task, error and done in this stack frame and is itself a coroutine,
        // so it needs a name that lives as long as the loop below; calling an unnamed one would
        // leave the coroutine without its captures.
        auto wrapper = [&]() -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
                *error = std::current_exception();
            }
            done = true;
        };
        // A QCoro task starts running when it is called, up to its first suspension; the loop then
        // drives the rest.
        auto running = wrapper();
        QElapsedTimer t;
        t.start();
        // The limit of 30 s turns a task that hangs into a failed test. poll runs before the
        // events of each turn and may itself wait for another task.
        while (!done && t.elapsed() < 30000) {
            poll();
            corvane::testing::processEventsOnce(std::chrono::milliseconds(5));
        }
        // A fatal assertion returns from this helper only, so callers still check their own
        // results afterwards.
        ASSERT_TRUE(done);
    }
};

TEST_F(SoundBindingTest, ExportsReachTheLoudnessTargetAndPlayTheEdit)
{
    auto handle = open();
    const auto [_, commit] = runTask(handle->deleteRangeAndCommit(3, 5, 0));
    ASSERT_TRUE(commit);
    runTask(handle->deleteRangeAndCommit(12, 13, *commit));
    const double edited = runTask(handle->getTotalDuration());

    // bits counts for WAV and kbps for MP3; the other one is 0. MP3 holds whole frames of 1152
    // samples, 24 ms at 48 kHz and about 26 ms at 44.1 kHz, so its length may be off by up to 30
    // ms where WAV gets 1 ms.
    struct Case {
        const char *format;
        double lufs;
        uint32_t rate, bits, kbps;
        double durationTolerance;
    } cases[] = {
        {".wav", -16, 48000, 24, 0, 1e-3}, {".wav", -14, 44100, 16, 0, 1e-3},
        {".mp3", -16, 48000, 0, 192, 0.03}, {".mp3", -14, 44100, 0, 128, 0.03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.lufs));
        // Loudness and extension together keep the names apart: export-16.wav, export-14.wav,
        // export-16.mp3 and export-14.mp3.
        const std::string out = projectDir() + "/export" + std::to_string(int(c.lufs)) + c.format;
        const auto result = runTask(handle->exportNormalized(*commit, std::nullopt, c.lufs, out, c.format, c.rate, c.bits, c.kbps));
        EXPECT_EQ(result.path, out);
        const Decoded d = measure(out);
        EXPECT_EQ(d.rate, int(c.rate));
        EXPECT_NEAR(d.lufs, c.lufs, 0.5);
        EXPECT_NEAR(d.seconds, edited, c.durationTolerance);
        EXPECT_NEAR(runTask(handle->getExportProgress()), 1.0, 1e-9);
    }

    // A clip of the edit: only that range.
    const std::string clip = projectDir() + "/clip.wav";
    // The range is in milliseconds: 3500 - 1000 gives the 2.5 s expected below.
    runTask(handle->exportNormalized(*commit, std::tuple<uint64_t, uint64_t>(1000, 3500), -16.0, clip, ".wav", 48000u, 24u, 0u));
    EXPECT_NEAR(measure(clip).seconds, 2.5, 1e-3);

    EXPECT_NE(engineError([&] { runTask(handle->exportNormalized(*commit, std::nullopt, -16.0, projectDir() + "/x.ogg", ".ogg", 48000u, 0u, 0u)); })
                  .find("Unsupported export format"),
              std::string::npos);
}

TEST_F(SoundBindingTest, CancelledExportFailsWithTheCancelText)
{
    auto handle = openLong();
    const std::string out = projectDir() + "/long-export.wav";
    std::exception_ptr error;
    double highest = 0;
    bool cancelled = false;
    pollUntilDone(handle->exportNormalized(std::nullopt, std::nullopt, -16.0, out, ".wav", 48000u, 24u, 0u),
                  [&] {
                      highest = std::max(highest, runTask(handle->getExportProgress()));
                      // Progress above 0.2 shows that rendering has begun, with much of the
                      // recording still ahead. The flag keeps the cancel to a single call.
                      if (!cancelled && highest > 0.2) {
                          handle->cancelExportRender();
                          cancelled = true;
                      }
                  },
                  &error);
    // False here means that polling never saw the render past 0.2, so nothing was cancelled and
    // the checks below would say nothing.
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const wire::EngineError &e) {
        EXPECT_EQ(e.message(), "Export render cancelled");
    }
    // Nothing half-written stays: the caller has at most the output path to remove.
    std::error_code ec;
    // The overload with an error code does not throw if the export left no file.
    fs::remove(out, ec);
    for (const auto &entry : fs::directory_iterator(projectDir()))
        EXPECT_EQ(entry.path().filename().string().find("long-export"), std::string::npos) << entry.path();
}

TEST_F(SoundBindingTest, AnExportKeepsACancelSentWhileItWaitsForAWorker)
{
    auto handle = open();
    const auto commit = runTask(handle->getActiveCommitId());
    ASSERT_TRUE(commit);
    // A finished export leaves its progress at 1; the next one reads 0 from
    // the moment it is accepted, even when it fails before rendering.
    runTask(handle->exportNormalized(*commit, std::nullopt, -16.0, projectDir() + "/first.wav", ".wav", 48000u, 24u, 0u));
    ASSERT_NEAR(runTask(handle->getExportProgress()), 1.0, 1e-9);
    EXPECT_NE(engineError([&] {
                  runTask(handle->exportNormalized(*commit, std::nullopt, -16.0, projectDir() + "/x.ogg", ".ogg", 48000u,
                                                   0u, 0u));
              }),
              "no EngineError");
    EXPECT_EQ(runTask(handle->getExportProgress()), 0.0);

    // Every worker of the engine's pool busy with a stalled job.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::string> held;
    std::vector<QCoro::Task<void>> holding;
    setenv("VESKEDITOR_FAULTS", "134=job:stalls:5", 1);
    for (unsigned i = 0; i < workers; ++i) {
        held.push_back("held-" + std::to_string(i));
        holding.push_back(wire::VeskEditorHandle::normalizeAudioToWorkingWav(path("speech.wav"), projectDir() + "/h.wav",
                                                                             held.back()));
    }
    // Removed before the export is sent, so only the held jobs stall.
    unsetenv("VESKEDITOR_FAULTS");
    // A job reports progress only after a worker has taken it, so progress from every one means no
    // worker is free.
    ASSERT_TRUE(corvane::testing::waitUntil([&] {
        return std::all_of(held.begin(), held.end(),
                           [](const std::string &id) { return wire::VeskEditorHandle::audioJobProgress(id).has_value(); });
    }));

    // The export waits for a worker; the cancel arrives meanwhile.
    const std::string out = projectDir() + "/waiting.wav";
    auto exporting = handle->exportNormalized(*commit, std::nullopt, -16.0, out, ".wav", 48000u, 24u, 0u);
    // The order matters: sent before the workers are freed, the cancel reaches an export that has
    // not begun. If starting to render cleared earlier cancels, the export would run to its end
    // and the text check below would fail.
    handle->cancelExportRender();
    for (const auto &id : held)
        wire::VeskEditorHandle::cancelAudioJob(id);
    for (auto &h : holding)
        EXPECT_NE(engineError([&] { runTask(std::move(h)); }), "no EngineError");
    EXPECT_EQ(engineError([&] { runTask(std::move(exporting)); }), "Export render cancelled");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SoundBindingTest, AJobKeepsTheFaultItWasSentWithWhileItWaitsForAWorker)
{
    // More stalled jobs than the pool has workers: the last ones wait in the
    // queue and start only after the variable is gone, once earlier ones are
    // cancelled. Each must still stall at its fifth frame (of fifty) and fail
    // as cancelled, never convert the file for real.
    constexpr int jobs = 16;
    std::vector<std::string> ids;
    std::vector<QCoro::Task<void>> running;
    setenv("VESKEDITOR_FAULTS", "134=job:stalls:5", 1);
    for (int i = 0; i < jobs; ++i) {
        ids.push_back("queued-" + std::to_string(i));
        running.push_back(wire::VeskEditorHandle::normalizeAudioToWorkingWav(
            path("speech.wav"), projectDir() + "/queued-" + std::to_string(i) + ".wav", ids.back()));
    }
    unsetenv("VESKEDITOR_FAULTS");

    // Cancel each job once it shows its stall; that frees a worker for the next.
    std::vector<bool> released(jobs, false);
    // Runs in rounds. With four workers, 16 jobs need at least four of them: four jobs stall,
    // their cancels free the workers, and others take their place.
    while (std::find(released.begin(), released.end(), false) != released.end()) {
        // Waits for a job that is not yet released, since released ones could still report
        // progress and would end the wait too early.
        ASSERT_TRUE(corvane::testing::waitUntil([&] {
            for (int i = 0; i < jobs; ++i)
                if (!released[size_t(i)] && wire::VeskEditorHandle::audioJobProgress(ids[size_t(i)]))
                    return true;
            return false;
        }));
        for (int i = 0; i < jobs; ++i) {
            if (released[size_t(i)])
                continue;
            const auto progress = wire::VeskEditorHandle::audioJobProgress(ids[size_t(i)]);
            // No progress yet: the job is still in the queue, and a later round deals with it.
            if (!progress)
                continue;
            // A job that read the variable only when it started would find it gone and pass frame
            // 5 without stopping.
            EXPECT_EQ(progress->done, 5u) << ids[size_t(i)];
            EXPECT_EQ(progress->total, 50u) << ids[size_t(i)];
            wire::VeskEditorHandle::cancelAudioJob(ids[size_t(i)]);
            released[size_t(i)] = true;
        }
    }
    for (int i = 0; i < jobs; ++i) {
        // The tasks are awaited only now, so the failures of all jobs are collected after every
        // one has been cancelled.
        EXPECT_EQ(engineError([&] { runTask(std::move(running[size_t(i)])); }), "Audio job " + ids[size_t(i)] + " cancelled");
        EXPECT_FALSE(fs::exists(projectDir() + "/queued-" + std::to_string(i) + ".wav")) << ids[size_t(i)];
        wire::VeskEditorHandle::forgetAudioJob(ids[size_t(i)]);
    }
}

TEST_F(SoundBindingTest, CutListIsAnOpenTimelineIoTimelineOfTheEdit)
{
    auto handle = open();
    const std::string clipWav = projectDir() + "/generated.wav";
    fx::RecordingSpec shape;
    shape.durationSeconds = 1.5;
    shape.music = shape.breath = false;
    fx::writeAudio(fx::makeRecording(shape), fx::Format::Wav24, clipWav);

    auto [d1, commit] = runTask(handle->deleteRangeAndCommit(3, 5, 0));
    ASSERT_TRUE(commit);
    runTask(handle->deleteRangeAndCommit(15, 16, *commit));
    const uint64_t unit = runTask(handle->importAudioAsUnitFromPath(clipWav, std::string("Generated speech")));
    // Index 9 lies between the two cuts, so the insert splits the middle stretch in two. That
    // gives the four clips and one gap checked below.
    runTask(handle->insertUnitAndCommit(unit, 9, *commit));
    const double duration = runTask(handle->getTotalDuration());

    const std::string otio = projectDir() + "/edit.otio", video = projectDir() + "/My Video.mov";
    const auto result = runTask(handle->exportCutList(*commit, 25.0, video, "edit.wav", otio));
    EXPECT_EQ(result.path, otio);
    EXPECT_EQ(result.clipCount, 4u); // before the first cut, between the cuts around the insert, after the last
    EXPECT_EQ(result.generatedAudioGapCount, 1u);

    const Json doc = Json::parse(readAll(otio));
    EXPECT_EQ(doc["OTIO_SCHEMA"].asString(), "Timeline.1");
    const Json &stack = doc["tracks"];
    EXPECT_EQ(stack["OTIO_SCHEMA"].asString(), "Stack.1");
    ASSERT_EQ(stack["children"].items().size(), 2u);
    const Json &v = stack["children"].items()[0];
    const Json &a = stack["children"].items()[1];
    EXPECT_EQ(v["OTIO_SCHEMA"].asString(), "Track.1");
    EXPECT_EQ(v["kind"].asString(), "Video");
    EXPECT_EQ(a["kind"].asString(), "Audio");
    std::vector<std::string> kinds;
    double frames = 0;
    for (const Json &item : v["children"].items()) {
        kinds.push_back(item["OTIO_SCHEMA"].asString());
        const Json &range = item["source_range"];
        EXPECT_EQ(range["OTIO_SCHEMA"].asString(), "TimeRange.1");
        EXPECT_EQ(range["duration"]["OTIO_SCHEMA"].asString(), "RationalTime.1");
        EXPECT_EQ(range["duration"]["rate"].asNumber(), 25.0);
        frames += range["duration"]["value"].asNumber();
        if (kinds.back() == "Clip.1") {
            EXPECT_EQ(item["media_reference"]["OTIO_SCHEMA"].asString(), "ExternalReference.1");
            EXPECT_EQ(item["media_reference"]["target_url"].asString(), "file://" + projectDir() + "/My%20Video.mov");
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"Clip.1", "Clip.1", "Gap.1", "Clip.1", "Clip.1"}));
    // One frame of slack for the entire track, not for each item: rounding errors must not add up
    // across the five items.
    EXPECT_NEAR(frames, duration * 25, 1.0);
    // The audio track is a single clip that names the given audio file, written just as it was
    // passed in.
    ASSERT_EQ(a["children"].items().size(), 1u);
    EXPECT_EQ(a["children"].items()[0]["media_reference"]["target_url"].asString(), "edit.wav");
    // The second clip starts in the source where the first cut ends.
    const Json &second = v["children"].items()[1];
    // Both values are in frames. The first clip begins at the start of the source, so its length
    // marks its end, and the second has to start later because the cut material lies between.
    EXPECT_GT(second["source_range"]["start_time"]["value"].asNumber(),
              v["children"].items()[0]["source_range"]["duration"]["value"].asNumber());
}

TEST_F(SoundBindingTest, SubtitlesGroupWordsPerSpeakerWithColours)
{
    // Words with known times: three by S1, two by S2, one by S1 again.
    TranscriptFile t;
    t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
    const std::tuple<const char *, double, double, const char *> words[] = {
        {"one", 0.5, 0.9, "S1"},   {"two", 1.0, 1.4, "S1"}, {"three", 1.5, 1.9, "S1"}, {"four", 2.0, 2.4, "S1"},
        {"five", 3.0, 3.4, "S2"}, {"six", 3.5, 3.9, "S2"}, {"seven", 4.5, 4.9, "S1"},
    };
    for (const auto &[text, start, end, speaker] : words)
        t.words.push_back({text, start, end, speaker, false, std::nullopt});
    const std::string transcript = projectDir() + "/words.json";
    std::ofstream(transcript) << transcriptToJson(t);
    auto [handle, files] = runTask(wire::VeskEditorHandle::importRecording(path("speech.wav"), transcript, projectDir(),
                                                                           std::nullopt, std::nullopt, std::nullopt));
    const std::string srt = projectDir() + "/subs.srt";
    // At most three words go into a cue, and a new speaker starts a new one. S1's first four words
    // give "one two three" and "four", then come "five six" and "seven": four cues, which is the
    // count returned. S2 has no colour in the map and gets no font tag.
    EXPECT_EQ(runTask(handle->exportSubtitles(std::nullopt, srt, 3u, StringMap{{"S1", "#FF0000"}})), 4u);
    EXPECT_EQ(readAll(srt), "1\n00:00:00,500 --> 00:00:01,900\n<font color=\"#FF0000\">one two three</font>\n\n"
                            "2\n00:00:02,000 --> 00:00:02,400\n<font color=\"#FF0000\">four</font>\n\n"
                            "3\n00:00:03,000 --> 00:00:03,900\nfive six\n\n"
                            "4\n00:00:04,500 --> 00:00:04,900\n<font color=\"#FF0000\">seven</font>\n\n");
    // Without colours, two words a cue; a cut moves the later cues up.
    runTask(handle->deleteRangeAndCommit(1, 2, 0)); // "one" and the pause after it
    runTask(handle->exportSubtitles(std::nullopt, srt, 2u, StringMap{}));
    const std::string plain = readAll(srt);
    // The cut removes 0.5 to 1.0 s, so "two" moves from 1.0 to 0.5 and the end of "three" from 1.9
    // to 1.4.
    EXPECT_EQ(plain.substr(0, plain.find("\n\n")), "1\n00:00:00,500 --> 00:00:01,400\ntwo three");
    EXPECT_EQ(plain.find("font"), std::string::npos);
    EXPECT_NE(engineError([&] { runTask(handle->exportSubtitles(std::nullopt, srt, 0u, StringMap{})); }), "no EngineError");
}

TEST_F(SoundBindingTest, DereverbRendersWithProgressAndStopsOnCancel)
{
    auto handle = openLong();
    std::exception_ptr error;
    std::vector<double> seen;
    bool cancelled = false;
    pollUntilDone(handle->setDereverbLevel(uint8_t(4)),
                  [&] {
                      const double p = runTask(handle->getDereverbRenderProgress());
                      // Only changes are recorded, so three entries show that the progress really
                      // moved and was not merely polled three times.
                      if (seen.empty() || p != seen.back())
                          seen.push_back(p);
                      if (!cancelled && seen.size() >= 3 && p > 0.1) {
                          handle->cancelDereverbRender();
                          cancelled = true;
                      }
                  },
                  &error);
    ASSERT_TRUE(cancelled) << "the render ended before it could be cancelled";
    EXPECT_LT(seen.back(), 1.0) << "the render ran to its end"; // by progress, not by the wall clock
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const wire::EngineError &e) {
        EXPECT_NE(e.message().find("cancelled"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(runTask(handle->getEffectsState()).dereverbLevel, 0); // the cancelled level did not take hold

    // On the short recording: the quiet breath between paragraphs drops, the words stay.
    auto shortHandle = open();
    const auto &rec = recording();
    const auto &w = rec.transcript.words[2];
    // Largest absolute value over the buckets of the range. It reads whatever composition and
    // level are current at the call, so the same range can be compared before and after a change.
    auto peakOf = [&](double from, double to) {
        double peak = 0;
        for (const auto &b : runTask(shortHandle->getWaveformForTimelineRange(from, to, 8u)))
            peak = std::max({peak, std::fabs(b.minAmplitude), std::fabs(b.maxAmplitude)});
        return peak;
    };
    // A tenth of a second is left out at each edge to keep neighbouring sound from setting the
    // peak.
    const double breathBefore = peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1);
    const double wordBefore = peakOf((w.start + w.end) / 2 - 0.02, (w.start + w.end) / 2 + 0.02);
    runTask(shortHandle->setDereverbLevel(uint8_t(4)));
    EXPECT_EQ(runTask(shortHandle->getEffectsState()).dereverbLevel, 4);
    EXPECT_LT(peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1), breathBefore * 0.7);
    EXPECT_NEAR(peakOf((w.start + w.end) / 2 - 0.02, (w.start + w.end) / 2 + 0.02), wordBefore, wordBefore * 0.05);
    runTask(shortHandle->setDereverbLevel(uint8_t(0)));
    // Level 0 must bring back the first measurement almost exactly, which would fail if a level
    // were rendered on top of the last result instead of from the source.
    EXPECT_NEAR(peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1), breathBefore, 1e-6);

    // The setting belongs to the composition: switching renders the other's.
    const auto last = runTask(shortHandle->currentUnits()).size() - 1;
    const auto [_, fork] = runTask(shortHandle->deleteRangeAndCommit(last, last, 0));
    ASSERT_TRUE(fork);
    runTask(shortHandle->setDereverbLevel(uint8_t(4)));
    const double processed = peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1);
    // The first argument is the commit to switch to, the second the one being left.
    runTask(shortHandle->restoreCommit(0u, *fork));
    EXPECT_EQ(runTask(shortHandle->getEffectsState()).dereverbLevel, 0);
    EXPECT_NEAR(peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1), breathBefore, 1e-6);
    runTask(shortHandle->restoreCommit(*fork, 0u));
    EXPECT_NEAR(peakOf(rec.breathStart + 0.1, rec.breathEnd - 0.1), processed, 1e-6);
    EXPECT_NE(engineError([&] { runTask(shortHandle->setDereverbLevel(uint8_t(7))); }), "no EngineError");
}

TEST_F(SoundBindingTest, MixAndEffectSettingsBelongToTheCompositionAndAreSaved)
{
    auto handle = open();
    runTask(handle->setSpeakerGain("S2", -4.5));
    runTask(handle->setMasterGainDb(-2.0f));
    runTask(handle->setSpeakerSpatial("S1", -30.0));
    runTask(handle->setSpatialEnabled(true));
    runTask(handle->setSpeakerGainLive("S1", -20.0)); // live only: not what the getter reports
    EXPECT_EQ(runTask(handle->getSpeakerGain("S2")), -4.5);
    EXPECT_EQ(runTask(handle->getSpeakerGain("S1")), 0.0);
    EXPECT_EQ(runTask(handle->getMasterGainDb()), -2.0f);
    EXPECT_EQ(runTask(handle->getSpeakerSpatial("S1")).position, -30.0);
    EXPECT_TRUE(runTask(handle->isSpatialEnabled()));
    EXPECT_FALSE(runTask(handle->canEnableSpatial())); // no music separated yet

    // Plug-in hosts: both bundles must exist.
    const std::string vantel = projectDir() + "/plugin2.vst3", clampel = projectDir() + "/plugin1.vst3";
    fs::create_directories(vantel);
    // Only the first bundle exists so far, so the error has to name the second.
    EXPECT_NE(engineError([&] { runTask(handle->initVstHostsManaged({vantel, clampel})); }).find("plugin1.vst3"),
              std::string::npos);
    fs::create_directories(clampel);
    EXPECT_EQ(runTask(handle->initVstHostsManaged({vantel, clampel})).size(), 2u);
    const auto params = runTask(handle->listVstParamsForHost(1u));
    ASSERT_FALSE(params.empty());
    EXPECT_NE(params.back().name.find("Bypass"), std::string::npos);
    // Host 0 is the first path passed above and host 1 the second. Their parameters 1 and 4 come
    // back below as exciterRaw and clampelRaw.
    runTask(handle->setVstParamForHost(0u, 1u, 0.55f));
    runTask(handle->setVstParamForHost(1u, 4u, 0.5f));
    runTask(handle->setVstBypassForHost(0u, false));
    runTask(handle->setVstBypassForHost(1u, false));
    // Host 1's last parameter is the bypass one checked above; setting it to 0 must agree with the
    // call before and leave the host enabled.
    runTask(handle->setVstParamForHost(1u, params.back().index, 0.0f));
    EXPECT_NE(engineError([&] { runTask(handle->setVstParamForHost(1u, 99u, 0.5f)); }), "no EngineError");
    // Hides the fixtures namespace alias of the same name for the rest of this test.
    auto fx = runTask(handle->getEffectsState());
    EXPECT_TRUE(fx.vantelEnabled);
    EXPECT_TRUE(fx.clampelEnabled);
    EXPECT_FLOAT_EQ(fx.exciterRaw, 0.55f);
    EXPECT_FLOAT_EQ(fx.clampelRaw, 0.5f);

    // An edit on the original forks a composition that keeps the mix; a
    // change there stays there.
    const auto [_, fork] = runTask(handle->deleteRangeAndCommit(2, 2, 0));
    ASSERT_TRUE(fork);
    EXPECT_EQ(runTask(handle->getSpeakerGain("S2")), -4.5);
    runTask(handle->setSpeakerGain("S2", -1.0));
    // Going back and forth shows both sides: the original still has -4.5 after the fork was
    // changed, and the fork has kept its -1.0.
    runTask(handle->restoreCommit(0u, *fork));
    EXPECT_EQ(runTask(handle->getSpeakerGain("S2")), -4.5);
    runTask(handle->restoreCommit(*fork, 0u));
    EXPECT_EQ(runTask(handle->getSpeakerGain("S2")), -1.0);

    // Saved and loaded back.
    EXPECT_TRUE(runTask(handle->hasUnsavedProjectChanges()));
    const auto saved = runTask(handle->saveProject());
    std::optional<std::string> project, states;
    for (const auto &f : saved) {
        if (f.fileType == wire::SavedFileType::veskProject)
            project = f.path;
        if (f.fileType == wire::SavedFileType::compositionStates)
            states = f.path;
    }
    ASSERT_TRUE(project && states);
    const ImportRequest req = importRequest();
    // Of the saved files only the project and the composition states are passed, so the mix values
    // checked below must come from these two.
    auto reopened = runTask(wire::VeskEditorHandle::loadProject(*project, req.audioPath, req.projectDir, {}, {}, std::nullopt,
                                                                states, std::nullopt, std::nullopt, req.audioFileId, req.recordingId));
    runTask(reopened->restoreCommit(*fork, 0u));
    EXPECT_EQ(runTask(reopened->getSpeakerGain("S2")), -1.0);
    EXPECT_EQ(runTask(reopened->getSpeakerSpatial("S1")).position, -30.0);
    EXPECT_TRUE(runTask(reopened->isSpatialEnabled()));
    EXPECT_FLOAT_EQ(runTask(reopened->getEffectsState()).exciterRaw, 0.55f);
}

TEST_F(SoundBindingTest, LevelToolsMeasureSpeakersAndStageWordCorrections)
{
    auto handle = open();
    runTask(handle->setSpeakerGain("S2", -9.0));
    const auto report = runTask(handle->analyzeSpeakerLevels());
    ASSERT_EQ(report.suggestions.size(), 2u);
    for (const auto &s : report.suggestions) {
        EXPECT_FALSE(s.skipReason) << s.speakerId;
        runTask(handle->setSpeakerGain(s.speakerId, s.suggestedGainDb));
    }
    // Applied, the suggestions level the speakers: a second analysis proposes no change.
    for (const auto &s : runTask(handle->analyzeSpeakerLevels()).suggestions)
        EXPECT_NEAR(s.suggestedGainDb, s.currentGainDb, 0.1) << s.speakerId;

    // One word far quieter than its speaker's others gets a delete and a louder copy.
    const auto groups = runTask(handle->getSpeakerGroups());
    const auto &word = groups[0].words[1];
    ASSERT_FALSE(word.isSilence);
    runTask(handle->setUnitGainDb(uint64_t(word.stateIndex), -20.0f));
    const auto units = runTask(handle->currentUnits());
    const auto mix = runTask(handle->applyLoudnessCorrection(0u, uint64_t(units.size() - 1)));
    ASSERT_EQ(mix.groupIds.size(), 1u);
    const auto state = runTask(handle->getCurrentState());
    const auto &deleted = state[size_t(word.stateIndex)];
    // The original keeps its index and is only marked as deleted; the louder copy comes straight
    // after it.
    const auto &inserted = state[size_t(word.stateIndex) + 1];
    ASSERT_TRUE(deleted.edit && inserted.edit);
    EXPECT_EQ(deleted.edit->status, wire::ApiEditStatus::delete_);
    EXPECT_EQ(inserted.edit->status, wire::ApiEditStatus::insert);
    EXPECT_EQ(deleted.edit->groupId, mix.groupIds[0]);
    EXPECT_EQ(inserted.edit->groupId, mix.groupIds[0]);
    ASSERT_EQ(mix.edits.size(), 1u);
    // The word was lowered by 20 dB, but the correction stops at 12 dB.
    EXPECT_NEAR(mix.edits[0].gainDb, 12.0, 0.01); // capped correction
    EXPECT_EQ(mix.edits[0].unitId, inserted.unitId);
}

TEST_F(SoundBindingTest, MetersFollowTheSpeakerUnderThePlayhead)
{
    auto handle = open();
    const auto &w = recording().transcript.words.back();
    auto levels = [&] {
        std::map<std::string, float> m;
        for (const auto &a : runTask(handle->getSpeakerAmplitudes()))
            m[a.speakerId] = a.amplitude;
        return m;
    };
    EXPECT_EQ(levels(), (std::map<std::string, float>{{"S1", 0.f}, {"S2", 0.f}}));
    // The middle of the word keeps the playhead inside it while the levels are read.
    runTask(handle->seekAudio((w.start + w.end) / 2));
    runTask(handle->playAudio());
    const auto playing = levels();
    runTask(handle->stopAudio());
    EXPECT_GT(playing.at(*w.speaker), 0.05f);
    EXPECT_EQ(playing.at(*w.speaker == "S1" ? "S2" : "S1"), 0.f);
}

TEST_F(SoundBindingTest, LastCrashIsAnsweredOnce)
{
    auto handle = open();
    runTask(wire::installPanicHook());
    // With this set, the getter called below throws; the hook is installed first so that the crash
    // can be recorded.
    setenv("VESKEDITOR_FAULTS", "77=throw:mixer exploded", 1);
    const std::string crash = [&] {
        try {
            runTask(handle->getMasterGainDb());
        } catch (const wire::EnginePanic &e) {
            return e.message();
        }
        return std::string("no EnginePanic");
    }();
    unsetenv("VESKEDITOR_FAULTS");
    EXPECT_EQ(crash, "mixer exploded");
    EXPECT_EQ(runTask(wire::takeLastPanic()), std::optional<std::string>("mixer exploded"));
    EXPECT_EQ(runTask(wire::takeLastPanic()), std::nullopt);
}

TEST_F(SoundBindingTest, ImportsRefuseAudioTheyCannotPlay)
{
    // A FLAC whose header claims 8 channels and 1,431,655 s, cut to 2 KB.
    const std::string flac = projectDir() + "/lying.flac";
    fx::writeAudio(recording(), fx::Format::Flac, flac);
    std::string bytes = readAll(flac);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // STREAMINFO at byte 8: rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
    unsigned char *si = reinterpret_cast<unsigned char *>(bytes.data()) + 8 + 10;
    // 0xF1 clears the three channel bits and 7 << 1 sets them all, which stands for 8 channels.
    // The neighbouring bits of rate and sample size stay as they were.
    si[2] = uint8_t((si[2] & 0xF1) | (7 << 1));
    // Total samples take the low half of this byte and the four bytes after it. All 36 bits set
    // give 68,719,476,735 samples, about 1,431,655 s at 48 kHz.
    si[3] = uint8_t(si[3] | 0x0F);
    std::memset(si + 4, 0xFF, 4);
    bytes.resize(2048);
    std::ofstream(flac, std::ios::binary | std::ios::trunc) << bytes;

    // A WAV at 1 Hz.
    const std::string slow = projectDir() + "/slow.wav";
    {
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        info.samplerate = 1;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(slow.c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(f);
        std::vector<float> v(2 * 20, 0.5f);
        sf_writef_float(f, v.data(), 20);
        sf_close(f);
    }
    // Opened on the good recording, so the refusal of the unit imports comes from the file alone.
    auto handle = open();
    for (const std::string &file : {flac, slow}) {
        SCOPED_TRACE(file);
        // Probing answers with an empty result, while the three calls that follow must throw.
        EXPECT_FALSE(runTask(wire::VeskEditorHandle::probeAudioMetadata(file)));
        EXPECT_NE(engineError([&] {
                      runTask(wire::VeskEditorHandle::normalizeAudioToWorkingWav(file, file + ".working.wav", "job-" + file));
                  }),
                  "no EngineError");
        wire::VeskEditorHandle::forgetAudioJob("job-" + file);
        EXPECT_NE(engineError([&] {
                      runTask(wire::VeskEditorHandle::importRecording(file, path("speech.json"), projectDir(), std::nullopt,
                                                                      std::nullopt, std::nullopt));
                  }),
                  "no EngineError");
        EXPECT_NE(engineError([&] { runTask(handle->importAudioAsUnitFromPath(file, std::nullopt)); }), "no EngineError");
    }
    EXPECT_NE(engineError([&] { runTask(handle->importAudioAsUnitFromPath(slow, std::nullopt)); }).find("sample rate of 1 Hz"),
              std::string::npos);
}

} // namespace corvane::engine::model::testing
