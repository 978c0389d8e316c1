// bench_transcript_view [benchmark flags]
// Builds a 30,000-word transcript in memory (300 paragraphs of 100 words,
// two speakers, every word its own unit id) and measures TranscriptDiff::build
// and the Correct All scan over it. The baseline copies the same words.
#include "editor_ui/transcript/correct_all_match.h"
#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/transcript_models.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <vector>

using namespace corvane::ui;

namespace {

constexpr int kWords = 30000;
constexpr int kPerParagraph = 100;
constexpr int kGap = 1024; // 1,024 x 1,024 cells: the largest gap aligned word by word

QString vocabularyWord(quint32 n)
{
    static const QStringList stems{"the", "and", "recording", "podcast", "we", "talk", "about", "really",
                                   "episode", "listen", "new", "york", "guest", "music", "story", "today"};
    return stems[qsizetype(n % quint32(stems.size()))] + (n % 7 == 0 ? QStringLiteral(",") : QString())
           + (n % 5 == 0 ? QString::number(n % 97) : QString());
}

QList<TranscriptSegment> paragraphsOf(const QList<TranscriptWord> &words)
{
    QList<TranscriptSegment> out;
    for (qsizetype at = 0; at < words.size(); at += kPerParagraph) {
        TranscriptSegment s;
        s.index = int(out.size());
        s.speakerId = out.size() % 2 ? QStringLiteral("S2") : QStringLiteral("S1");
        s.words = words.mid(at, kPerParagraph);
        s.startMs = s.words.front().startMs;
        s.endMs = s.words.back().endMs;
        s.text = TranscriptDiff::textOf(s.words);
        out.append(s);
    }
    return out;
}

TranscriptWord makeWord(QString text, qint64 stateIndex, UnitId unit)
{
    TranscriptWord w;
    w.text = std::move(text);
    w.stateIndex = stateIndex;
    w.startMs = int(stateIndex) * 300;
    w.endMs = w.startMs + 250;
    w.unitId = unit;
    return w;
}

QList<TranscriptWord> originalWords()
{
    QRandomGenerator random(53);
    QList<TranscriptWord> words;
    words.reserve(kWords);
    for (int i = 0; i < kWords; ++i)
        words.append(makeWord(vocabularyWord(random.generate()), i, UnitId(i + 1)));
    return words;
}

// Renumbers the state indices after edits.
QList<TranscriptSegment> renumbered(QList<TranscriptWord> words)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        words[i].stateIndex = i;
        words[i].startMs = int(i) * 300;
        words[i].endMs = words[i].startMs + 250;
    }
    return paragraphsOf(words);
}

struct Fixture {
    QList<TranscriptSegment> original;
    QList<TranscriptSegment> scattered; // 100 edits spread over the transcript
    QList<TranscriptSegment> worstGap;  // one gap of 1,024 by 1,024 words in the middle
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture out;
        const QList<TranscriptWord> words = originalWords();
        out.original = paragraphsOf(words);

        // Every 300 words one edit, in turn a one-word correction, a removal of
        // three words and an insertion of two words.
        QList<TranscriptWord> scattered;
        UnitId nextUnit = kWords + 1; // new units numbered on, as the engine does
        for (qsizetype i = 0; i < words.size(); ++i) {
            const qsizetype slot = i / 300;
            if (i % 300 == 150) {
                switch (slot % 3) {
                case 0:
                    scattered.append(makeWord(QStringLiteral("corrected"), 0, nextUnit++));
                    continue;
                case 1:
                    i += 2;
                    continue;
                default:
                    scattered.append(makeWord(QStringLiteral("added"), 0, nextUnit++));
                    scattered.append(makeWord(QStringLiteral("words"), 0, nextUnit++));
                    break;
                }
            }
            scattered.append(words[i]);
        }
        out.scattered = renumbered(scattered);

        // The middle 1,024 words replaced by 1,024 new units whose texts share
        // about half the words with the old ones, so the table is filled and
        // the walk has real work.
        QList<TranscriptWord> gap = words;
        QRandomGenerator random(8);
        const qsizetype from = (kWords - kGap) / 2;
        for (qsizetype i = from; i < from + kGap; ++i) {
            const QString text = random.bounded(2) ? gap[i].text : vocabularyWord(random.generate());
            gap[i] = makeWord(text, 0, nextUnit++);
        }
        out.worstGap = renumbered(gap);
        return out;
    }();
    return f;
}

// The fastest of the repetitions: on a shared, loaded machine the least
// disturbed run (compare with the median).
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Baseline: a plain copy of the 30k words into new paragraphs, as the diff's
// display does at least once.
void BM_PlainCopyOfWords(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        QList<TranscriptSegment> copy;
        copy.reserve(f.scattered.size());
        for (const TranscriptSegment &s : f.scattered) {
            TranscriptSegment c = s;
            c.words = QList<TranscriptWord>(s.words.cbegin(), s.words.cend());
            copy.append(std::move(c));
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlainCopyOfWords)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_DiffScatteredEdits(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        TranscriptDiffResult r = TranscriptDiff::build(f.scattered, f.original);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DiffScatteredEdits)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_DiffWorstGap(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        TranscriptDiffResult r = TranscriptDiff::build(f.worstGap, f.original);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DiffWorstGap)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_CorrectAllScan(benchmark::State &state)
{
    const Fixture &f = fixture();
    const QList<QString> targets = CorrectAllMatcher::targetCores(QStringLiteral("New York"));
    int matches = 0;
    for (auto _ : state) {
        const CorrectAllScanResult r = CorrectAllMatcher::scan(targets, f.original);
        matches = int(r.matches.size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["matches"] = matches;
}
BENCHMARK(BM_CorrectAllScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

} // namespace

BENCHMARK_MAIN();
