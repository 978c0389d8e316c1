/*
 * Checks the conversions between a paragraph's words and the things that point into it: text
 * offsets, state indices, playback times, pending edits and search matches. The text is the words
 * joined by a space, or by two line feeds before a word that starts a paragraph, and a TextRange
 * counts UTF-16 code units in it with an exclusive end. Pending words of one run become one
 * TextEdit, and a replacement is narrowed to the words that really changed. Most tests walk a
 * table of rows, with a trace to name the failing one.
 */
#include "transcript_builders.h"

#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/utils/case_fold.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using namespace corvane::ui::testing;

namespace {

// `insert` picks one of two flags, so false means a pending deletion and not a plain word.
TranscriptWord pending(const QString &text, qint64 stateIndex, std::optional<GroupId> group, bool insert,
                       std::optional<UnitId> unit = std::nullopt)
{
    TranscriptWord w = word(text, stateIndex, unit);
    w.groupId = group;
    w.isPendingInsert = insert;
    w.isPendingDelete = !insert;
    return w;
}

// Passed in as the time of the edits, so the expected timestamp is exact and does not depend on
// the clock.
const QDateTime kNow(QDate(2026, 5, 4), QTime(9, 30), Qt::LocalTime);

TEST(TranscriptUtils, WordRangeToWordIndicesFollowsTheTextLayout)
{
    TranscriptWord d = word("d", 2);
    d.paragraphStart = true; // "a bc\n\nd": (0,1) (2,4) (6,7)
    const QList<TranscriptWord> words{word("a", 0), word("bc", 1), d};
    struct Row {
        TextRange range;
        QList<int> words;
    };
    // A word counts as soon as one of its characters lies in the range. {1, 3} covers the space at
    // 1 and the "b" at 2, hence word 1. An end past the text, such as 99 for a length of 7, is
    // accepted.
    const Row rows[] = {
        {{0, 0}, {}},        // collapsed
        {{1, 2}, {}},        // the space only
        {{4, 6}, {}},        // the two line feeds only
        {{0, 1}, {0}},
        {{1, 3}, {1}},       // from the space into "bc"
        {{3, 7}, {1, 2}},
        {{0, 7}, {0, 1, 2}},
        {{6, 99}, {2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.range.start << ".." << row.range.end);
        EXPECT_EQ(TranscriptUtils::textRangeToWordIndices(words, row.range), row.words);
    }
}

TEST(TranscriptUtils, StateIndicesSkipUnaddressableWordsAndForeignPositions)
{
    const TranscriptSegment s = paragraph(0, {word("a", 5), word("gone", -1), word("c", 7)});
    // The result follows the order of the request: position 2 gives 7 and position 0 gives 5.
    // Position 1 is dropped because its state index is -1, and 9 and -1 because no such word
    // exists.
    EXPECT_EQ(TranscriptUtils::getStateIndicesForWordIndices(s, {2, 0, 1, 9, -1}), (QList<qint64>{7, 5}));
}

TEST(TranscriptUtils, ParagraphAtPlaybackTimeAndHoldingStateIndex)
{
    TranscriptSegment first = paragraph(0, {word("a", 0), word("b", 1)});
    first.startMs = 0;
    first.endMs = 1000;
    TranscriptSegment second = paragraph(1, {word("c", 2)});
    second.startMs = 2000;
    second.endMs = 3000;
    const QList<TranscriptSegment> segments{first, second};
    struct Row {
        double seconds;
        std::optional<int> index;
    };
    // The paragraphs cover 0 to 1000 ms and 2000 to 3000 ms. A time before the first one falls
    // back to the first, and a time after the last stays on the last, so only an empty list gives
    // no index.
    const Row rows[] = {
        {1.5, 0},     // in the gap: the last one that ended
        {2.0, 1},
        {9.0, 1},
        {-1.0, 0},
        {1.0004, 0},  // 1000 ms
        {1.0006, 0},  // 1001 ms, in the gap
        {1.9995, 1},  // rounds half up to 2000 ms
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(TranscriptUtils::getSegmentIndexAtPosition(segments, row.seconds), row.index);
    }
    EXPECT_EQ(TranscriptUtils::getSegmentIndexAtPosition({}, 1.0), std::nullopt);

    EXPECT_EQ(TranscriptUtils::getSegmentIndexForStateIndex(2, segments), 1);
    EXPECT_EQ(TranscriptUtils::getSegmentIndexForStateIndex(1, segments), 0);
    EXPECT_EQ(TranscriptUtils::getSegmentIndexForStateIndex(3, segments), std::nullopt);
}

TEST(TranscriptUtils, CorrectedWordRange)
{
    struct Row {
        QString inserted;
        QString deleted;
        std::optional<TextRange> range;
    };
    // Words shared at the front and at the back are dropped, ignoring case and punctuation, and
    // the rest is given as offsets in the inserted text. "the slow fox" loses "the" and "fox",
    // leaving "slow" at 4..8. With "a a a" against "a a" the front uses up both deleted words, so
    // the third "a" at 4..5 remains.
    const Row rows[] = {
        {"the slow fox", "the quick fox", TextRange{4, 8}},
        {"a", "a b", std::nullopt},            // only drops a word
        {"dog", "Dog.", std::nullopt},         // equal once normalised
        {"Hi", "Hello", std::nullopt},         // nothing in common
        {"", "x", std::nullopt},
        {"x", "  ", std::nullopt},
        {"Hello, big  world", "hello world!", TextRange{7, 10}},
        {"x a", "a", TextRange{0, 1}},         // the suffix never reaches into the prefix
        {"a a a", "a a", TextRange{4, 5}},
        {"\u0130zmir now", "izmir then", TextRange{6, 9}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.inserted.toStdString() + " / " + row.deleted.toStdString());
        EXPECT_EQ(TranscriptUtils::correctedWordRange(row.inserted, row.deleted), row.range);
    }
}

TEST(TranscriptUtils, TextEditsFromPendingRuns)
{
    // "Hello Hi there the quick fox the slow fox"
    const TranscriptSegment first = paragraph(3, {
                                                     pending("Hello", 0, 7, false, 51),
                                                     pending("Hi", 1, 7, true, 52),
                                                     word("there", 2),
                                                     pending("the", 3, 9, false, 53),
                                                     pending("quick", 4, 9, false),
                                                     pending("fox", 5, 9, false),
                                                     pending("the", 6, 9, true, 56),
                                                     pending("slow", 7, 9, true),
                                                     pending("fox", 8, 9, true),
                                                 });
    // Runs split on the group and the flags; two absent groups are equal.
    const TranscriptSegment second = paragraph(4, {
                                                      pending("x", 9, std::nullopt, true),
                                                      pending("y", 10, std::nullopt, true),
                                                      pending("z", 11, std::nullopt, false),
                                                      pending("w", 12, 12, false),
                                                  });
    // Tooltips are looked up by the unit id of a run's first word: 53 belongs to "the", so the
    // whole run "the quick fox" gets "Removed". The inserted run starts with 56, which has no
    // entry, and gets none.
    const QMap<UnitId, QString> tooltips{{52, "Corrected"}, {53, "Removed"}, {55, "not a first word"}};
    // For group 9 the 3 comes back as previewCount and the 0 as selectedPreview 1, so the edit
    // counts the selection from one.
    const QMap<GroupId, EditorPreviewState> previews{{9, {9, 3, 0}}};
    const QList<TextEdit> edits = TranscriptUtils::buildTextEditsFromSegments({first, second}, tooltips, previews, kNow);

    struct Row {
        int segment;
        TextRange range;
        QString deleted;
        QString inserted;
        std::optional<QList<quint64>> groups;
        std::optional<int> previewCount;
        std::optional<int> selectedPreview;
        std::optional<QString> tooltip;
        std::optional<TextRange> corrected;
    };
    using G = QList<quint64>;
    // Offsets start again at 0 in each paragraph, and the plain "there" takes up 9..14 without
    // producing an edit. The segment numbers 3 and 4 are the paragraphs' own indices, not their
    // places in the list. The corrected range is relative to the inserted text: "slow" is 4..8
    // there, although it stands at 33..37 in the paragraph.
    const Row rows[] = {
        {3, {0, 5}, "Hello", "", G{7}, {}, {}, {}, {}},
        {3, {6, 8}, "", "Hi", G{7}, {}, {}, "Corrected", {}},
        {3, {15, 28}, "the quick fox", "", G{9}, 3, 1, "Removed", {}},
        {3, {29, 41}, "", "the slow fox", G{9}, 3, 1, {}, TextRange{4, 8}},
        {4, {0, 3}, "", "x y", {}, {}, {}, {}, {}},
        {4, {4, 5}, "z", "", {}, {}, {}, {}, {}},
        {4, {6, 7}, "w", "", G{12}, {}, {}, {}, {}},
    };
    // Fatal, because the loop below indexes `edits` by row number.
    ASSERT_EQ(edits.size(), qsizetype(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const TextEdit &e = edits[qsizetype(i)];
        const Row &r = rows[i];
        EXPECT_EQ(e.segmentIndex, r.segment);
        EXPECT_EQ(e.range, r.range);
        EXPECT_EQ(e.deletedText, r.deleted);
        EXPECT_EQ(e.insertedText, r.inserted);
        EXPECT_EQ(e.timestamp, kNow);
        EXPECT_EQ(e.groupIds, r.groups);
        EXPECT_EQ(e.previewCount, r.previewCount);
        EXPECT_EQ(e.selectedPreview, r.selectedPreview);
        EXPECT_EQ(e.tagTooltip, r.tooltip);
        EXPECT_EQ(e.correctedRange, r.corrected);
    }
}

TEST(TranscriptUtils, CorrectionNarrowedAgainstAllDeletedTextsOfItsGroupAcrossParagraphs)
{
    // The deleted words of group 4 sit in two runs ("big" and "red dog"),
    // joined before comparing with the inserted "big blue dog".
    const TranscriptSegment one = paragraph(0, {pending("big", 0, 4, false), word("and", 1)});
    const TranscriptSegment two =
        paragraph(1, {pending("red", 2, 4, false), pending("dog", 3, 4, false), pending("big", 4, 4, true),
                      pending("blue", 5, 4, true), pending("dog", 6, 4, true)});
    const QList<TextEdit> edits = TranscriptUtils::buildTextEditsFromSegments({one, two}, {}, {}, kNow);
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[2].insertedText, "big blue dog");
    // "big red dog" against "big blue dog" leaves "blue" at 4..8. Compared with the nearest run
    // "red dog" alone, "big" would count as changed too and the range would be 0..8.
    EXPECT_EQ(edits[2].correctedRange, (TextRange{4, 8}));
}

TEST(TranscriptSearch, RangesAreOffsetsOfTheShownText)
{
    struct Row {
        QString text;
        QString query;
        QList<TextRange> ranges;
    };
    const Row rows[] = {
        {"ab AB aB", "  Ab ", {{0, 2}, {3, 5}, {6, 8}}},
        {"aaaa", "aa", {{0, 2}, {1, 3}, {2, 4}}},
        {"anything", "   ", {}},
        // U+0130 lower-cases to two code units in full case mapping; the
        // match after it must not move.
        {"\u0130stanbul ve izmir", "izmir", {{12, 17}}},
        {"\u0130stanbul", "\u0130STANBUL", {{0, 8}}},
        // Outside the basic plane: both cases take two code units.
        {"a\U00010400b", "\U00010428", {{1, 3}}},
        {"Stra\u00dfe STRASSE", "strasse", {{7, 14}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " / " + row.query.toStdString());
        EXPECT_EQ(TranscriptUtils::searchRanges(row.text, row.query), row.ranges);
    }
    const QString mixed = QStringLiteral("\u0130\U00010400\u1E9E\u01C5x");
    // Equal length is what lets an offset in the folded text be used unchanged in the shown text.
    // The sample has six code units, two of them for the character outside the basic plane.
    EXPECT_EQ(foldCaseKeepingLength(mixed).size(), mixed.size());
    EXPECT_EQ(foldCaseKeepingLength(mixed), QStringLiteral("i\U00010428\u00df\u01C6x"));
}

} // namespace
