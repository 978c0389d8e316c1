/*
 * Checks the marks laid over transcript text: search matches, the paragraph and words changed by
 * an undo or redo, music backgrounds, and the timed flash after a change. The first three are
 * plain functions fed with small hand-made paragraphs, and their ranges are half-open character
 * positions within one paragraph's text. The flash builds on the change lookup and runs on a fake
 * clock and a hand-run frame queue, so the test decides when its reveal happens and how far its
 * fade has come.
 */
#include "editor_ui/transcript/transcript_search_marks.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using std::chrono::milliseconds;

namespace {

// Joins the words with single spaces so that ranges can be counted by hand: {"b", "d"} gives "b
// d", with "d" at {2, 3}. State indices start at index * 100 and stay unique across paragraphs of
// up to 100 words. With `pending` set, only the first word carries the insert flag and the text
// stays the same.
TranscriptSegment textParagraph(int index, const QStringList &words, bool pending = false)
{
    TranscriptSegment s;
    s.index = index;
    for (int i = 0; i < words.size(); ++i) {
        TranscriptWord w;
        w.text = words[i];
        w.stateIndex = index * 100 + i;
        w.isPendingInsert = pending && i == 0;
        s.words.append(w);
    }
    s.text = words.join(QLatin1Char(' '));
    return s;
}

TEST(TranscriptSearchMarks, FindsOverlappingMatchesIgnoringCaseAndPicksTheActiveOne)
{
    const QList<TranscriptSegment> list{textParagraph(0, {"aaaa"}), textParagraph(1, {"no", "hit"}),
                                        textParagraph(2, {"Ab", "AB", "aB"})};
    // `active` counts matches through the whole transcript, while the location holds the match's
    // place within its paragraph, then the paragraph. For "a" and 5, paragraph 0 takes matches 0
    // to 3, so match 5 is the second one in paragraph 2: {1, 2}.
    struct Case {
        QString query;
        int active;
        QMap<int, QList<TextRange>> ranges;
        std::optional<ActiveSearchLocation> location;
    } cases[] = {
        {"aa", 1, {{0, {{0, 2}, {1, 3}, {2, 4}}}}, ActiveSearchLocation{1, 0}},
        {"  Ab ", 2, {{2, {{0, 2}, {3, 5}, {6, 8}}}}, ActiveSearchLocation{2, 2}},
        {"a", 5, {{0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}, {2, {{0, 1}, {3, 4}, {6, 7}}}}, ActiveSearchLocation{1, 2}},
        {"aa", 7, {{0, {{0, 2}, {1, 3}, {2, 4}}}}, std::nullopt}, // past the last match: none active
        {"   ", 0, {}, std::nullopt},
        {"", 0, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString() + " " + std::to_string(c.active));
        const TranscriptSearchMarks marks = computeTranscriptSearchMarks(list, c.query, c.active);
        EXPECT_EQ(marks.ranges, c.ranges);
        EXPECT_EQ(marks.active, c.location);
    }
}

TEST(TranscriptSearchMarks, ChangedParagraphAndWordsOfAnUndo)
{
    const QList<TranscriptSegment> before{textParagraph(0, {"one"}), textParagraph(1, {"a", "b", "c"}),
                                          textParagraph(2, {"x"})};
    QList<TranscriptSegment> inserted = before;
    // Rebuilding the paragraph renumbers the words after the insertion: "b" moves from state index
    // 101 to 103. The range expected below still covers only "new words", so a shifted index alone
    // must not count as a change.
    inserted[1] = textParagraph(1, {"a", "new", "words", "b", "c"});
    QList<TranscriptSegment> removed = before;
    removed[1] = textParagraph(1, {"a", "c"});
    QList<TranscriptSegment> pending = before;
    pending[2] = textParagraph(2, {"x"}, true);
    const QList<TranscriptSegment> shorter = before.mid(0, 2);

    EXPECT_EQ(findChangedSegmentIndex(before, before), std::nullopt);
    EXPECT_EQ(findChangedSegmentIndex(before, inserted), 1);
    EXPECT_EQ(findChangedSegmentIndex(before, pending), 2); // only the pending flag differs
    EXPECT_EQ(findChangedSegmentIndex(before, shorter), 1); // the last paragraph went: the new last index
    EXPECT_EQ(findChangedSegmentIndex(shorter, before), 2); // a paragraph came back: the last index

    // "a new words b c": the inserted words span characters 2 to 11.
    EXPECT_EQ(findChangedWordRange(before[1], inserted[1]), (TextRange{2, 11}));
    // Only words present afterwards can get a range, so a pure removal leaves nothing to mark.
    EXPECT_EQ(findChangedWordRange(before[1], removed[1]), std::nullopt);
    EXPECT_EQ(findChangedWordRange(before[2], pending[2]), (TextRange{0, 1}));
}

TEST(TranscriptSearchMarks, MusicBackgroundSkipsPendingDeletions)
{
    QList<TranscriptWord> words(4);
    for (TranscriptWord &w : words)
        w.hasMusic = true;
    words[2].isPendingDelete = true;
    const QColor music(0x18, 0x18, 0x18);
    const auto colors = wordBackgroundColors(words, music);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->size(), 3);
    for (const auto &c : *colors)
        EXPECT_EQ(c, music);

