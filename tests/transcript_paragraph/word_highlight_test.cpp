#include "editor_ui/transcript/word_highlighted_text.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace corvane::ui;

namespace {

struct W {
    const char *text;
    qint64 state = 0;
    bool del = false;
    bool ins = false;
    bool music = false;
    bool processing = false;
    bool silence = false;
    bool block = false;
    std::optional<UnitId> unit = std::nullopt;
};

QList<TranscriptWord> wordsFrom(std::initializer_list<W> list)
{
    QList<TranscriptWord> out;
    for (const W &w : list) {
        TranscriptWord word;
        word.text = QString::fromUtf8(w.text);
        word.stateIndex = w.state;
        word.isPendingDelete = w.del;
        word.isPendingInsert = w.ins;
        word.hasMusic = w.music;
        word.isProcessing = w.processing;
        word.isSilence = w.silence;
        word.paragraphStart = w.block;
        word.unitId = w.unit;
        word.silenceDurationMs = w.silence ? 1200 : 0;
        out.push_back(word);
    }
    return out;
}

} // namespace

TEST(WordHighlightValues, BoundariesPlayedWordRunsAndProcessing)
{
    // "aa bb cc dd ee ff": bb is pending deletion.
    WordHighlightInputs in;
    in.words = wordsFrom({{"aa", 1, false, false, true},
                          {"bb", 2, true},
                          {"cc", 3, false, false, true, true},
                          {"dd", 4, false, false, false, false},
                          {"ee", 5, false, false, true, true},
                          {"ff", 6, false, false, true, false, false, true}});
    const WordHighlightValues v = computeWordHighlightValues(in);
    EXPECT_EQ(v.wordBoundaries, (std::vector<TextRange>{{0, 2}, {6, 8}, {9, 11}, {12, 14}, {16, 18}}));
    EXPECT_EQ(v.shownWords, (std::vector<int>{0, 2, 3, 4, 5}));
    // aa and cc are one space apart only in the shown text, not the source:
    // "aa bb cc" leaves 4 characters between them, so they are two runs; ee
    // and ff are split by the paragraph block.
    EXPECT_EQ(v.lockedRanges, (std::vector<TextRange>{{0, 2}, {6, 8}, {12, 14}, {16, 18}}));
    EXPECT_EQ(v.lockedBoundaries.size(), 4u);
    // Processed cc and ee with dd between them: one range over all three.
    EXPECT_EQ(v.processingRange, (TextRange{6, 14}));
    EXPECT_EQ(v.wordIndexOfShownWord(1), 2); // counted with the deletion
    EXPECT_EQ(v.wordIndexOfShownWord(5), std::nullopt);

    struct Played {
        std::optional<qint64> state;
        std::optional<int> index;
    };
    for (const Played &p : {Played{3, 1}, Played{2, std::nullopt}, Played{99, std::nullopt}, Played{std::nullopt, std::nullopt}}) {
        in.activeStateIndex = p.state;
        EXPECT_EQ(computeWordHighlightValues(in).activeWordIndex, p.index);
    }

    // A given processing range wins over the computed one.
    in.processingRange = TextRange{0, 1};
    EXPECT_EQ(computeWordHighlightValues(in).processingRange, (TextRange{0, 1}));
}

TEST(WordHighlightValues, MusicWordsOneSpaceApartFormOneRun)
{
    WordHighlightInputs in;
    in.words = wordsFrom({{"a", 1, false, false, true}, {"b", 2, false, false, true}, {"c", 3, false, false, true},
                          {"d", 4}, {"e", 5, false, false, true}, {"f", 6, false, false, true}});
    const WordHighlightValues v = computeWordHighlightValues(in);
    EXPECT_EQ(v.lockedRanges, (std::vector<TextRange>{{0, 5}, {8, 11}}));
    ASSERT_EQ(v.lockedBoundaries.size(), 2u);
    EXPECT_EQ(v.lockedBoundaries[1].offset, 8);

    // Every word pending deletion: nothing to show.
    in.words = wordsFrom({{"a", 1, true}, {"b", 2, true}});
    in.activeStateIndex = 1;
    const WordHighlightValues none = computeWordHighlightValues(in);
    EXPECT_TRUE(none.wordBoundaries.empty());
    EXPECT_FALSE(none.activeWordIndex);
    EXPECT_TRUE(none.inlineMarkers.empty());
}

TEST(WordHighlightValues, SilencesAndAnnotationsBecomeMarkers)
{
    WordHighlightInputs in;
    // "so [pause] we [gap] go": a silence, an annotated silence, an annotated
    // word and an inserted silence.
    in.words = wordsFrom({{"so", 1, false, false, false, false, false, false, 11},
                          {"[pause]", 2, false, false, false, false, true, false, 12},
                          {"we", 3, false, false, false, false, false, false, 13},
                          {"[gap]", 4, false, false, false, false, true, false, 14},
                          {"[new]", 5, false, true, false, false, true},
                          {"go", 6}});
    int annotations = 0;
    const auto annotation = [&annotations](QWidget *parent) {
        ++annotations;
        return new QWidget(parent);
    };
    in.annotationBuilders.insert({3, 13}, annotation);
    in.annotationBuilders.insert({4, 14}, annotation);
    std::vector<SilenceChipRequest> chips;
    in.silenceChip = [&chips](const SilenceChipRequest &request, QWidget *parent) {
        chips.push_back(request);
        return new QWidget(parent);
    };
    std::vector<std::pair<int, int>> resized;
    in.onResizeSilence = [&resized](int index, int ms) -> QCoro::Task<bool> {
        resized.emplace_back(index, ms);
        co_return true;
    };
    in.isPlaying = true;
    in.activeStateIndex = 2;

    const WordHighlightValues v = computeWordHighlightValues(in);
    ASSERT_EQ(v.inlineMarkers.size(), 4u);
    struct Expected {
        int offset;
        int hides;
    };
    const std::vector<Expected> expected{{3, 7}, {13, 0}, {14, 5}, {20, 5}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(v.inlineMarkers[i].offset, expected[i].offset) << i;
        EXPECT_EQ(v.inlineMarkers[i].replacedLength, expected[i].hides) << i;
    }
    // Both non-inserted silences count as chips, the annotated one too.
    EXPECT_EQ(v.silenceWordIndices, (QSet<int>{1, 3}));
    // The played silence has no played word but its chip shows as played.
    EXPECT_FALSE(v.activeWordIndex);

    QWidget parent;
    for (const InlineTextWidgetMarker &marker : v.inlineMarkers)
        marker.builder(&parent);
    EXPECT_EQ(annotations, 2);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].key, 3);
    EXPECT_TRUE(chips[0].played);
    EXPECT_EQ(chips[0].durationMs, 1200);
    ASSERT_TRUE(chips[0].onResize);
    chips[0].onResize(800);
    EXPECT_EQ(resized, (std::vector<std::pair<int, int>>{{1, 800}}));
}
