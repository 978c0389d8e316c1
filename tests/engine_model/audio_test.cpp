/*
 * Checks the audio model against generated recordings, whose rate, channels and samples are known
 * beforehand. Probes return an empty optional for a file they cannot read, while conversion jobs
 * throw ModelError with a reason. Jobs are addressed by name, and their progress or an early
 * cancel stays on record until the name is forgotten, so the tests use separate names and forget
 * them when done. The renderer test computes the expected samples from the source recording and
 * compares them with the mixed output.
 */
#include "engine/model/audio.h"
#include "engine/model/export_render.h"
#include "engine/model/source.h"
#include "recording_fixture.h"
#include "run_task.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace corvane::engine::model::testing {

class AudioTest : public RecordingTest {};

TEST_F(AudioTest, ProbesReportEachFormat)
{
    const auto &rec = recording();
    fx::RecordingSpec monoSpec;
    // Differs from the 48 kHz stereo of the other rows, so a probe that reported fixed values
    // would fail on the MP3.
    monoSpec.sampleRate = 44100;
    monoSpec.channels = 1;
    const auto mono = fx::makeRecording(monoSpec);
    struct Case {
        fx::Format format;
        const fx::Recording *rec;
        const char *file;
        uint32_t rate;
        uint16_t channels;
        const char *codec;
        uint16_t bits;
    } cases[] = {
        {fx::Format::Wav24, &rec, "a.wav", 48000, 2, "pcm_s24le", 24},
        {fx::Format::Wav16, &rec, "b.wav", 48000, 2, "pcm_s16le", 16},
        {fx::Format::Flac, &rec, "c.flac", 48000, 2, "flac", 16},
        {fx::Format::Mp3, &mono, "d.mp3", 44100, 1, "mp3", 16},
        {fx::Format::M4a, &rec, "e.m4a", 48000, 2, "aac", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // A format this machine cannot encode is passed over, so a green run does not prove that
        // all five were probed.
        if (!fx::canEncode(c.format))
            continue;
        const std::string file = projectDir() + "/" + c.file;
        fx::writeAudio(*c.rec, c.format, file);
        const auto meta = probeAudioMetadata(file);
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(meta->sampleRate, c.rate);
        EXPECT_EQ(meta->channels, c.channels);
        EXPECT_EQ(meta->codec, c.codec);
        // Zero in the table means the depth is not compared, as for the AAC row.
        if (c.bits) {
            EXPECT_EQ(meta->bitsPerSample, c.bits);
        }
        ASSERT_TRUE(meta->durationSeconds.has_value());
        // The tolerance allows for lossy codecs, which pad the audio to whole frames.
        EXPECT_NEAR(*meta->durationSeconds, c.rec->duration(), 0.1);
    }
}

TEST_F(AudioTest, ChannelActivityTellsDeadFromLive)
{
    fx::RecordingSpec dead;
    dead.deadChannel = true;
    fx::RecordingSpec silent;
    silent.breath = silent.music = false;
    silent.durationSeconds = 0.5; // too short for a word: nothing but silence
    const std::string deadFile = projectDir() + "/dead.wav", silentFile = projectDir() + "/silent.wav";
    fx::writeAudio(fx::makeRecording(dead), fx::Format::Wav16, deadFile);
    fx::writeAudio(fx::makeRecording(silent), fx::Format::Wav16, silentFile);

    const auto live = probeChannelActivity(path("speech.wav"));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->layout, "all_active");
    // Samples are interleaved stereo, so half their number is the frame count.
    EXPECT_EQ(live->frames, uint64_t(recording().samples.size() / 2));
    const auto d = probeChannelActivity(deadFile);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->layout, "dead_channel");
    EXPECT_EQ(d->liveChannel, 0u);
    const auto s = probeChannelActivity(silentFile);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->layout, "all_dead");
}

