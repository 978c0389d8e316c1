// Every audio-export preset through the real binding and libveskeditor.so,
// on speech and on broadband noise: the delivered file, decoded and measured
// by ffmpeg's EBU R128 meter (true peak included), lands within 0.5 LU of the
// preset's loudness target and stays under the -1 dBTP ceiling.

#include "binding_fixture.h"
#include "editor_ui/data/export_presets.h"
#include "engine/model/true_peak.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <map>
#include <random>
#include <regex>

namespace corvane::engine::model::testing {

namespace {

struct Levels {
    double integrated = NAN;
    double truePeak = NAN;
};

// ffmpeg's ebur128 filter over `path`: the summary's integrated loudness
// and true peak.
Levels ffmpegLevels(const std::string &path)
{
    const std::string command =
        "ffmpeg -hide_banner -nostats -nostdin -i '" + path + "' -filter_complex ebur128=peak=true -f null - 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    pclose(pipe);
    const auto summary = output.rfind("Summary:");
    if (summary == std::string::npos) {
        ADD_FAILURE() << "no ebur128 summary from ffmpeg (run scripts/setup.sh):\n" << output;
        return {};
    }
    const std::string tail = output.substr(summary);
    Levels out;
    std::smatch m;
    if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
        out.integrated = std::stod(m[1]);
    if (std::regex_search(tail, m, std::regex(R"(True peak:\s+Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        out.truePeak = std::stod(m[1]);
    return out;
}

// The number in a preset's display text ("44,100 Hz", "-16 LUFS", "24-bit").
int presetNumber(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c.isDigit() || (c == u'-' && digits.isEmpty() && text.startsWith(u'-')))
            digits += c;
    return digits.toInt();
}

// Twelve seconds of stereo pink noise (independent channels) with a click
// every half second and words over it every second: broadband audio with
// peaks far above its loudness.
fx::Recording pinkNoise()
{
    fx::Recording r;
    r.sampleRate = 48000;
    r.channels = 2;
    const int frames = r.sampleRate * 12;
    std::mt19937 rng(52);
    std::normal_distribution<double> white(0.0, 1.0);
    r.samples.resize(size_t(frames) * 2);
    for (int ch = 0; ch < 2; ++ch) {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (int i = 0; i < frames; ++i) {
            const double w = white(rng);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
            r.samples[size_t(i) * 2 + size_t(ch)] = float(pink * 0.02);
        }
    }
    // A sharp click every half second: after the loudness gain it rises far
    // over the ceiling, most of it between the samples.
    for (int i = 12000; i + 1 < frames; i += 24000)
        for (int ch = 0; ch < 2; ++ch) {
            r.samples[size_t(i) * 2 + size_t(ch)] = 0.6f;
            r.samples[size_t(i + 1) * 2 + size_t(ch)] = -0.6f;
        }
    r.transcript.speakers = {{"S1", std::nullopt}};
    for (int i = 0; i < 12; ++i)
        r.transcript.words.push_back({"noise" + std::to_string(i), i + 0.1, i + 0.8, "S1", i == 0, std::nullopt});
    return r;
}

} // namespace

TEST(TruePeakLimiterTest, KeepsTheOversampledPeakUnderTheCeilingAndEveryFrame)
{
    // A tone at a quarter of the rate, phased so that its samples miss its
    // crests by 3 dB, and pink noise far over the ceiling; then quiet audio
    // the limiter must leave as it is once it has recovered.
    const fx::Recording noise = pinkNoise();
    std::vector<float> in;
    const size_t tone = 48000;
    for (size_t i = 0; i < tone; ++i) {
        const float v = float(1.5 * std::sin(M_PI / 2 * double(i) + M_PI / 4));
        in.push_back(v);
        in.push_back(v);
    }
    for (float v : noise.samples)
        in.push_back(v * 8.f);
    const size_t loud = in.size() / 2;
    for (size_t i = 0; i < 48000; ++i) {
        const float v = float(0.1 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        in.push_back(v);
        in.push_back(-v);
    }
    const size_t frames = in.size() / 2;
    ASSERT_GT(truePeakOf(in.data(), tone), 1.4); // samples at 1.06

    const double ceiling = std::pow(10.0, -1.0 / 20);
    TruePeakLimiter limiter(ceiling);
    std::vector<float> out;
    for (size_t at = 0; at < frames; at += 1000)
        limiter.process(in.data() + 2 * at, std::min<size_t>(1000, frames - at), out);
    limiter.flush(out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_LE(truePeakOf(out.data(), frames), ceiling * 1.005);
    // Well after the loud part, quiet audio passes at unity gain.
    for (size_t i = loud + 24000; i < frames; ++i)
        ASSERT_NEAR(out[2 * i], in[2 * i], 1e-4) << i;
}

TEST(TruePeakLimiterTest, GivesTheSameFramesWhateverTheBlocksItIsFedIn)
{
    // Quiet, loud and over-the-ceiling stretches with sharp clicks: the
    // limiter works block by block, and what comes out must not depend on
    // where the blocks end.
    const fx::Recording noise = pinkNoise();
    std::vector<float> in;
    for (const float scale : {0.05f, 8.f, 1.f, 20.f})
        for (size_t i = 0; i < 2 * 24000; ++i)
            in.push_back(noise.samples[i] * scale);
    const size_t frames = in.size() / 2;
    auto limited = [&](size_t block) {
        TruePeakLimiter limiter(std::pow(10.0, -1.5 / 20));
        std::vector<float> out;
        for (size_t at = 0; at < frames; at += block)
            limiter.process(in.data() + 2 * at, std::min(block, frames - at), out);
        limiter.flush(out);
        return out;
    };
    const std::vector<float> whole = limited(frames);
    ASSERT_EQ(whole.size(), in.size());
    for (const size_t block : {size_t(1), size_t(15), size_t(777), size_t(16384)})
        EXPECT_TRUE(limited(block) == whole) << block;
}

TEST(LoudnessMeterTest, ReadsASineAtItsLevelAtEveryExportRate)
{
    // A 1 kHz sine at -23 dBFS in both channels reads -23 LUFS; at any rate,
    // in blocks of any size.
    for (const int rate : {48000, 44100, 32000, 22050, 11025}) {
        SCOPED_TRACE(rate);
        const double amplitude = std::pow(10.0, -23.0 / 20);
        std::vector<float> in;
        for (int i = 0; i < rate * 5; ++i) {
            const float v = float(amplitude * std::sin(2 * M_PI * 1000 * double(i) / rate));
            in.push_back(v);
            in.push_back(v);
        }
        LoudnessMeter meter(rate, 2);
        for (size_t at = 0; at < in.size() / 2; at += 777)
            meter.add(in.data() + 2 * at, std::min<size_t>(777, in.size() / 2 - at));
        EXPECT_NEAR(meter.loudness(), -23.0, 0.05);
    }
}

TEST(TruePeakMeterTest, GivesInBlocksWhatTheWholeSignalGives)
{
    // Quiet noise with a few inter-sample overs and a last sample at the
    // end; fed in blocks of several sizes the meter must agree exactly.
    const fx::Recording noise = pinkNoise();
    std::vector<float> in(noise.samples.begin(), noise.samples.begin() + 2 * 48000);
    for (size_t i : {size_t(1000), size_t(30001), size_t(47998)}) {
        in[2 * i] = 0.7f;
        in[2 * i + 2] = -0.7f;
        in[2 * i + 3] = 0.7f;
    }
    in[in.size() - 1] = 0.5f;
    const size_t frames = in.size() / 2;
    const double whole = truePeakOf(in.data(), frames);
    ASSERT_GT(whole, 0.7);
    for (const size_t block : {size_t(1), size_t(13), size_t(4096), frames}) {
        TruePeakMeter meter(2);
        for (size_t at = 0; at < frames; at += block)
            meter.add(in.data() + 2 * at, std::min(block, frames - at));
        EXPECT_EQ(meter.finish(), whole) << block;
    }
    TruePeakMeter silent(2);
    EXPECT_EQ(silent.finish(), 0.0);
}

class ExportMeasureTest : public RecordingTest {};

TEST_F(ExportMeasureTest, TheWrittenFileMeasuresAsItDecodes)
{
    // The export measures what it writes on the way. A WAV decoded again
    // must measure exactly the same, at every depth, resampled or not; an
    // MP3, decoded by another decoder, all but the same.
    EditorModel m;
    m.importRecording(importRequest());
    std::atomic<bool> cancel{false};
    struct Case {
        const char *format;
        uint32_t rate, bits;
        double tolerance;
    };
    for (const Case &c : {Case{".wav", 48000, 24, 0}, Case{".wav", 48000, 16, 0}, Case{".wav", 44100, 24, 0},
                          Case{".wav", 48000, 32, 0}, Case{".mp3", 48000, 0, 0.05}, Case{".mp3", 44100, 0, 0.05}}) {
        ExportRequest r;
        r.outputPath = projectDir() + "/out-" + std::to_string(c.rate) + "-" + std::to_string(c.bits) + c.format;
        r.format = c.format;
        r.sampleRate = c.rate;
        if (c.bits)
            r.bitDepth = c.bits;
        r.targetLufs = -16;
        SCOPED_TRACE(r.outputPath);
        const ExportOutcome o = m.exportNormalized(std::nullopt, std::nullopt, r, cancel);
        const DeliveredLevels d = measureDelivered(o.path);
        EXPECT_NEAR(o.deliveredLufs, d.integratedLufs, c.tolerance);
        EXPECT_NEAR(o.deliveredTruePeakDb, d.truePeakDb, 2 * c.tolerance);
        EXPECT_NEAR(d.integratedLufs, -16, 0.2);
        EXPECT_LE(d.truePeakDb, -1.0);
    }
}

TEST_F(ExportMeasureTest, SpeechThatNeedsTheLimiterStillMeetsTheTarget)
{
    // espeak-ng's voice peaks high over its loudness: at -14 LUFS the limiter
    // takes a good part of every gain raise, and the corrections after the
    // first write must still bring the file within 0.2 LU of the target.
    for (const char *tool : {"espeak-ng", "sox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " makes the speech";
    const QString raw = QString::fromStdString(path("espeak-raw.wav"));
    const std::string speech = path("espeak.wav");
    auto run = [](const QString &program, const QStringList &arguments) {
        QProcess p;
        p.start(program, arguments);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    ASSERT_TRUE(run(QStringLiteral("espeak-ng"),
                    {QStringLiteral("-v"), QStringLiteral("en+m5"), QStringLiteral("-s"), QStringLiteral("150"),
                     QStringLiteral("-w"), raw,
                     QStringLiteral("Welcome to the show. This is a test. The weather is nice today. "
                                    "Thank you for listening, and have fun editing.")}));
    ASSERT_TRUE(run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                            QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("24"),
                                            QString::fromStdString(speech)}));
    const DeliveredLevels source = measureDelivered(speech);
    const std::string transcript = path("espeak.json");
    writeText(transcript, "{\"format\":\"corvane-transcript\",\"version\":1,\"speakers\":[{\"id\":\"S1\"}],"
                          "\"words\":[{\"text\":\"speech\",\"start\":0,\"end\":"
                              + std::to_string(double(source.frames) / 48000) + ",\"speaker\":\"S1\"}]}");
    EditorModel m;
    ImportRequest request;
    request.audioPath = speech;
    request.transcriptPath = transcript;
    request.projectDir = projectDir();
    m.importRecording(request);
    std::atomic<bool> cancel{false};
    struct Case {
        const char *format;
        uint32_t rate, bits, kbps;
        double lufs;
    };
    for (const Case &c : {Case{".mp3", 48000, 0, 192, -14}, Case{".mp3", 48000, 0, 320, -14},
                          Case{".wav", 48000, 24, 0, -14}, Case{".mp3", 44100, 0, 128, -16}}) {
        ExportRequest r;
        r.outputPath = projectDir() + "/speech-" + std::to_string(c.rate) + "-" + std::to_string(c.kbps) + c.format;
        r.format = c.format;
        r.sampleRate = c.rate;
        if (c.bits)
            r.bitDepth = c.bits;
        if (c.kbps)
            r.bitrateKbps = c.kbps;
        r.targetLufs = c.lufs;
        SCOPED_TRACE(r.outputPath);
        m.exportNormalized(std::nullopt, std::nullopt, r, cancel);
        const DeliveredLevels d = measureDelivered(r.outputPath);
        EXPECT_NEAR(d.integratedLufs, c.lufs, 0.2);
        EXPECT_LE(d.truePeakDb, -1.0);
    }
}

class ExportLevelsTest : public BindingTest {
protected:
    wire::VeskEditorHandlePtr openAudio(const std::string &audio, const std::string &transcript)
    {
        auto [handle, files] = runTask(wire::VeskEditorHandle::importRecording(
            audio, transcript, projectDir(), std::nullopt, std::nullopt, std::nullopt));
        return handle;
    }
};

TEST_F(ExportLevelsTest, EveryPresetMeetsItsLoudnessTargetAndTheTruePeakCeilingAsDelivered)
{
    const fx::Recording noise = pinkNoise();
    fx::writeAudio(noise, fx::Format::Wav24, path("pink.wav"));
    fx::writeTranscript(noise, path("pink.json"));
    const std::pair<const char *, std::pair<std::string, std::string>> sources[] = {
        {"speech", {path("speech.wav"), path("speech.json")}},
        {"pink noise", {path("pink.wav"), path("pink.json")}},
    };
    for (const auto &[name, files] : sources) {
        auto handle = openAudio(files.first, files.second);
        const auto commit = runTask(handle->getActiveCommitId());
        std::map<std::string, Levels> measured; // presets that share settings are exported once
        for (const auto &preset : ui::ExportSpecification::presets()) {
            const std::string format = preset.extension.toStdString();
            const auto rate = uint32_t(presetNumber(preset.sampleRate));
            const auto kbps = uint32_t(preset.bitrate ? presetNumber(*preset.bitrate) : 0);
            const auto bits = uint32_t(preset.bitDepth ? presetNumber(*preset.bitDepth) : 0);
            const double target = presetNumber(preset.lufsTarget);
            SCOPED_TRACE(std::string(name) + ", " + preset.platform.toStdString());
            ASSERT_TRUE(target < 0 && rate > 0) << preset.lufsTarget.toStdString();
            const std::string key = format + std::to_string(rate) + "-" + std::to_string(kbps) + "-"
                + std::to_string(bits) + "-" + std::to_string(int(target));
            if (!measured.count(key)) {
                const std::string out = projectDir() + "/" + key + format;
                runTask(handle->exportNormalized(commit, std::nullopt, target, out, format, rate, bits, kbps));
                measured[key] = ffmpegLevels(out);
            }
            const Levels &levels = measured[key];
            EXPECT_NEAR(levels.integrated, target, 0.5);
            EXPECT_LE(levels.truePeak, -1.0);
        }
    }
}

} // namespace corvane::engine::model::testing
