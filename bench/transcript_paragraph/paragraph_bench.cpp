// Paint of one long paragraph with pending edits, and the offset conversions
// one pointer move makes. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_transcript_paragraph
#include "editor_ui/selection/paragraph_offset_map.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace corvane::ui;

namespace {

// Repeated in order by longParagraph, so word 12 is "so" again and the text is the same on every
// run.
const QStringList kWords{"so", "we", "started", "the", "show", "with", "a", "quick", "recap", "of", "last", "week"};

// `words` words; every `every`-th word is a pending deletion or insertion.
ParagraphRenderInput longParagraph(int words, int edits)
{
    // Needs more than 120 words, because bounds[120] is read below, and between 1 and `words`
    // edits, because the spacing is words / edits.
    ParagraphRenderInput input;
    QString text;
    std::vector<TextRange> bounds;
    for (int i = 0; i < words; ++i) {
        if (i)
            text += ' ';
        const QString w = kWords[i % kWords.size()];
        // Taken before the word is appended, so the text's size is the word's start and the end is
        // exclusive: "so" is {0, 2} and "we", after the space, {3, 5}.
        bounds.push_back({int(text.size()), int(text.size() + w.size())});
        text += w;
    }
    input.styled.segmentText = text;
    input.styled.wordBoundaries = bounds;
    const int every = words / edits;
    for (int e = 0; e < edits; ++e) {
        // With 300 words and 20 edits the spacing is 15, so the edits fall on words 1, 16, 31 and
        // so on up to 286.
        const TextRange b = bounds[size_t(e * every + 1)];
        StyledEdit edit;
        const QString w = text.mid(b.start, b.end - b.start);
        const bool insert = e % 2;
        // Even edits delete and odd ones insert; the last two numbers are the deleted and the
        // inserted length. Edit 0 covers "we" as {3, 5, 2, 0}; edit 1 covers "show" with 0 and 4.
        // An inserted word is already part of the text.
        edit.span = {b.start, b.end, insert ? 0 : int(w.size()), insert ? int(w.size()) : 0};
        (insert ? edit.insertedText : edit.deletedText) = w;
        // A different id for each edit, so no two share a group.
        edit.groupId = quint64(e);
        input.styled.edits.push_back(edit);
    }
    // With 300 words and 20 edits, neither these words nor the active word 40 is an edited one.
    input.styled.searchRanges = {bounds[5], bounds[50], bounds[120]};
    input.currentSearchIndex = 1;
    input.styled.activeWordIndex = 40;
    input.styled.isPlaying = true;
    input.textStyle = AppTextStyles::transcriptM();
    return input;
}

void BM_PaintParagraph300Words20Edits(benchmark::State &state)
{
    ParagraphTextView view;
    view.resize(760, 100);
    view.setInput(longParagraph(300, 20));
    // The height depends on the text and the width, so it is asked for only after setInput; the
    // image then takes the final size.
    view.resize(760, view.heightForWidth(760));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const AppColorsExt set = AppColorsExt::light();
    for (auto _ : state) {
        // The painter begins and ends inside the timing, here and in the baseline, so its cost is
        // in both numbers.
        QPainter p(&image);
        view.paintLayers(p, set);
    }
    state.counters["lines"] = view.textLayout().lineCount();
}
BENCHMARK(BM_PaintParagraph300Words20Edits)->Unit(benchmark::kMicrosecond);

// Baseline on the same machine: the bare layout drawn once, no layers.
void BM_BaselineBareLayoutDraw(benchmark::State &state)
{
    // The same input and size as in the benchmark above, so the difference between the two is the
    // cost of the layers.
    ParagraphTextView view;
    view.resize(760, 100);
    view.setInput(longParagraph(300, 20));
    view.resize(760, view.heightForWidth(760));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        view.textLayout().draw(&p, QPointF(0, 0));
    }
}
BENCHMARK(BM_BaselineBareLayoutDraw)->Unit(benchmark::kMicrosecond);

// A pointer move: the character under the pointer back to the text, the
// edit under it and the word's range forward again.
void BM_PointerMoveConversions(benchmark::State &state)
{
    ParagraphOffsetMap map;
    const int words = 600;
    // Models words of five letters and a space, 3,600 characters in all.
    map.setTextLength(words * 6);
    std::vector<MappedEdit> edits;
    for (int e = 0; e < 50; ++e) {
        // Every tenth word from word 1 on: 6 to 11, 66 to 71, and last 2,946 to 2,951, well inside
        // the text.
        const int start = e * 60 + 6;
        edits.push_back(e % 2 ? MappedEdit{start, start + 5, 0, 5} : MappedEdit{start, start + 5, 5, 0});
    }
    map.setEdits(edits);
    // Multiples of 300 fall between the edits, never inside one.
    map.setLockedBoundaries({300, 900, 1500, 2100, 2700});
    std::vector<MarkerSlot> markers;
    for (int m = 0; m < 30; ++m)
        markers.push_back({m * 110 + 12, m % 2 ? 5 : 0});
    map.setMarkers(markers);
    int r = 0;
    for (auto _ : state) {
        // 97 and 3,600 have no common factor, so the pointer visits every offset from 0 to 3,599
        // before one repeats, in jumps rather than side by side.
        r = (r + 97) % (words * 6);
        const std::optional<int> original = map.renderedToOriginal(r);
        // A rendered offset may have no original one; the rendered offset is then used, so the
        // conversions below run in every pass.
        const int at = original.value_or(r);
        // The results are not used otherwise; this keeps the compiler from dropping the work.
        benchmark::DoNotOptimize(map.originalToRendered(at, false));
        benchmark::DoNotOptimize(map.originalToRendered(at + 5, true));
        benchmark::DoNotOptimize(map.renderedRangesForWordRange(TextRange{at, at + 5}));
        benchmark::DoNotOptimize(map.rangesToRendered({{at, at + 5}, {at + 10, at + 20}}));
    }
}
BENCHMARK(BM_PointerMoveConversions)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Only a default, so a platform set in the environment still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Font and palette are set up after the application object and before any benchmark paints.
    ensureSystemUiFont();
    BrandThemePalette::activate(BrandThemePalette::blue());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
