// bench_engine_model [benchmark flags]
// Writes a two-hour working-format WAV once (about 2 GB) under
// $CORVANE_BENCH_TMP or /tmp, then measures the editing model on it.
#include "engine/model/editor_model.h"
#include "tools/engine_fixtures/fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

} // namespace

BENCHMARK_MAIN();
