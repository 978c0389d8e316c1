// Delete pressed with the caret on a word of a 30,000-word transcript (2,000
// paragraphs) until the repaint shows the word gone, along the application's
// own road: the viewer's command; the editing session's delete action (its
// edit guard, the playback coordination, the engine's delete and commit in
// libveskeditor.so, the refresh of the session state); the session's
// delegate, which reads through the binding what changed since its last
// read and makes the paragraphs from it and the ones it made last; the
// viewer's reload and the paint. Baseline, in turns with the key
// (BM_DeleteKeyBesideItsReload): the reload and paint of the same delete
// alone, the word deleted on the engine uncounted and the counting started
// by the session's refresh (the same refresh, read, reload and paint the key
// ends with). BM_ReloadToRepaintBaseline times a refresh that changes
// nothing, whose reload lays out no paragraph anew.
// Before each key (and each refresh of the baselines) the event loop runs what
// the previous frame left for after it, uncounted, as it does between a
// user's key presses; each delete is undone afterwards, uncounted, so that
// every key meets the same transcript.
//
// Counters: cpu_ms, the UI thread's CPU time per key (the figure's own work,
// which a loaded machine stretches less than the wall time); process_cpu_ms,
// every thread's, the engine's worker included. The wall time split in three:
// session_ms, from the key (or the refresh) to the session's snapshot of the
// changed data (the engine's delete and commit, the session's refresh reads);
// reload_ms, from that snapshot until the viewer has set its new row count
// (the read through the binding, the conversion, the viewer's rows updated);
// paint_ms, from there to the end of the paint (the rest of the reload and
// the paint). BM_ReadChangeAfterDelete (the delegate's read after a delete:
// what the delete changed), BM_ReadWholeTranscript, the two conversion
// benchmarks and BM_ApplyChangeAfterDeleteAndUndo (the delegate's own
// conversion of the change read; BM_ApplyChangeAfterTwoDeletes the same
// after a second delete rather than an undo) split reload_ms further.
//
// Writes a three-hour working-format WAV (about 3 GB) once under
// $CORVANE_BENCH_TMP or /tmp, shared with bench_editing_session. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_transcript_delete
#include "run_task.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/viewer_segments.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "engine/model/files.h"
#include "tools/engine_fixtures/fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::runTask;