    // With the flag left on the deleted word alone, the result is no list at all, not a list of
    // empty entries.
    words[0].hasMusic = words[1].hasMusic = words[3].hasMusic = false;
    EXPECT_FALSE(wordBackgroundColors(words, music)); // only a deleted word over music
    // Word 3 fills entry 2 of the result, because the deleted word before it takes no place.
    words[3].hasMusic = true;
    EXPECT_EQ(*wordBackgroundColors(words, music),
              (QList<std::optional<QColor>>{std::nullopt, std::nullopt, music}));
}

TEST(TranscriptSearchMarks, UndoFlashRevealsHoldsThenFadesOutAndClears)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    TranscriptChangeHighlight highlight(KitTime{clock, timers});
    std::vector<std::function<void()>> frames;
    std::vector<std::pair<int, std::optional<TextRange>>> reveals;
    highlight.postFrame = [&](std::function<void()> work) { frames.push_back(std::move(work)); };
    highlight.reveal = [&](int i, std::optional<TextRange> r) { reveals.emplace_back(i, r); };

    const QList<TranscriptSegment> before{textParagraph(0, {"a"}), textParagraph(1, {"b", "d"})};
    QList<TranscriptSegment> after = before;
    after[1] = textParagraph(1, {"b", "c", "d"});
    highlight.start(before, after, UndoRedoEventType::undo);
    EXPECT_EQ(highlight.segmentIndex(), 1);
    EXPECT_EQ(highlight.rangeFor(1), (TextRange{2, 3}));
    EXPECT_EQ(highlight.rangeFor(0), std::nullopt);
    EXPECT_DOUBLE_EQ(highlight.progressFor(0), 1);
    EXPECT_DOUBLE_EQ(highlight.progressFor(1), 1); // an undo fades from 1 to 0
    EXPECT_TRUE(reveals.empty());
    ASSERT_EQ(frames.size(), 1u);
    frames.front()();
    EXPECT_EQ(reveals, (std::vector<std::pair<int, std::optional<TextRange>>>{{1, TextRange{2, 3}}}));

    timers.advance(milliseconds(249));
    EXPECT_DOUBLE_EQ(highlight.progressFor(1), 1); // held while the view scrolls
    // The hold ends at 250 ms and the fade then runs 304 of its 600 ms, leaving about 0.493. The
    // tolerance of 0.03 equals 18 ms of fade, enough for a step of roughly one frame.
    timers.advance(milliseconds(1 + 304));
    EXPECT_NEAR(highlight.progressFor(1), 1 - 304.0 / 600, 0.03);
    timers.advance(milliseconds(600));
    EXPECT_EQ(highlight.segmentIndex(), std::nullopt);
    EXPECT_DOUBLE_EQ(highlight.progressFor(1), 1);

    // A redo fades in; nothing is highlighted when no paragraph is left.
    highlight.start(before, after, UndoRedoEventType::redo);
    timers.advance(milliseconds(250 + 304));
    EXPECT_NEAR(highlight.progressFor(1), 304.0 / 600, 0.03);
    highlight.start(after, {}, UndoRedoEventType::undo);
    EXPECT_EQ(highlight.segmentIndex(), 1); // the running one is left alone
}

} // namespace
