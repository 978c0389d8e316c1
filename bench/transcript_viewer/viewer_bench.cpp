// The transcript of 30,000 words in 2,000 paragraphs: open to first paint,
// and one scroll frame end to end, against the same text in a plain text
// editor scrolled the same way. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_transcript_viewer
#include "fake_viewer_delegate.h"
#include "sample_transcript.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <numeric>
#include <vector>

#include <time.h>

using namespace corvane::ui;
using namespace corvane::ui::bench;

namespace {

constexpr int kScrollStep = 120; // one wheel notch

EditorStrings strings()
{
    EditorStrings s;
    s.unknownSpeakerLabel = QStringLiteral("Unknown");
    s.errorPrefix = QStringLiteral("Error:");
    return s;
}

void BM_OpenToFirstPaint(benchmark::State &state)
{
    FakeViewerDelegate delegate;
    delegate.segments = sampleTranscript();
    for (auto _ : state) {
        EditorTranscriptViewer viewer(delegate, {}, strings(), nullptr);
        viewer.resize(1200, 800);
        viewer.show();
        viewer.setEditorReady(true); // the fake answers at once
        viewer.repaint();
        benchmark::DoNotOptimize(viewer.renderedCount());
        state.PauseTiming();
        viewer.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

// Scrolls by one notch (`step` in the scroll bar's units) and paints, down to
// the end and up again. A frame is the scroll and its paint; what runs after
// the frame (rows built ahead of the viewport) is timed apart, as it runs in
// the idle time before the next frame.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double percentileMs(std::vector<qint64> ns, double p)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    return double(ns[std::min(ns.size() - 1, size_t(p * double(ns.size())))]) / 1e6;
}

// Wall time is reported as the benchmark's time; on a loaded machine its
// worst frames are mostly the thread waiting for a core, so each frame's
// own CPU time is reported too (the work the frame costs).
void scrollFrames(benchmark::State &state, QAbstractScrollArea &area, int step)
{
    QScrollBar *bar = area.verticalScrollBar();
    int direction = 1;
    std::vector<qint64> wall, cpu, afterCpu;
    QElapsedTimer frame;
    for (auto _ : state) {
        frame.start();
        const qint64 cpuStart = threadCpuNs();
        const int before = bar->value();
        bar->setValue(before + direction * step);
        area.viewport()->repaint();
        wall.push_back(frame.nsecsElapsed());
        const qint64 cpuPainted = threadCpuNs();
        cpu.push_back(cpuPainted - cpuStart);
        QCoreApplication::processEvents(); // the window's update request ends the frame
        QCoreApplication::processEvents(); // then the work queued after the frame
        afterCpu.push_back(threadCpuNs() - cpuPainted);
        if (bar->value() == before)
            direction = -direction;
    }
    const auto meanMs = [](const std::vector<qint64> &ns) {
        return ns.empty() ? 0.0 : double(std::accumulate(ns.begin(), ns.end(), qint64(0))) / double(ns.size()) / 1e6;
    };
    state.counters["frame_ms"] = meanMs(wall);
    state.counters["worst_ms"] = percentileMs(wall, 1.0);
    state.counters["frame_cpu_ms"] = meanMs(cpu);
    state.counters["p99_cpu_ms"] = percentileMs(cpu, 0.99);
    state.counters["worst_cpu_ms"] = percentileMs(cpu, 1.0);
    state.counters["worst_after_cpu_ms"] = percentileMs(afterCpu, 1.0);
}

// With `builtInFrame`, rows entering the cache extent are built inside the
// scroll frame (the list's behaviour before it deferred them).
void scrollTranscript(benchmark::State &state, bool builtInFrame)
{
    FakeViewerDelegate delegate;
    delegate.segments = sampleTranscript();
    EditorTranscriptViewer viewer(delegate, {}, strings(), nullptr);
    viewer.resize(1200, 800);
    viewer.show();
    viewer.setEditorReady(true);
    while (!viewer.isFullyRendered()) { // the batches, one per frame
        viewer.repaint();
        QCoreApplication::processEvents();
    }
    if (builtInFrame) {
        VirtualListConfig config = viewer.list()->config();
        config.buildAfterFrame = false;
        viewer.list()->updateRows(config);
    }
    state.counters["pixels"] = viewer.list()->verticalScrollBar()->maximum();
    scrollFrames(state, *viewer.list(), kScrollStep);
}

void BM_ScrollFrameTranscript(benchmark::State &state) { scrollTranscript(state, false); }
// About one pass from the top to the end (183k px in 120 px notches).
BENCHMARK(BM_ScrollFrameTranscript)->Unit(benchmark::kMicrosecond)->Iterations(1600);

void BM_ScrollFrameTranscriptBuiltInFrame(benchmark::State &state) { scrollTranscript(state, true); }
BENCHMARK(BM_ScrollFrameTranscriptBuiltInFrame)->Unit(benchmark::kMicrosecond)->Iterations(1600);

void BM_ScrollFrameBaselinePlainText(benchmark::State &state)
{
    QStringList blocks;
    for (const TranscriptSegment &s : sampleTranscript())
        blocks << QStringLiteral("Unknown  %1\n%2\n").arg(s.timestamp(), s.text);
    QPlainTextEdit edit;
    edit.setFont(AppTextStyles::transcriptM().font());
    edit.setPlainText(blocks.join(QLatin1Char('\n')));
    edit.resize(1200, 800);
    edit.show();
    edit.repaint();
    QCoreApplication::processEvents(); // the document's layout settles its scroll range
    state.counters["lines"] = edit.verticalScrollBar()->maximum();
    // The plain editor's scroll bar counts lines: the same pixels in lines.
    scrollFrames(state, edit, std::max(1, kScrollStep / edit.fontMetrics().lineSpacing()));
}
BENCHMARK(BM_ScrollFrameBaselinePlainText)->Unit(benchmark::kMicrosecond)->Iterations(1600);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ensureSystemUiFont();
    BrandThemePalette::activate(BrandThemePalette::blue());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
