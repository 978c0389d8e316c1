// bench_editing_session [benchmark flags]
// Writes a three-hour working-format WAV (about 3 GB) and a 25k-word
// transcript once under $CORVANE_BENCH_TMP or /tmp, then measures the editing
// session through the real binding and libveskeditor.so (beside this binary).
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/session_refresh.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "engine/model/files.h"
#include "run_task.h"
#include "tools/engine_fixtures/fixtures.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::runTask;

namespace {

constexpr double kThreeHours = 3 * 3600.0;
constexpr int kWords = 25000;

fs::path workDir()
{
    const char *base = std::getenv("CORVANE_BENCH_TMP");
    fs::path dir = fs::path(base ? base : "/tmp") / "corvane-editing-session-bench";
    fs::create_directories(dir);
    return dir;
}

struct Fixture {
    std::string audio;
    std::string transcript;
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture out;
        out.audio = (workDir() / "three_hours.wav").string();
        if (!fs::exists(out.audio) || fs::file_size(out.audio) < uint64_t(kThreeHours * 48000 * 6)) {
            const auto t0 = std::chrono::steady_clock::now();
            engine::fixtures::writeLongWorkingWav(out.audio, kThreeHours);
            std::cerr << "wrote " << out.audio << " in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
        }
        engine::model::TranscriptFile t;
        t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
        const double slot = kThreeHours / kWords;
        for (int i = 0; i < kWords; ++i) {
            engine::model::TranscriptWord w;
            w.text = "word" + std::to_string(i);
            w.start = i * slot;
            w.end = w.start + slot * 0.7;
            w.speaker = (i / 40) % 2 ? "S2" : "S1";
            w.paragraphStart = i % 40 == 0;
            if (i % 400 == 0)
                w.topic = "Topic " + std::to_string(i / 400);
            t.words.push_back(std::move(w));
        }
        out.transcript = (workDir() / "transcript_25k.json").string();
        std::ofstream(out.transcript) << engine::model::transcriptToJson(t);
        return out;
    }();
    return f;
}

RecordingImportRequest importRequest(int run)
{
    RecordingImportRequest r;
    r.recordingId = QStringLiteral("bench-%1").arg(run);
    r.audioPath = QString::fromStdString(fixture().audio);
    r.transcriptPath = QString::fromStdString(fixture().transcript);
    r.projectDir = QString::fromStdString((workDir() / ("project-" + std::to_string(run))).string());
    r.audioFileId = QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab");
    r.generation = EditorSavedFilesWriter::captureGeneration(r.recordingId);
    return r;
}

// Opening: a new engine session from the recording's audio and transcript,
// handed to a new editing session, until its first state is ready.
void BM_OpenImport25kWordsThreeHours(benchmark::State &state)
{
    fixture();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VeskEditorService::resetForTesting();
        fs::remove_all(workDir() / ("project-" + std::to_string(run)));
        QuitSaveFlusher flusher(TimerFactory::system());
        EditorSessionEnvironment env;
        env.quitFlusher = &flusher;
        TranscriptEditCubit session(QStringLiteral("bench-%1").arg(run), env);
        const RecordingImportRequest request = importRequest(run);
        state.ResumeTiming();

        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(request));
        session.setEngineHandle(handle);
        runTask(session.refreshEditorState());
        benchmark::DoNotOptimize(session.state().dataVersion);

        state.PauseTiming();
        session.abandonUnsavedChanges();
        runTask(session.closeAndWait());
        ++run;
        state.ResumeTiming();
    }
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

engine::VeskEditorHandlePtr openedHandle()
{
    static engine::VeskEditorHandlePtr handle = [] {
        VeskEditorService::resetForTesting();
        fs::remove_all(workDir() / "project-refresh");
        RecordingImportRequest r = importRequest(0);
        r.recordingId = QStringLiteral("bench-refresh");
        r.generation = EditorSavedFilesWriter::captureGeneration(r.recordingId);
        r.projectDir = QString::fromStdString((workDir() / "project-refresh").string());
        auto [h, files] = runTask(VeskEditorService::importOrReloadRecording(r));
        return h;
    }();
    return handle;
}