TEST_F(AudioTest, NormaliseJobWritesTheWorkingFormat)
{
    fx::RecordingSpec monoSpec;
    monoSpec.sampleRate = 44100;
    monoSpec.channels = 1;
    fx::RecordingSpec deadSpec;
    deadSpec.deadChannel = true;
    const std::string mp3 = projectDir() + "/mono.mp3", dead = projectDir() + "/dead.wav";
    fx::writeAudio(fx::makeRecording(monoSpec), fx::Format::Mp3, mp3);
    fx::writeAudio(fx::makeRecording(deadSpec), fx::Format::Wav16, dead);

    // The two inputs need different work: the MP3 has to be resampled from 44.1 kHz and widened to
    // stereo, the WAV has one dead channel.
    for (const std::string &input : {mp3, dead}) {
        SCOPED_TRACE(input);
        const std::string out = input + ".working.wav";
        // Contains the input path, so the second pass does not find the progress of the first.
        const std::string job = "job-" + input;
        EXPECT_FALSE(audio_jobs::audioJobProgress(job).has_value());
        audio_jobs::normalizeAudioToWorkingWav(input, out, job);
        const auto progress = audio_jobs::audioJobProgress(job);
        ASSERT_TRUE(progress);
        // Without this check a job that never set its total would pass the next line with 0 == 0.
        EXPECT_GT(progress->total, 0u);
        EXPECT_EQ(progress->done, progress->total);

        const auto meta = probeAudioMetadata(out);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->sampleRate, 48000u);
        EXPECT_EQ(meta->channels, 2);
        EXPECT_EQ(meta->codec, "pcm_s24le");
        EXPECT_EQ(meta->bitsPerSample, 24);
        EXPECT_NEAR(meta->durationSeconds.value_or(0), recording().duration(), 0.1);
        const auto activity = probeChannelActivity(out);
        ASSERT_TRUE(activity);
        // Holds for the dead-channel input too, so the conversion must put signal into the channel
        // that had none.
        EXPECT_EQ(activity->layout, "all_active");

        audio_jobs::forgetAudioJob(job);
        EXPECT_FALSE(audio_jobs::audioJobProgress(job).has_value());
    }
}

TEST_F(AudioTest, CancelEndsTheJobPromptlyWithAFailure)
{
    fx::RecordingSpec spec;
    spec.sampleRate = 44100;
    spec.channels = 1;
    // Long enough that the conversion should still be running when the cancel arrives.
    spec.durationSeconds = 60;
    const std::string input = projectDir() + "/long.mp3", out = projectDir() + "/long.wav";
    fx::writeAudio(fx::makeRecording(spec), fx::Format::Mp3, input);
    const std::string job = "cancel-job";

    // A plain string shared with the worker, so it may be read only after join(); finished is
    // atomic because the test polls it meanwhile.
    std::string failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // An exception leaving the thread function would end the whole process, so the failure is
        // caught here and checked later.
        try {
            audio_jobs::normalizeAudioToWorkingWav(input, out, job);
        } catch (const ModelError &e) {
            failure = e.what();
        }
        finished = true;
    });
    ASSERT_TRUE(corvane::testing::waitUntil([&] {
        const auto p = audio_jobs::audioJobProgress(job);
        // Stops waiting on either outcome, and the assertion below tells them apart. Requiring
        // done > 0 makes the cancel hit a conversion under way, not one about to start.
        return finished.load() || (p && p->done > 0);
    }));
    ASSERT_FALSE(finished.load()) << "the job ended before it could be cancelled";
    const auto before = std::chrono::steady_clock::now();
    audio_jobs::cancelAudioJob(job);
    worker.join();
    // The measured time includes join(), so it covers the worker's full unwinding and not just the
    // cancel call.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_NE(failure.find("cancelled"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(audio_jobs::audioJobProgress(job).has_value()); // cancelling does not forget
    audio_jobs::forgetAudioJob(job);
    audio_jobs::cancelAudioJob("unknown-job"); // no effect, no failure
    // A cancel given ahead of its job is remembered, as the next test shows, so this name is
    // cleared as well.
    audio_jobs::forgetAudioJob("unknown-job");
}