namespace {

constexpr double kThreeHours = 3 * 3600.0;
constexpr int kParagraphs = 2000;
constexpr int kWordsEach = 15;
constexpr int kWords = kParagraphs * kWordsEach;
const char *const kSpeakers[] = {"s0", "s1", "s2"};
const char *const kSaid[] = {"so", "we", "started", "the", "show", "with", "a", "quick", "recap", "of", "last", "week"};

fs::path workDir()
{
    const char *base = std::getenv("CORVANE_BENCH_TMP");
    fs::path dir = fs::path(base ? base : "/tmp") / "corvane-editing-session-bench";
    fs::create_directories(dir);
    return dir;
}

// The audio (the editing session bench's three hours) and a transcript of
// 30,000 words over it: a paragraph of 15 words per speaker turn, three
// speakers in turn.
RecordingImportRequest importRequest()
{
    const fs::path wav = workDir() / "three_hours.wav";
    if (!fs::exists(wav) || fs::file_size(wav) < uint64_t(kThreeHours * 48000 * 6)) {
        const auto t0 = std::chrono::steady_clock::now();
        engine::fixtures::writeLongWorkingWav(wav.string(), kThreeHours);
        std::cerr << "wrote " << wav << " in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
    }
    engine::model::TranscriptFile t;
    t.speakers = {{"s0", std::nullopt}, {"s1", std::nullopt}, {"s2", std::nullopt}};
    const double slot = kThreeHours / kWords;
    for (int i = 0; i < kWords; ++i) {
        engine::model::TranscriptWord w;
        w.text = kSaid[i % std::size(kSaid)];
        w.start = i * slot;
        w.end = w.start + slot * 0.8;
        w.speaker = kSpeakers[(i / kWordsEach) % 3];
        w.paragraphStart = i % kWordsEach == 0;
        t.words.push_back(std::move(w));
    }
    const fs::path transcript = workDir() / "transcript_30k_delete.json";
    std::ofstream(transcript) << engine::model::transcriptToJson(t);

    const fs::path project = workDir() / "project-delete";
    fs::remove_all(project);
    RecordingImportRequest r;
    r.recordingId = QStringLiteral("bench-delete");
    r.audioPath = QString::fromStdString(wav.string());
    r.transcriptPath = QString::fromStdString(transcript.string());
    r.projectDir = QString::fromStdString(project.string());
    r.audioFileId = QStringLiteral("5f0c2a8e-3333-4c1a-9a0b-1234567890ab");
    r.generation = EditorSavedFilesWriter::captureGeneration(r.recordingId);
    return r;
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

ui::EditorStrings strings()
{
    ui::EditorStrings s;
    s.unknownSpeakerLabel = QStringLiteral("Unknown");
    s.errorPrefix = QStringLiteral("Error:");
    return s;
}

// The recording opened in an editing session, its viewer built and painted
// through the session's own delegate. One per process: the engine session
// outlives the benchmarks.
struct OpenSession {
    QuitSaveFlusher flusher{TimerFactory::system()};
    engine::VeskEditorHandlePtr handle;
    std::unique_ptr<TranscriptEditCubit> session;
    std::unique_ptr<ui::TranscriptViewerDelegate> delegate;
    std::unique_ptr<ui::EditorTranscriptViewer> viewer;
    corvane::testing::EventWait wakeUp{std::chrono::milliseconds(100)}; // lets a stuck wait notice its time-out
    int applied = 0;
    // When the session last showed changed data, and when the viewer last
    // applied a load (QElapsedTimer nanoseconds since `clock` started).
    QElapsedTimer clock;
    QObject watcher;
    qint64 changedAtNs = 0;
    qint64 appliedAtNs = 0;
    int seenVersion = 0;

    OpenSession()
    {
        VeskEditorService::resetForTesting();
        auto [opened, files] = runTask(VeskEditorService::importOrReloadRecording(importRequest()));
        handle = opened;
        EditorSessionEnvironment env;
        env.quitFlusher = &flusher;
        session = std::make_unique<TranscriptEditCubit>(QStringLiteral("bench-delete"), env);
        session->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        delegate = EditingSessionLinkImpl(*session).createViewerDelegate({});
        viewer = std::make_unique<ui::EditorTranscriptViewer>(*delegate, ui::TranscriptViewerConfig{}, strings(),
                                                              nullptr);
        clock.start();
        seenVersion = session->state().dataVersion;
        session->listen(&watcher, [this](const TranscriptEditState &next) {
            if (next.dataVersion != seenVersion) {
                seenVersion = next.dataVersion;
                changedAtNs = clock.nsecsElapsed();
            }
        });
        QObject::connect(viewer.get(), &ui::EditorTranscriptViewer::renderedCountChanged, [this] {
            ++applied;
            appliedAtNs = clock.nsecsElapsed();
        });
        viewer->resize(1200, 800);
        viewer->show();
        viewer->setEditorReady(true);
        QElapsedTimer waited;
        waited.start();
        while (!viewer->isFullyRendered() && waited.elapsed() < 60000) {
            viewer->repaint();
            wakeUp.next();
        }
        // What the opening started in the background (the audio analysis,
        // which holds edits back, and the first refreshes) ends before the
        // first key.
        corvane::testing::waitUntil([this] { return !session->state().isAnalyzingAudio; }, std::chrono::minutes(5));
        corvane::testing::processEventsFor(std::chrono::milliseconds(1500));
    }
    // Until a newer load is applied, then one paint; false when none came.
    bool settle(int from)
    {
        QElapsedTimer waited;
        waited.start();
        while (applied == from) {
            if (waited.elapsed() > 20000)
                return false;
            wakeUp.next();
        }
        viewer->repaint();
        return true;
    }
    // What a frame leaves to run after it (rows built ahead of the viewport,
    // the previous transcript freed) runs before the next key, as it does
    // between a user's key presses; it is not counted.
    void idle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

OpenSession &opened()
{
    static OpenSession *open = new OpenSession; // left to the process's end with the engine
    return *open;
}

struct CpuCounters {
    qint64 thread = 0;
    qint64 process = 0;
    qint64 session = 0;
    qint64 reload = 0;
    qint64 paint = 0;
    // One key (or refresh) started at `startNs` on the session's clock and
    // painted now.
    void addStages(const OpenSession &open, qint64 startNs)
    {
        const qint64 painted = open.clock.nsecsElapsed();
        session += open.changedAtNs - startNs;
        reload += open.appliedAtNs - open.changedAtNs;
        paint += painted - open.appliedAtNs;
    }
    void report(benchmark::State &state, const std::string &prefix = {}) const
    {
        const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters[prefix + "cpu_ms"] = double(thread) / 1e6 / n;
        state.counters[prefix + "process_cpu_ms"] = double(process) / 1e6 / n;
        state.counters[prefix + "session_ms"] = double(session) / 1e6 / n;
        state.counters[prefix + "reload_ms"] = double(reload) / 1e6 / n;
        state.counters[prefix + "paint_ms"] = double(paint) / 1e6 / n;
    }
};

// The counting of one key or refresh, from its construction until end(),
// which adds the stages and the CPU times to `cpu` and answers the wall time
// in nanoseconds.
struct Counting {
    const OpenSession &open;
    CpuCounters &cpu;
    const qint64 thread0 = threadCpuNs();
    const qint64 process0 = processCpuNs();
    const qint64 start = open.clock.nsecsElapsed();
    qint64 end()
    {
        const qint64 took = open.clock.nsecsElapsed() - start;
        cpu.addStages(open, start);
        cpu.thread += threadCpuNs() - thread0;
        cpu.process += processCpuNs() - process0;
        return took;
    }
};

// The second paragraph, shown as `before` until the delete, no longer shows
// its word; the delete is then undone as a user undoes it, uncounted.
void checkGoneThenUndo(benchmark::State &state, OpenSession &open, const QString &before)
{
    if (open.viewer->renderedSegments()[1].text == before)
        state.SkipWithError("the word is still shown");
    const int again = open.applied;
    runTask(open.session->undoLastEdit());
    open.settle(again);
}

// One Delete key on the third word of the second paragraph until the
// repaint shows it gone, its stages added to `cpu`; the delete is undone
// afterwards, uncounted. The wall time of the key, in nanoseconds; errors go
// to `state`.
qint64 deleteByKey(benchmark::State &state, OpenSession &open, CpuCounters &cpu)
{
    open.idle();
    const QList<ui::TranscriptSegment> shown = open.viewer->renderedSegments();
    const QString before = shown[1].text;
    const auto offsets = ui::computeTranscriptCharOffsets(shown[1].words);
    open.viewer->selectionController().notifyDragStart(1, ui::TextRange{offsets[2].first, offsets[2].second});
    const int from = open.applied;
    Counting counting{open, cpu};

    if (!open.viewer->actions().handleForwardDeleteShortcut())
        state.SkipWithError("Delete did not act");
    if (!open.settle(from))
        state.SkipWithError("no reload came");

    const qint64 took = counting.end();
    checkGoneThenUndo(state, open, before);
    return took;
}

void BM_DeleteKeyToRepaint(benchmark::State &state)
{
    OpenSession &open = opened();
    CpuCounters cpu;
    for (auto _ : state)
        state.SetIterationTime(double(deleteByKey(state, open, cpu)) / 1e9);
    cpu.report(state);
}
BENCHMARK(BM_DeleteKeyToRepaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

std::pair<uint64_t, std::optional<uint64_t>> wordToDelete(OpenSession &open);

// The reload and paint of a delete alone: `word` deleted on the engine,
// uncounted; counted are the session's refresh, the read of that change, the
// viewer's reload (the paragraph without the word laid out anew) and the
// paint, which is what the key ends with. Undone afterwards as the key's
// delete is. The counted wall time, in nanoseconds.
qint64 reloadOfADelete(benchmark::State &state, OpenSession &open, CpuCounters &cpu, uint64_t word, uint64_t commit)
{
    const QString before = open.viewer->renderedSegments()[1].text;
    runTask(open.handle->deleteRangeAndCommit(word, word, commit));
    open.idle();
    const int from = open.applied;
    Counting counting{open, cpu};

    QCoro::Task<void> refreshing = open.session->emitRefreshedState();
    if (!open.settle(from))
        state.SkipWithError("no reload came");

    const qint64 took = counting.end();
    runTask(std::move(refreshing));
    checkGoneThenUndo(state, open, before);
    return took;
}

// The key beside the reload and paint of the same delete, in turns (each
// round the other goes first), so that the machine's load, which moves
// between two benchmarks, weighs on both alike. The iteration's time is the
// key's; key_ms and baseline_ms are the two means, and each one's stages and
// CPU time are counted as the benchmarks above count them (key_ and
// baseline_).
void BM_DeleteKeyBesideItsReload(benchmark::State &state)
{
    OpenSession &open = opened();
    const auto [word, commit] = wordToDelete(open);
    if (!commit) {
        state.SkipWithError("no active composition");
        return;
    }
    CpuCounters keyCpu, reloadCpu;
    qint64 keyNs = 0, reloadNs = 0;
    bool keyFirst = true;
    for (auto _ : state) {
        qint64 key = 0;
        if (keyFirst)
            key = deleteByKey(state, open, keyCpu);
        reloadNs += reloadOfADelete(state, open, reloadCpu, word, *commit);
        if (!keyFirst)
            key = deleteByKey(state, open, keyCpu);
        keyFirst = !keyFirst;
        keyNs += key;
        state.SetIterationTime(double(key) / 1e9);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["key_ms"] = double(keyNs) / 1e6 / n;
    state.counters["baseline_ms"] = double(reloadNs) / 1e6 / n;
    keyCpu.report(state, "key_");
    reloadCpu.report(state, "baseline_");
}
BENCHMARK(BM_DeleteKeyBesideItsReload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);


void BM_ReloadToRepaintBaseline(benchmark::State &state)
{
    OpenSession &open = opened();
    CpuCounters cpu;
    for (auto _ : state) {
        state.PauseTiming();
        open.idle();
        const int from = open.applied;
        Counting counting{open, cpu};
        state.ResumeTiming();

        QCoro::Task<void> refreshing = open.session->emitRefreshedState();
        if (!open.settle(from))
            state.SkipWithError("no reload came");

        state.PauseTiming();
        counting.end();
        runTask(std::move(refreshing));
        state.ResumeTiming();
    }
    cpu.report(state);
}
BENCHMARK(BM_ReloadToRepaintBaseline)->Unit(benchmark::kMillisecond)->Iterations(40);

// The delegate's part of the reload after a delete, alone: the session's
// read after the delete made into the viewer's paragraphs from scratch, and
// by the delegate's converter, which made the read before the delete last.
struct Reads {
    std::vector<EditorSegment> before, after;
};

const Reads &readsAroundADelete()
{
    static const Reads reads = [] {
        OpenSession &open = opened();
        Reads r;
        r.before = runTask(open.session->speakers().getSpeakerSegments());
        runTask(open.session->deleteAtIndices({r.before[1].words[2].stateIndex}));
        r.after = runTask(open.session->speakers().getSpeakerSegments());
        runTask(open.session->undoLastEdit());
        return r;
    }();
    return reads;
}

// The whole transcript read through the binding as the delegate reads it
// after a delete: the engine writes it, the binding decodes it and the
// session makes it into its paragraphs.
void BM_ReadWholeTranscript(benchmark::State &state)
{
    OpenSession &open = opened();
    for (auto _ : state) {
        std::vector<EditorSegment> read = runTask(open.session->speakers().getSpeakerSegments());
        benchmark::DoNotOptimize(read.data());
        state.PauseTiming();
        read = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadWholeTranscript)->Unit(benchmark::kMillisecond)->Iterations(40);

// The word the engine-only benchmarks delete (the third of the second
// paragraph) and the composition to commit it in; none when there is no
// active composition.
std::pair<uint64_t, std::optional<uint64_t>> wordToDelete(OpenSession &open)
{
    const std::vector<EditorSegment> shown = runTask(open.session->speakers().getSpeakerSegments());
    const auto commit = runTask(open.handle->getActiveCommitId());
    return {uint64_t(shown[1].words[2].stateIndex), commit ? std::optional<uint64_t>(uint64_t(*commit)) : std::nullopt};
}

// The read the delegate makes after a delete instead: what the delete
// changed, against the read before it. The delete and its undo go to the
// engine alone, so that no reload of the viewer reads in between. The read
// after the undo, uncounted, is the next one's "before", as the delegate's
// read after an undo is. (A whole read made in the loop would be freed
// within the count: the whole transcript's paragraphs, most of the figure.)
void BM_ReadChangeAfterDelete(benchmark::State &state)
{
    OpenSession &open = opened();
    const auto [word, commit] = wordToDelete(open);
    if (!commit) {
        state.SkipWithError("no active composition");
        return;
    }
    uint64_t readId = runTask(open.session->speakers().getSpeakerSegmentsChange(0)).readId;
    for (auto _ : state) {
        state.PauseTiming();
        runTask(open.handle->deleteRangeAndCommit(word, word, *commit));
        state.ResumeTiming();
        SpeakerSegmentsChange change = runTask(open.session->speakers().getSpeakerSegmentsChange(readId));
        benchmark::DoNotOptimize(change.segments.data());
        state.PauseTiming();
        if (change.isWhole())
            state.SkipWithError("the whole transcript was read");
        runTask(open.handle->undo());
        readId = runTask(open.session->speakers().getSpeakerSegmentsChange(change.readId)).readId;
        change = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadChangeAfterDelete)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ConvertReadAfterDeleteFromScratch(benchmark::State &state)
{
    const Reads &reads = readsAroundADelete();
    for (auto _ : state) {
        QList<ui::TranscriptSegment> made = transcriptSegmentsFrom(reads.after);
        benchmark::DoNotOptimize(made.data());
        state.PauseTiming();
        made = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConvertReadAfterDeleteFromScratch)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ConvertReadAfterDeleteByTheDelegate(benchmark::State &state)
{
    const Reads &reads = readsAroundADelete();
    for (auto _ : state) {
        state.PauseTiming();
        auto converter = std::make_unique<ViewerSegmentConverter>();
        QList<ui::TranscriptSegment> shown = converter->convert(reads.before);
        state.ResumeTiming();
        QList<ui::TranscriptSegment> made = converter->convert(reads.after);
        benchmark::DoNotOptimize(made.data());
        state.PauseTiming();
        made = {};
        shown = {};
        converter.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConvertReadAfterDeleteByTheDelegate)->Unit(benchmark::kMillisecond)->Iterations(40);

// The session's whole read, made on the engine alone so that no reload of the
// viewer reads in between, then the delete of the first word a delete takes;
// none, and the benchmark skipped, without an active composition.
std::optional<SpeakerSegmentsChange> readWholeThenDeleteAWord(benchmark::State &state, OpenSession &open)
{
    const auto [word, commit] = wordToDelete(open);
    if (!commit) {
        state.SkipWithError("no active composition");
        return std::nullopt;
    }
    SpeakerSegmentsChange whole = runTask(open.session->speakers().getSpeakerSegmentsChange(0));
    runTask(open.handle->deleteRangeAndCommit(word, word, *commit));
    return whole;
}

// The delegate's converter making the paragraphs of the change read after a
// delete, as it does at a Delete key: the one before is the read after an
// undo of the same delete, so that the paragraphs after the word take the
// word lists of the result before the last one, which nothing else holds.
// With argument 1 the earlier results are still held, as a viewer that has
// not yet let go of them holds them, and every later word is copied.
void BM_ApplyChangeAfterDeleteAndUndo(benchmark::State &state)
{
    const bool holdResults = state.range(0) != 0;
    OpenSession &open = opened();
    const std::optional<SpeakerSegmentsChange> whole = readWholeThenDeleteAWord(state, open);
    if (!whole)
        return;
    const SpeakerSegmentsChange deleted = runTask(open.session->speakers().getSpeakerSegmentsChange(whole->readId));
    runTask(open.handle->undo());
    const SpeakerSegmentsChange undone = runTask(open.session->speakers().getSpeakerSegmentsChange(deleted.readId));
    if (deleted.isWhole() || undone.isWhole()) {
        state.SkipWithError("the whole transcript was read");
        return;
    }
    ViewerSegmentConverter converter;
    converter.convert(whole->segments);
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<QList<ui::TranscriptSegment>> before = converter.apply(deleted);
        std::optional<QList<ui::TranscriptSegment>> last = converter.apply(undone);
        if (!before || !last)
            state.SkipWithError("the change did not fit");
        if (!holdResults) { // dropped, as the viewer drops them once it has moved on
            before.reset();
            last.reset();
        }
        converter.releaseRetired();
        state.ResumeTiming();
        std::optional<QList<ui::TranscriptSegment>> made = converter.apply(deleted);
        benchmark::DoNotOptimize(made);
        state.PauseTiming();
        made.reset();
        before.reset();
        last.reset();
        converter.releaseRetired();
        converter.apply(undone);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyChangeAfterDeleteAndUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

// The same after two deletes in a row, of neighbouring words: the
// paragraphs after them take the lists of the result before the first
// delete, whose places lie the first delete's shift from the last
// result's, and move each place by both shifts where it stands.
void BM_ApplyChangeAfterTwoDeletes(benchmark::State &state)
{
    OpenSession &open = opened();
    const std::optional<SpeakerSegmentsChange> whole = readWholeThenDeleteAWord(state, open);
    if (!whole)
        return;
    const SpeakerSegmentsChange first = runTask(open.session->speakers().getSpeakerSegmentsChange(whole->readId));
    const auto [next, nextCommit] = wordToDelete(open); // the word after the one gone
    if (!nextCommit) {
        state.SkipWithError("no active composition");
        return;
    }
    runTask(open.handle->deleteRangeAndCommit(next, next, *nextCommit));
    const SpeakerSegmentsChange second = runTask(open.session->speakers().getSpeakerSegmentsChange(first.readId));
    runTask(open.handle->undo());
    const SpeakerSegmentsChange secondUndone =
        runTask(open.session->speakers().getSpeakerSegmentsChange(second.readId));
    runTask(open.handle->undo());
    const SpeakerSegmentsChange firstUndone =
        runTask(open.session->speakers().getSpeakerSegmentsChange(secondUndone.readId));
    if (first.isWhole() || second.isWhole() || secondUndone.isWhole() || firstUndone.isWhole()) {
        state.SkipWithError("the whole transcript was read");
        return;
    }
    ViewerSegmentConverter converter;
    converter.convert(whole->segments);
    for (auto _ : state) {
        state.PauseTiming();
        // Dropped as the viewer drops them once it has moved on.
        if (!converter.apply(first))
            state.SkipWithError("the change did not fit");
        converter.releaseRetired();
        state.ResumeTiming();
        std::optional<QList<ui::TranscriptSegment>> made = converter.apply(second);
        benchmark::DoNotOptimize(made);
        state.PauseTiming();
        if (!made)
            state.SkipWithError("the change did not fit");
        made.reset();
        converter.releaseRetired();
        converter.apply(secondUndone);
        converter.releaseRetired();
        converter.apply(firstUndone);
        converter.releaseRetired();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyChangeAfterTwoDeletes)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    runTask(VeskEditorRuntime::ensureInitialized());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
