// bench_engine_model [benchmark flags]
// Writes a two-hour working-format WAV once (about 2 GB) under
// $CORVANE_BENCH_TMP or /tmp, then measures the editing model on it. The
// import and export benchmarks run sox and lame on the same files in the
// same run and report the ratio (counters "vs_sox", "vs_baseline"); the
// export benchmarks also report the seconds of each stage of the export.
#include "engine/model/editor_model.h"
#include "engine/model/source.h"
#include "engine/reply_writer.h"
#include "tools/engine_fixtures/fixtures.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using namespace corvane::engine;

namespace {

constexpr double kTwoHours = 7200.0;

fs::path workDir()
{
    const char *base = std::getenv("CORVANE_BENCH_TMP");
    fs::path dir = fs::path(base ? base : "/tmp") / "corvane-engine-model-bench";
    fs::create_directories(dir);
    return dir;
}

const std::string &longWav()
{
    static const std::string path = [] {
        const fs::path p = workDir() / "two_hours.wav";
        if (!fs::exists(p) || fs::file_size(p) < uint64_t(kTwoHours * 48000 * 6)) {
            const auto t0 = std::chrono::steady_clock::now();
            fixtures::writeLongWorkingWav(p.string(), kTwoHours);
            std::cerr << "wrote " << p << " in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
        }
        return p.string();
    }();
    return path;
}

// A model over the two-hour recording with `words` words spread evenly, two
// speakers taking turns every 40 words.
model::EditorModel &modelWith(int words)
{
    static std::map<int, std::unique_ptr<model::EditorModel>> models;
    auto &slot = models[words];
    if (slot)
        return *slot;
    model::TranscriptFile t;
    t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
    const double slotLen = kTwoHours / words;
    for (int i = 0; i < words; ++i) {
        model::TranscriptWord w;
        w.text = "word" + std::to_string(i);
        w.start = i * slotLen;
        w.end = w.start + slotLen * 0.7;
        w.speaker = (i / 40) % 2 ? "S2" : "S1";
        w.paragraphStart = i % 40 == 0;
        if (i % 400 == 0)
            w.topic = "Topic " + std::to_string(i / 400);
        t.words.push_back(std::move(w));
    }
    const fs::path dir = workDir() / ("project-" + std::to_string(words));
    fs::create_directories(dir);
    const std::string transcript = (dir / "transcript.json").string();
    std::ofstream(transcript) << model::transcriptToJson(t);
    slot = std::make_unique<model::EditorModel>();
    model::ImportRequest r;
    r.audioPath = longWav();
    r.transcriptPath = transcript;
    r.projectDir = dir.string();
    const auto t0 = std::chrono::steady_clock::now();
    slot->importRecording(r);
    std::cerr << "import of " << words << " words over two hours (peak pyramid, project files): "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
    return *slot;
}

void BM_GetSpeakerGroups(benchmark::State &state)
{
    auto &m = modelWith(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(m.getSpeakerGroups());
}
BENCHMARK(BM_GetSpeakerGroups)->Arg(1000)->Arg(10000)->Arg(25000)->Unit(benchmark::kMillisecond);

// The same read as the engine answers it: written straight into a reply in
// its wire form. Counters: bytes written and time per entry (words and pauses).
void BM_WriteSpeakerGroups(benchmark::State &state)
{
    auto &m = modelWith(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        ReplyWriter w;
        m.writeSpeakerGroups(w);
        bytes = size_t(w.length());
        benchmark::DoNotOptimize(w.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["entries"] = double(m.currentUnits().size());
    state.counters["per_entry"] = benchmark::Counter(double(state.iterations()) * double(m.currentUnits().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteSpeakerGroups)->Arg(1000)->Arg(10000)->Arg(25000)->Unit(benchmark::kMillisecond);

void BM_GetCurrentState(benchmark::State &state)
{
    auto &m = modelWith(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(m.getCurrentState());
}
BENCHMARK(BM_GetCurrentState)->Arg(1000)->Arg(10000)->Arg(25000)->Unit(benchmark::kMillisecond);

// Waveform of 2000 buckets over the whole recording, ten minutes and ten seconds.
void BM_WaveformTwoHours(benchmark::State &state)
{
    auto &m = modelWith(25000);
    const double span = double(state.range(0));
    const double start = (m.getTotalDuration() - span) / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.getWaveformForTimelineRange(start, start + span, 2000));
}
BENCHMARK(BM_WaveformTwoHours)->Arg(7200)->Arg(600)->Arg(10)->Unit(benchmark::kMillisecond);

// A committed delete followed by its undo, on 25k words.
void BM_DeleteAndUndo(benchmark::State &state)
{
    auto &m = modelWith(25000);
    for (auto _ : state) {
        const auto commit = m.getActiveCommitId().value_or(0);
        m.deleteRangeAndCommit(100, 120, commit);
        m.undo();
    }
}
BENCHMARK(BM_DeleteAndUndo)->Unit(benchmark::kMillisecond);

// The read of what a one-word delete changed, on 25k words, written into a
// reply as the engine answers it; the delete before it and its undo after
// it (and the read that follows the undo) are not counted.
void BM_ReadChangeAfterDelete(benchmark::State &state)
{
    auto &m = modelWith(25000);
    const auto commit = m.getActiveCommitId().value_or(0);
    uint64_t readId = m.getSpeakerGroupsChange(0).readId;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.deleteRangeAndCommit(100, 100, commit);
        state.ResumeTiming();
        ReplyWriter w;
        const ApiSpeakerGroupsChange change = m.getSpeakerGroupsChange(readId);
        wireWrite(w, change);
        bytes = size_t(w.length());
        benchmark::DoNotOptimize(w.data());
        state.PauseTiming();
        if (change.groups.size() == size_t(change.groupCount))
            state.SkipWithError("the whole transcript was read");
        m.undo();
        readId = m.getSpeakerGroupsChange(change.readId).readId;
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ReadChangeAfterDelete)->Unit(benchmark::kMicrosecond);

// The same read after the delete's undo; the delete and the read after it
// are not counted.
void BM_ReadChangeAfterUndo(benchmark::State &state)
{
    auto &m = modelWith(25000);
    const auto commit = m.getActiveCommitId().value_or(0);
    uint64_t readId = m.getSpeakerGroupsChange(0).readId;
    for (auto _ : state) {
        state.PauseTiming();
        m.deleteRangeAndCommit(100, 100, commit);
        readId = m.getSpeakerGroupsChange(readId).readId;
        m.undo();
        state.ResumeTiming();
        ReplyWriter w;
        const ApiSpeakerGroupsChange change = m.getSpeakerGroupsChange(readId);
        wireWrite(w, change);
        benchmark::DoNotOptimize(w.data());
        readId = change.readId;
    }
}
BENCHMARK(BM_ReadChangeAfterUndo)->Unit(benchmark::kMicrosecond);

// Shortest wall time of `runs` runs of a shell command in seconds (the
// machine is shared: the shortest run is the least disturbed); NaN when it fails.
double timeCommand(const std::string &command, int runs = 1)
{
    double best = INFINITY;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            std::cerr << "failed: " << command << "\n";
            return NAN;
        }
        best = std::min(best, s);
    }
    return best;
}

// Opening the two-hour WAV (decode and peak pyramid) against `sox in.wav -n`
// reading the same file. The engine keeps the peaks of long recordings in the
// user's cache folder, and a kept entry would spare it the read: each open
// here starts from an empty cache folder of the bench's own.
void BM_OpenTwoHourSource(benchmark::State &state)
{
    const std::string &wav = longWav();
    const fs::path cache = workDir() / "peak-cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // Each run of ours beside one of sox, so both meet the same load.
    double sox = INFINITY, best = INFINITY;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(cache);
        const double soxRun = timeCommand("sox '" + wav + "' -n");
        sox = std::min(sox, soxRun);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model::AudioSource::open(wav));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
        std::fprintf(stderr, "open %.2f s beside sox -n %.2f s (%.2fx)\n", s, soxRun, s / soxRun);
    }
    state.counters["best_s"] = best;
    state.counters["sox_s"] = sox;
    state.counters["vs_sox"] = best / sox;
}
BENCHMARK(BM_OpenTwoHourSource)->Iterations(5)->Unit(benchmark::kSecond);

// A one-hour two-speaker recording with 200 cuts.
struct CutProject {
    std::unique_ptr<model::EditorModel> model;
    std::string wav;
    double edited = 0;
};

CutProject &cutProject()
{
    static CutProject p = [] {
        CutProject c;
        constexpr double kHour = 3600.0;
        c.wav = (workDir() / "one_hour.wav").string();
        if (!fs::exists(c.wav) || fs::file_size(c.wav) < uint64_t(kHour * 48000 * 6))
            fixtures::writeLongWorkingWav(c.wav, kHour);
        model::TranscriptFile t;
        t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
        for (int i = 0; i < 7200; ++i) {
            model::TranscriptWord w;
            char text[16];
            std::snprintf(text, sizeof text, "w%d", i);
            w.text = text;
            w.start = i * 0.5;
            w.end = w.start + 0.35;
            w.speaker = (i / 30) % 2 ? "S2" : "S1";
            t.words.push_back(std::move(w));
        }
        const fs::path dir = workDir() / "project-cuts";
        fs::create_directories(dir);
        const std::string transcript = (dir / "transcript.json").string();
        std::ofstream(transcript) << model::transcriptToJson(t);
        c.model = std::make_unique<model::EditorModel>();
        model::ImportRequest r;
        r.audioPath = c.wav;
        r.transcriptPath = transcript;
        r.projectDir = dir.string();
        c.model->importRecording(r);
        // 200 cuts of 4 units each, spread over the hour (from the end, so indices hold).
        uint64_t commit = 0;
        const uint64_t units = c.model->currentUnits().size();
        for (int k = 199; k >= 0; --k) {
            const uint64_t at = uint64_t(k + 1) * units / 202;
            commit = std::get<1>(c.model->deleteRangeAndCommit(at, at + 3, commit)).value_or(commit);
        }
        c.edited = c.model->getTotalDuration();
        return c;
    }();
    return p;
}

// The kept spans of the recording as sox trim positions: copy, skip, copy...
std::string soxTrim(const model::RenderPlan &plan)
{
    std::vector<std::pair<double, double>> spans;
    for (const auto &piece : plan.pieces) {
        if (!spans.empty() && std::fabs(spans.back().second - piece.sourceStart) < 1e-9)
            spans.back().second = piece.sourceEnd;
        else
            spans.emplace_back(piece.sourceStart, piece.sourceEnd);
    }
    std::string out = " trim";
    char buf[64];
    for (size_t i = 0; i < spans.size(); ++i) {
        std::snprintf(buf, sizeof buf, " =%.6f =%.6f", spans[i].first, spans[i].second);
        out += i == 0 && spans[i].first == 0 ? std::string(" 0") + std::strchr(buf + 1, ' ') : buf;
    }
    return out;
}

// The export's stages as counters: the seconds each worked (render, loudness
// and peak measurement, gain and limiting, writing; they overlap on several
// threads) and how often the file was written.
void stageCounters(benchmark::State &state, const model::ExportOutcome &o)
{
    state.counters["render_s"] = o.stages.render;
    state.counters["measure_s"] = o.stages.measure;
    state.counters["limit_s"] = o.stages.limit;
    state.counters["write_s"] = o.stages.write;
    state.counters["writes"] = o.writes;
    std::fprintf(stderr, "export %.2f s: render %.2f s, measurement %.2f s, limiting %.2f s, writing %.2f s, %d write(s)\n",
                 o.stages.wall, o.stages.render, o.stages.measure, o.stages.limit, o.stages.write, o.writes);
}

double secondsOf(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The hour exported to WAV at -16 LUFS beside `sox` cutting the same spans
// and applying the same gain, each repetition one of each, so both meet the
// same load.
void BM_ExportOneHourWav(benchmark::State &state)
{
    CutProject &p = cutProject();
    std::atomic<bool> cancel{false};
    model::ExportRequest req;
    req.outputPath = (workDir() / "export.wav").string();
    req.format = ".wav";
    req.targetLufs = -16;
    model::ExportOutcome o;
    double ours = 0;
    for (auto _ : state)
        ours = secondsOf([&] { o = p.model->exportNormalized(std::nullopt, std::nullopt, req, cancel); });
    char g[32];
    std::snprintf(g, sizeof g, "%.4f", o.gainDb);
    const double sox = timeCommand("sox '" + p.wav + "' -b 24 '" + (workDir() / "sox.wav").string() + "'" +
                                   soxTrim(p.model->renderPlan(std::nullopt)) + " gain " + g);
    std::fprintf(stderr, "WAV export %.2f s beside sox %.2f s (%.2fx)\n", ours, sox, ours / sox);
    stageCounters(state, o);
    state.counters["best_s"] = ours;
    state.counters["x_realtime"] = p.edited / ours;
    state.counters["sox_s"] = sox;
    state.counters["vs_sox"] = ours / sox;
}
BENCHMARK(BM_ExportOneHourWav)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// The hour exported to MP3 (192 kbit/s, -16 LUFS) beside its baseline: the
// WAV export of the same composition and `lame` encoding that WAV at the same
// bitrate, timed in the same repetition.
void BM_ExportOneHourMp3(benchmark::State &state)
{
    CutProject &p = cutProject();
    std::atomic<bool> cancel{false};
    model::ExportRequest req;
    req.outputPath = (workDir() / "export.mp3").string();
    req.format = ".mp3";
    req.bitrateKbps = 192;
    req.targetLufs = -16;
    model::ExportOutcome o;
    double ours = 0;
    for (auto _ : state)
        ours = secondsOf([&] { o = p.model->exportNormalized(std::nullopt, std::nullopt, req, cancel); });
    model::ExportRequest w = req;
    w.format = ".wav";
    w.outputPath = (workDir() / "rendered.wav").string();
    const double wav = secondsOf([&] { p.model->exportNormalized(std::nullopt, std::nullopt, w, cancel); });
    const double lame = timeCommand("lame --quiet -b 192 '" + w.outputPath + "' '" + (workDir() / "lame.mp3").string() + "'");
    std::fprintf(stderr, "MP3 export %.2f s beside the WAV export %.2f s + lame %.2f s (%.2fx)\n", ours, wav, lame,
                 ours / (wav + lame));
    stageCounters(state, o);
    state.counters["best_s"] = ours;
    state.counters["x_realtime"] = p.edited / ours;
    state.counters["wav_s"] = wav;
    state.counters["lame_s"] = lame;
    state.counters["baseline_s"] = wav + lame;
    state.counters["vs_baseline"] = ours / (wav + lame);
}
BENCHMARK(BM_ExportOneHourMp3)->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
