#include "engine/model/editor_model.h"
#include "engine/model/files.h"
#include "engine/model/peak_cache.h"
#include "engine/model/source.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <limits>
#include <memory>
#include <optional>

namespace corvane::engine::model::testing {

namespace fs = std::filesystem;

// Long recordings in a temporary folder, with the cache folder pointed into it.
class PeakCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        // Just over the length from which entries are kept.
        fixtures::writeLongWorkingWav(longWav(), double(peak_cache::kMinFrames) / 48000.0 + 10.0);
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::string longWav() { return s_dir->path().toStdString() + "/long.wav"; }

    void SetUp() override
    {
        m_dir = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        if (const char *old = std::getenv("XDG_CACHE_HOME"))
            m_oldCache = old;
        useCache("cache");
    }
    void TearDown() override
    {
        if (m_oldCache)
            setenv("XDG_CACHE_HOME", m_oldCache->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }
    std::string file(const std::string &name) const { return m_dir->path().toStdString() + "/" + name; }
    void useCache(const std::string &name) { setenv("XDG_CACHE_HOME", file(name).c_str(), 1); }

    std::vector<fs::path> entries() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(peak_cache::folder(), ec))
            out.push_back(e.path());
        return out;
    }

    // Spans from a few blocks to the whole file, at odd offsets.
    static std::vector<std::pair<float, float>> peaksOf(AudioSource &s)
    {
        std::vector<std::pair<float, float>> out;
        for (const int64_t len : {int64_t(2000), int64_t(48000), int64_t(48000) * 30, s.frames()})
            for (const int64_t first : {int64_t(0), int64_t(12345), s.frames() / 2, s.frames() - len})
                out.push_back(s.peak(first, first + len));
        return out;
    }

    inline static std::unique_ptr<QTemporaryDir> s_dir;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<std::string> m_oldCache;
};

// The second open of a long file takes the finest level from the entry the
// first one left, and answers the same waveform as the scan.
TEST_F(PeakCacheTest, LongFileOpenedAgainAnswersFromItsEntry)
{
    const std::string wav = file("a.wav");
    fs::copy_file(longWav(), wav);
    const auto scanned = AudioSource::open(wav);
    const auto expected = peaksOf(*scanned);
    ASSERT_EQ(entries().size(), 1u);

    const auto again = AudioSource::open(wav);
    EXPECT_EQ(again->frames(), scanned->frames());
    EXPECT_EQ(again->sampleRate(), scanned->sampleRate());
    EXPECT_EQ(again->channels(), scanned->channels());
    EXPECT_EQ(peaksOf(*again), expected);

    // Every block of the entry made quieter: an open answers the entry's values.
    const fs::path entry = entries().front();
    const uint64_t blocks = uint64_t((scanned->frames() + AudioSource::kBlock - 1) / AudioSource::kBlock);
    {
        std::fstream f(entry, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(fs::file_size(entry) - blocks * 8));
        const float quiet[2] = {-0.125f, 0.125f};
        for (uint64_t i = 0; i < blocks; ++i)
            f.write(reinterpret_cast<const char *>(quiet), sizeof quiet);
    }
    const auto fromEntry = AudioSource::open(wav);
    EXPECT_EQ(fromEntry->peak(0, fromEntry->frames()), std::make_pair(-0.125f, 0.125f));

    // A short file is scanned every time and leaves no entry.
    const std::string shortWav = file("short.wav");
    fixtures::writeLongWorkingWav(shortWav, 20.0);
    AudioSource::open(shortWav);
    EXPECT_EQ(entries().size(), 1u);
}

