// The viewer's part of a delete at 30,000 words (2,000 paragraphs): Delete
// pressed with the caret on a word until the repaint shows the word gone,
// over a session in memory that removes the word and reports the change (no
// engine, no binding: bench_transcript_delete measures the application's
// whole road). Baseline in the same run: the reload and paint alone, for a
// change report that alters nothing. Before each key (and each reload of the
// baseline) the event loop runs what the previous frame left for after it,
// uncounted, as it does between a user's key presses. The WithPauses pair
// runs the same over paragraphs whose words have the pauses between them,
// each a chip in the text, as the session shows a recording. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_transcript_delete_viewer
#include "fake_viewer_delegate.h"
#include "sample_transcript.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

using namespace corvane::ui;
using namespace corvane::ui::bench;

namespace {


// Removes the words from the paragraphs, renumbers the state indices and
// reports the change, as the session does once the engine has applied it.
// Only the paragraphs that lost words are laid out again; the words after
// them take their new indices.
class DeletingDelegate : public FakeViewerDelegate {
public:
    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64>) override
    {
        const qint64 first = indices.first(), last = indices.last();
        const auto inRange = [&](const TranscriptWord &w) { return w.stateIndex >= first && w.stateIndex <= last; };
        qint64 removed = 0;
        for (const TranscriptSegment &s : std::as_const(segments))
            if (!s.words.isEmpty() && s.words.constFirst().stateIndex <= last && s.words.constLast().stateIndex >= first)
                removed += std::count_if(s.words.cbegin(), s.words.cend(), inRange);
        for (TranscriptSegment &s : segments) {
            const QList<TranscriptWord> &words = std::as_const(s).words;
            if (words.isEmpty() || words.constLast().stateIndex < first)
                continue; // before the deletion: as it was
            if (std::any_of(words.cbegin(), words.cend(), inRange)) {
                s.words.removeIf(inRange);
                layOutText(s);
            }
            for (TranscriptWord &w : s.words)
                if (w.stateIndex > last)
                    w.stateIndex -= removed;
        }
        dataChanged.add(std::nullopt);
        co_return true;
    }
};

EditorStrings strings()
{
    EditorStrings s;
    s.unknownSpeakerLabel = QStringLiteral("Unknown");
    s.errorPrefix = QStringLiteral("Error:");
    return s;
}

struct OpenViewer {
    const bool pauses;
    DeletingDelegate delegate;
    std::unique_ptr<EditorTranscriptViewer> viewer;
    int applied = 0;

    explicit OpenViewer(bool pauses) : pauses(pauses)
    {
        delegate.segments = sampleTranscript(pauses);
        viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, strings(), nullptr);
        QObject::connect(viewer.get(), &EditorTranscriptViewer::renderedCountChanged, [this] { ++applied; });
        viewer->resize(1200, 800);
        viewer->show();
        viewer->setEditorReady(true);
        while (!viewer->isFullyRendered()) {
            viewer->repaint();
            QCoreApplication::processEvents();
        }
    }
    // Until a newer load is applied, then one paint.
    void settle(int from)
    {
        while (applied == from)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        viewer->repaint();
    }
    // What a frame leaves to run after it (rows built ahead of the viewport,
    // the previous transcript freed) runs before the next key, as it does
    // between a user's key presses; it is not counted.
    void idle(benchmark::State &state)
    {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
};

void deleteKeyToRepaint(benchmark::State &state, bool pauses)
{
    OpenViewer open(pauses);
    for (auto _ : state) {
        open.idle(state);
        const QString before = std::as_const(open.delegate.segments)[1].text;
        const auto offsets = computeTranscriptCharOffsets(open.viewer->renderedSegments()[1].words);
        open.viewer->selectionController().notifyDragStart(1, TextRange{offsets[2].first, offsets[2].second});
        const int from = open.applied;
        if (!open.viewer->actions().handleForwardDeleteShortcut())
            state.SkipWithError("Delete did not act");
        open.settle(from);
        if (open.viewer->renderedSegments()[1].text == before)
            state.SkipWithError("the word is still shown");
        state.PauseTiming();
        if (std::as_const(open.delegate.segments)[1].words.size() < (pauses ? 8 : 4)) { // keep the paragraph from running out
            open.delegate.segments = sampleTranscript(pauses);
            const int again = open.applied;
            open.delegate.dataChanged.add(std::nullopt);
            open.settle(again);
        }
        state.ResumeTiming();
    }
}

void reloadToRepaint(benchmark::State &state, bool pauses)
{
    OpenViewer open(pauses);
    for (auto _ : state) {
        open.idle(state);
        const int from = open.applied;
        open.delegate.dataChanged.add(std::nullopt);
        open.settle(from);
    }
}

void BM_DeleteKeyToRepaint(benchmark::State &state) { deleteKeyToRepaint(state, false); }
void BM_ReloadToRepaintBaseline(benchmark::State &state) { reloadToRepaint(state, false); }
void BM_DeleteKeyToRepaintWithPauses(benchmark::State &state) { deleteKeyToRepaint(state, true); }
void BM_ReloadToRepaintBaselineWithPauses(benchmark::State &state) { reloadToRepaint(state, true); }
BENCHMARK(BM_DeleteKeyToRepaint)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ReloadToRepaintBaseline)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_DeleteKeyToRepaintWithPauses)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ReloadToRepaintBaselineWithPauses)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BrandThemePalette::activate(BrandThemePalette::blue());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
