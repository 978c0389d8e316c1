// Run by hand: build with -DCORVANE_BUILD_BENCH=ON, then build/bin/bench_engine_bridge.

#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "engine_abi/records.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <malloc.h>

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

// The reply of getSpeakerGroups as the engine sends it for an imported
// recording of `words` words: a pause after every word, a paragraph and a
// change of speaker every 40 words, a topic every 400 that every word and
// pause under it carries (as the engine answers it: 4.67 MB at 25k words).
std::vector<ApiSpeakerGroup> speakerGroups(size_t words)
{
    std::vector<ApiSpeakerGroup> groups;
    int64_t t = 0;
    int64_t stateIndex = 0;
    for (size_t i = 0; i < words; ++i) {
        if (i % 40 == 0) {
            auto &g = groups.emplace_back();
            g.speakerId = (i / 40) % 2 ? "S2" : "S1";
            g.startMs = t;
        }
        auto &g = groups.back();
        const std::string text = "word" + std::to_string(i);
        const std::string topic = "Topic " + std::to_string(i / 400);
        ApiWordEntry w;
        w.stateIndex = stateIndex++;
        w.unitId = uint64_t(w.stateIndex + 1);
        w.startMs = t;
        w.endMs = t += 302;
        w.paragraphStart = i % 40 == 0;
        if (!g.text.empty())
            g.text += ' ';
        g.text += text;
        g.unitIds.push_back(w.unitId);
        g.words.append(w, text, topic);
        ApiWordEntry pause;
        pause.stateIndex = stateIndex++;
        pause.unitId = uint64_t(pause.stateIndex + 1);
        pause.startMs = t;
        pause.endMs = t += 130;
        pause.isSilence = true;
        pause.silenceDurationMs = 130;
        g.unitIds.push_back(pause.unitId);
        g.words.append(pause, "", topic);
        g.endMs = t;
    }
    return groups;
}

const std::vector<uint8_t> &speakerGroupsBytes()
{
    static const auto bytes = encodeToBytes(speakerGroups(25000));
    return bytes;
}

// Decoding the 25k-word reply as the binding does.
void BM_DecodeSpeakerGroups25k(benchmark::State &state)
{
    const auto &bytes = speakerGroupsBytes();
    for (auto _ : state) {
        auto groups = decodeFromBytes<std::vector<ApiSpeakerGroup>>(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(groups.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeSpeakerGroups25k)->Unit(benchmark::kMicrosecond);

// The same decode timed alone: freeing the records afterwards (a third of
// the loop above) is left out of the time.
void BM_DecodeSpeakerGroups25kNotFreeing(benchmark::State &state)
{
    const auto &bytes = speakerGroupsBytes();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto groups = decodeFromBytes<std::vector<ApiSpeakerGroup>>(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(groups.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeSpeakerGroups25kNotFreeing)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Encoding it as the engine does.
void BM_EncodeSpeakerGroups25k(benchmark::State &state)
{
    const auto groups = speakerGroups(25000);
    for (auto _ : state) {
        VectorWriter w;
        wireWrite(w, groups);
        auto bytes = std::move(w).takeBytes();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EncodeSpeakerGroups25k)->Unit(benchmark::kMicrosecond);

// Baseline: copying the same bytes.
void BM_MemcpySpeakerGroupBytes25k(benchmark::State &state)
{
    const auto &bytes = speakerGroupsBytes();
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpySpeakerGroupBytes25k)->Unit(benchmark::kMicrosecond);

// What a decode must write at least: the same records, made with empty
// texts, in the same lists (one per group), and freed again. Counter: bytes
// of records.
void BM_ConstructWordRecords25k(benchmark::State &state)
{
    const auto groups = decodeFromBytes<std::vector<ApiSpeakerGroup>>(speakerGroupsBytes().data(),
                                                                      speakerGroupsBytes().size());
    size_t records = 0;
    for (const auto &g : groups)
        records += g.words.size();
    for (auto _ : state) {
        const ApiWordEntry blank;
        std::vector<ApiWordList> lists(groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            lists[i].reserve(groups[i].words.size());
            for (size_t k = 0; k < groups[i].words.size(); ++k)
                lists[i].append(blank, std::string_view());
        }
        benchmark::DoNotOptimize(lists.data());
    }
    state.counters["record_bytes"] = double(records * sizeof(ApiWordEntry));
}
BENCHMARK(BM_ConstructWordRecords25k)->Unit(benchmark::kMicrosecond);

// Baseline as the binding copies a reply: into a newly allocated buffer.
void BM_CopySpeakerGroupBytesIntoNewBuffer25k(benchmark::State &state)
{
    const auto &bytes = speakerGroupsBytes();
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopySpeakerGroupBytesIntoNewBuffer25k)->Unit(benchmark::kMicrosecond);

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
    // The allocator as the engine sets it when the application opens its
    // first session (no session is opened here): large blocks are reused,
    // not handed back and faulted in again on every decode.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