void refresh(benchmark::State &state, SessionRefresh::Reads reads)
{
    const auto handle = openedHandle();
    TranscriptEditState current;
    for (auto _ : state) {
        const EngineReadout readout = runTask(SessionRefresh::read(handle, true, reads));
        current = SessionRefresh::apply(current, readout, {});
        benchmark::DoNotOptimize(current.dataVersion);
    }
}

// The transcript read the editor opens and refreshes through: getSpeakerGroups
// through the binding (engine, encoding, posting, decoding) and the segments
// made from it.
// Counter process_cpu_ms: the CPU time of every thread of the process (the
// engine's worker included) per read, which a loaded machine stretches less
// than the wall time.
void BM_ReadTranscript25kWords(benchmark::State &state)
{
    const auto handle = openedHandle();
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        auto segments = EditorSegment::fromGroups(runTask(handle->getSpeakerGroups()));
        benchmark::DoNotOptimize(segments.data());
    }
    state.counters["process_cpu_ms"] = (processCpuMs() - cpu0) / double(state.iterations());
}

// Baseline: a read with a small answer on the same session, the same way.
void BM_ReadTotalDuration(benchmark::State &state)
{
    const auto handle = openedHandle();
    const double cpu0 = processCpuMs();
    for (auto _ : state)
        benchmark::DoNotOptimize(runTask(handle->getTotalDuration()));
    state.counters["process_cpu_ms"] = (processCpuMs() - cpu0) / double(state.iterations());
}

void BM_Refresh25kWordsConcurrentReads(benchmark::State &state) { refresh(state, SessionRefresh::Reads::concurrent); }
void BM_Refresh25kWordsSequentialReads(benchmark::State &state) { refresh(state, SessionRefresh::Reads::sequential); }

// An editing session on the opened 25k-word recording, on its active composition.
TranscriptEditCubit &editingSession()
{
    static QuitSaveFlusher flusher(TimerFactory::system());
    static TranscriptEditCubit *session = [] {
        EditorSessionEnvironment env;
        env.quitFlusher = &flusher;
        auto *s = new TranscriptEditCubit(QStringLiteral("bench-refresh"), env);
        const auto handle = openedHandle();
        s->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(s->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        return s;
    }();
    return *session;
}

// The main road: the delete action of two words in the middle, through the
// runner, playback coordination and the engine commit, to the refreshed
// state; and the undo of it (each timed alone, the other step untimed).
void BM_Delete25kWordsActionToRefreshedState(benchmark::State &state)
{
    TranscriptEditCubit &session = editingSession();
    for (auto _ : state) {
        const bool deleted = runTask(session.deleteAtIndices({12000, 12001}));
        benchmark::DoNotOptimize(deleted);
        state.PauseTiming();
        runTask(session.undoLastEdit());
        state.ResumeTiming();
    }
}

void BM_UndoDelete25kWords(benchmark::State &state)
{
    TranscriptEditCubit &session = editingSession();
    for (auto _ : state) {
        state.PauseTiming();
        runTask(session.deleteAtIndices({12000, 12001}));
        state.ResumeTiming();
        const EditResult undone = runTask(session.undoLastEdit());
        benchmark::DoNotOptimize(undone);
    }
}

BENCHMARK(BM_OpenImport25kWordsThreeHours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadTranscript25kWords)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadTotalDuration)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Refresh25kWordsConcurrentReads)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Refresh25kWordsSequentialReads)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Delete25kWordsActionToRefreshedState)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UndoDelete25kWords)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Every read of the refresh is answered by the engine itself (music
    // clips, breaths and the rest): none is stood in for by a canned reply.
    runTask(VeskEditorRuntime::ensureInitialized());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
