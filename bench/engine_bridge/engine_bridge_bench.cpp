// Run by hand: build with -DCORVANE_BUILD_BENCH=ON, then build/bin/bench_engine_bridge.

#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "engine_abi/records.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace corvane::engine;

namespace {

void waitFor(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// encode -> engine worker -> post -> UI thread -> decode, for an operation
// without arguments.
void BM_AsyncRoundTrip(benchmark::State &state)
{
    for (auto _ : state) {
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            benchmark::DoNotOptimize(co_await takeLastPanic());
            done = true;
        };
        auto task = run();
        waitFor(done);
    }
}
BENCHMARK(BM_AsyncRoundTrip);

// For comparison: the same path without threads (a synchronous operation:
// encode, dispatch on this thread, decode in place, free).
void BM_SyncCall(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VeskEditorHandle::audioJobProgress("job"));
}
BENCHMARK(BM_SyncCall);

// Baseline: one queued call back onto the UI thread.
void BM_QueuedHop(benchmark::State &state)
{
    QObject receiver;
    for (auto _ : state) {
        bool done = false;
        QMetaObject::invokeMethod(&receiver, [&] { done = true; }, Qt::QueuedConnection);
        waitFor(done);
    }
}
BENCHMARK(BM_QueuedHop);

// Baseline: a queued hop to a worker thread and one back, the shape of an
// engine round trip without the engine.
void BM_QueuedThreadRoundTrip(benchmark::State &state)
{
    QThread worker;
    worker.start();
    QObject far;
    far.moveToThread(&worker);
    QObject near;
    for (auto _ : state) {
        bool done = false;
        QMetaObject::invokeMethod(
            &far,
            [&] { QMetaObject::invokeMethod(&near, [&] { done = true; }, Qt::QueuedConnection); },
            Qt::QueuedConnection);
        waitFor(done);
    }
    worker.quit();
    worker.wait();
}
BENCHMARK(BM_QueuedThreadRoundTrip);

std::vector<uint8_t> transcriptBytes(size_t words)
{
    std::vector<ApiWordEntry> entries(words);
    for (size_t i = 0; i < words; ++i) {
        auto &w = entries[i];
        w.stateIndex = int64_t(i);
        w.unitId = 1000 + i;
        w.text = i % 7 == 0 ? "conversation" : "word";
        w.startMs = int64_t(i * 300);
        w.endMs = int64_t(i * 300 + 250);
        w.paragraphStart = i % 40 == 0;
        if (i % 500 == 0)
            w.topic = "Topic " + std::to_string(i / 500);
        w.gainDb = 0.0f;
    }
    return encodeToBytes(entries);
}

void BM_DecodeWordEntries(benchmark::State &state)
{
    const auto bytes = transcriptBytes(25000);
    for (auto _ : state) {
        auto words = decodeFromBytes<std::vector<ApiWordEntry>>(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(words.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeWordEntries)->Unit(benchmark::kMicrosecond);

// Baseline: copying the same bytes.
void BM_MemcpyWordEntryBytes(benchmark::State &state)
{
    const auto bytes = transcriptBytes(25000);
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpyWordEntryBytes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto path = findEngineLibrary();
    if (!path) {
        fprintf(stderr, "libveskeditor.so not found beside the benchmark\n");
        return 1;
    }
    EngineLibrary::instance().init(EngineLibraryFile::open(*path));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