// An entry that no longer fits its file, or does not read back whole, is
// passed over: the file is scanned again and the entry replaced.
TEST_F(PeakCacheTest, StaleOrDamagedEntryIsScannedAgain)
{
    const auto silenceMiddle = [](const std::string &wav, const fs::path &) {
        // Same size, new content: a minute of silence from 30 s on.
        std::fstream f(wav, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(44 + 30 * 48000 * 6));
        const std::vector<char> zeros(60 * 48000 * 6, 0);
        f.write(zeros.data(), std::streamsize(zeros.size()));
    };
    const auto truncate = [](const std::string &, const fs::path &entry) {
        fs::resize_file(entry, fs::file_size(entry) - 4);
    };
    const auto garbage = [](const std::string &, const fs::path &entry) {
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << "not an entry";
    };
    const auto notANumber = [](const std::string &, const fs::path &entry) {
        std::fstream f(entry, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(-8, std::ios::end);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        f.write(reinterpret_cast<const char *>(&nan), sizeof nan);
    };
    const auto otherFileSamePath = [](const std::string &wav, const fs::path &) {
        fs::remove(wav);
        fixtures::writeLongWorkingWav(wav, double(peak_cache::kMinFrames) / 48000.0 + 20.0);
    };
    struct Case {
        const char *name;
        std::function<void(const std::string &, const fs::path &)> change;
    } cases[] = {
        {"audio rewritten in place", silenceMiddle}, {"entry cut short", truncate},
        {"entry overwritten", garbage},              {"entry holds NaN", notANumber},
        {"another file at the path", otherFileSamePath},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char name[3][32];
        ++n;
        std::snprintf(name[0], sizeof name[0], "c%d.wav", n);
        std::snprintf(name[1], sizeof name[1], "cache-%d", n);
        std::snprintf(name[2], sizeof name[2], "fresh-%d", n);
        const std::string wav = file(name[0]);
        fs::copy_file(longWav(), wav);
        useCache(name[1]);
        AudioSource::open(wav);
        ASSERT_EQ(entries().size(), 1u);
        c.change(wav, entries().front());

        useCache(name[2]);
        const auto reference = AudioSource::open(wav);
        useCache(name[1]);
        const auto reopened = AudioSource::open(wav);
        EXPECT_EQ(reopened->frames(), reference->frames());
        EXPECT_EQ(peaksOf(*reopened), peaksOf(*reference));
        // The entry now holds the file as it is.
        EXPECT_EQ(peaksOf(*AudioSource::open(wav)), peaksOf(*reference));
    }
}

// A recording opens before its waveform is read: the transcript, the
// duration and edits answer while the peaks are still being built, the
// waveform waits for them (without holding up the edit) and shows the state
// as edited, the entry is kept once the build is done, and a source closed
// during its build lets it go at once.
TEST_F(PeakCacheTest, OpeningAnswersBeforeItsPeaksAndTheWaveformFollows)
{
    const std::string wav = file("a.wav");
    fs::copy_file(longWav(), wav);
    TranscriptFile transcript;
    transcript.speakers = {{"S1", std::nullopt}};
    for (int i = 1; i <= 4; ++i)
        transcript.words.push_back({"word" + std::to_string(i), 10.0 * i, 10.0 * i + 1, "S1", i == 1, std::nullopt});
    const std::string transcriptPath = file("speech.json");
    std::ofstream(transcriptPath) << transcriptToJson(transcript);
    ImportRequest request;
    request.audioPath = wav;
    request.transcriptPath = transcriptPath;
    request.projectDir = file("project");
    request.recordingId = "rec-1";

    AudioSource::holdBackgroundBuilds(true);
    struct Release {
        ~Release() { AudioSource::holdBackgroundBuilds(false); }
    } release;
    EditorModel model;
    model.importRecording(request);
    const double whole = double(peak_cache::kMinFrames) / 48000.0 + 10.0;
    EXPECT_NEAR(model.getTotalDuration(), whole, 1e-6);
    uint64_t firstWord = 0;
    const auto units = model.currentUnits();
    while (model.unit(units[firstWord]).isSilence)
        ++firstWord;
    EXPECT_EQ(model.unit(units[firstWord]).text, "word1");

    auto waveform = std::async(std::launch::async, [&] { return model.getWaveformForTimelineRange(0, 60, 60); });
    model.deleteRangeAndCommit(firstWord, firstWord, 0);
    EXPECT_NEAR(model.getTotalDuration(), whole - 1, 1e-6);
    EXPECT_EQ(waveform.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(entries().empty());

    // A second source closed while its build waits.
    const std::string other = file("b.wav");
    fs::copy_file(longWav(), other);
    auto closed = AudioSource::open(other, PeakBuild::background);
    EXPECT_FALSE(closed->peaksSettled());
    const auto closedPeak = closed->peak(48000, 48000 * 3); // read from the file meanwhile
    EXPECT_GT(closedPeak.second, 0.f);
    closed.reset();
    // A third whose file goes before its build reads it: the build fails
    // (the waveform reads then fail rather than draw silence).
    const std::string gone = file("c.wav");
    fs::copy_file(longWav(), gone);
    const auto failing = AudioSource::open(gone, PeakBuild::background);
    fs::remove(gone);

    AudioSource::holdBackgroundBuilds(false);
    const auto answered = waveform.get();
    EXPECT_EQ(answered, model.getWaveformForTimelineRange(0, 60, 60));
    ASSERT_EQ(answered.size(), 60u);
    EXPECT_TRUE(std::any_of(answered.begin(), answered.end(), [](const ApiWaveformBucket &b) { return b.maxAmplitude > 0.1; }));

    failing->waitForPeaks();
    EXPECT_NE(failing->peaksFailure(), "");
    EXPECT_GT(failing->peak(48000, 48000 * 3).second, 0.f); // still read from the open file

    // The entry follows the build that settled the waveform.
    for (int i = 0; i < 3000 && entries().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(entries().size(), 1u);

    // The pyramid built in the background is the one a scan builds.
    useCache("fresh");
    const auto background = AudioSource::open(wav, PeakBuild::background);
    background->waitForPeaks();
    EXPECT_EQ(background->peaksFailure(), "");
    EXPECT_EQ(peaksOf(*background), peaksOf(*AudioSource::open(wav)));
    // The file read gave the same span (as floats, not integers).
    EXPECT_NEAR(background->peak(48000, 48000 * 3).first, closedPeak.first, 1e-5);
    EXPECT_NEAR(background->peak(48000, 48000 * 3).second, closedPeak.second, 1e-5);
}

} // namespace corvane::engine::model::testing