TEST_F(AudioTest, AJobCancelledBeforeItBeganStartsCancelledAndHeldJobsWaitForTheirCancel)
{
    const std::string out = projectDir() + "/early.wav";
    audio_jobs::cancelAudioJob("early-job"); // the caller gave up before the worker picked it up
    try {
        audio_jobs::normalizeAudioToWorkingWav(path("speech.wav"), out, "early-job");
        ADD_FAILURE() << "a cancelled job must not convert";
    } catch (const ModelError &e) {
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    audio_jobs::forgetAudioJob("early-job");

    struct Case {
        audio_jobs::JobHold hold;
        bool releaseByForget;
    };
    for (const Case c : {Case{audio_jobs::JobHold::neverStarts, false}, Case{audio_jobs::JobHold::stalls, true},
                         Case{audio_jobs::JobHold::crawls, false}}) {
        const std::string job = "held-" + std::to_string(int(c.hold));
        std::atomic<bool> failed{false};
        std::thread worker([&] {
            try {
                // Blocks the worker until the job is cancelled or forgotten and then throws. The 7
                // is the progress a stalled job reports.
                audio_jobs::holdAudioJob(job, c.hold, 7);
            } catch (const ModelError &) {
                failed = true;
            }
        });
        if (c.hold == audio_jobs::JobHold::neverStarts) {
            // Gives the worker time to enter the hold; a job that never starts must still show no
            // progress after that.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(audio_jobs::audioJobProgress(job).has_value());
        } else {
            ASSERT_TRUE(corvane::testing::waitUntil([&] { return audio_jobs::audioJobProgress(job).has_value(); }));
            // Two queries in a row: a crawling job advances by one per query, a stalled one stays
            // put. The wait above queries as well, so a crawling job's first value is not fixed
            // and 7 is checked for the stalled one alone.
            const uint64_t first = audio_jobs::audioJobProgress(job)->done;
            const uint64_t second = audio_jobs::audioJobProgress(job)->done;
            if (c.hold == audio_jobs::JobHold::stalls) {
                EXPECT_EQ(first, 7u);
            }
            EXPECT_EQ(second - first, c.hold == audio_jobs::JobHold::crawls ? 1u : 0u);
        }
        EXPECT_FALSE(failed.load());
        // Forgetting a held job must release it just as cancelling does; both ways end in the same
        // ModelError.
        if (c.releaseByForget)
            audio_jobs::forgetAudioJob(job);
        else
            audio_jobs::cancelAudioJob(job);
        worker.join();
        EXPECT_TRUE(failed.load());
        audio_jobs::forgetAudioJob(job);
    }
}

TEST_F(AudioTest, BrokenFilesFailWithAReason)
{
    // A WAV cut in the middle of its data, and text under a .wav name.
    std::ifstream in(path("speech.wav"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string truncated = projectDir() + "/truncated.wav", text = projectDir() + "/notes.wav";
    // The first third keeps the header, which still announces the full data size, so the reader
    // can recognise a WAV that ends too early. The text file has no such header and gets a
    // different reason.
    writeText(truncated, bytes.substr(0, bytes.size() / 3));
    writeText(text, "these are my show notes, not audio\n");

    struct Case {
        std::string file;
        const char *reason;
    } cases[] = {{truncated, "Truncated WAV"}, {text, "Unreadable audio file"}, {projectDir() + "/none.wav", "not found"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(probeAudioMetadata(c.file).has_value());
        EXPECT_FALSE(probeChannelActivity(c.file).has_value());
        try {
            audio_jobs::normalizeAudioToWorkingWav(c.file, c.file + ".out.wav", "bad-" + c.file);
            ADD_FAILURE() << "no failure";
        } catch (const ModelError &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // The failed job's name is forgotten like that of a finished one.
        audio_jobs::forgetAudioJob("bad-" + c.file);
        EXPECT_FALSE(std::filesystem::exists(c.file + ".out.wav"));
    }
}

} // namespace corvane::engine::model::testing

namespace corvane::engine::model::testing {

// The renderer plays the pieces with their gains, lowers gain spans and mixes layers in.
TEST_F(AudioTest, RendererAppliesGainSpansAndLayers)
{
    const auto source = AudioSource::open(path("speech.wav"));
    RenderPlan plan;
    plan.duration = 2.0;
    RenderPiece piece;
    piece.source = source;
    // Seconds 3 to 5 of the source fill the two-second timeline, so output frame 0 is source frame
    // 3 * 48000 = 144000.
    piece.sourceStart = 3.0;
    piece.sourceEnd = 5.0;
    piece.timelineEnd = 2.0;
    piece.gainDb = -6.0;
    plan.pieces.push_back(piece);
    // Lowers timeline seconds 0.5 to 1.0, frames 24000 to 47999, by 20 dB, a factor of 0.1 on top
    // of the piece's own gain.
    plan.gainSpans.emplace_back(0.5, 1.0, -20.f);
    // Source seconds 3 to 4 are mixed in from timeline second 1 at 0 dB. The piece's -6 dB does
    // not apply to the layer.
    plan.layers.push_back(RenderLayer{path("speech.wav"), 3.0, 4.0, 1.0, 0.0});
    TimelineRenderer renderer(plan);
    ASSERT_EQ(renderer.totalFrames(), 96000);
    std::vector<float> out(96000 * 2);
    size_t done = 0;
    // render() returns the frames it wrote and 0 at the end. 96000 is no multiple of 5000, so the
    // last block is a short one, and the buffer has no room for frames past the total.
    while (size_t n = renderer.render(out.data() + done * 2, 5000))
        done += n;
    ASSERT_EQ(done, 96000u);
    const auto &in = recording().samples; // interleaved stereo at 48 kHz
    const float g = std::pow(10.f, -6.f / 20.f);
    auto src = [&](size_t frame, int ch) { return in[(144000 + frame) * 2 + size_t(ch)]; };
    // These frames keep at least 1000 frames away from the changes at 24000 and 48000, so the test
    // does not fix how the gain moves there.
    for (size_t f : {size_t(100), size_t(30000), size_t(47000), size_t(60000), size_t(95000)})
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(f);
            float want = src(f, ch) * g;
            if (f >= 24000 && f < 48000)
                want *= 0.1f;
            // From frame 48000 the layer adds its own start: output frame 60000 is source frame
            // 204000 times 0.501 plus source frame 156000 at full level.
            if (f >= 48000)
                want += src(f - 48000, ch);
            EXPECT_NEAR(out[f * 2 + size_t(ch)], want, 2e-4f);
        }
}

} // namespace corvane::engine::model::testing
