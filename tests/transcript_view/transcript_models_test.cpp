/*
 * Checks the plain value types behind the transcript: where words fall in the joined text, how a
 * word is copied with some fields changed, what a segment derives from its start time and words,
 * and how annotation targets compare and hash. The tests build values by hand and need no widgets
 * or event loop.
 */
#include "editor_ui/transcript/transcript_models.h"

#include <gtest/gtest.h>

#include <QSet>

#include <unordered_set>

using namespace corvane::ui;

namespace {

TranscriptWord word(QString text, bool paragraphStart = false)
{
    TranscriptWord w;
    w.text = std::move(text);
    w.paragraphStart = paragraphStart;
    return w;
}

using Offsets = QList<std::pair<int, int>>;

} // namespace

TEST(TranscriptModels, CharOffsetsFollowTheTextLayout)
{
    struct Case {
        const char *name;
        QList<TranscriptWord> words;
        Offsets expected;
    };
    // Ranges are half-open. In the second case "a" is 0 to 1, one separator puts "bc" at 2 to 4,
    // and the two before a paragraph start put "d" at 6. The empty word has the empty range {2,
    // 2}, and the next still starts one further on.
    const Case cases[] = {
        {"empty", {}, {}},
        {"paragraph start doubles the separator", {word("a"), word("bc"), word("d", true)}, {{0, 1}, {2, 4}, {6, 7}}},
        {"first word starts at 0 even when it opens a block", {word("x", true)}, {{0, 1}}},
        {"empty word keeps its separators", {word("a"), word(""), word("b")}, {{0, 1}, {2, 2}, {3, 4}}},
        // UTF-16 code units: the emoji counts two, the accented letter one.
        {"utf-16 units", {word(QString::fromUtf8("😀")), word(QString::fromUtf8("é"))}, {{0, 2}, {3, 4}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(computeTranscriptCharOffsets(c.words), c.expected) << c.name;
}

TEST(TranscriptModels, CopyWithReplacesNamedFieldsAndClearsByFunction)
{
    TranscriptWord w = word("hello");
    w.stateIndex = 7;
    w.startMs = 100;
    w.endMs = 400;
    w.unitId = 42;
    w.groupId = 9;
    w.topic = QStringLiteral("Intro");
    w.gainDb = -3.5;
    w.isSilence = true;
    w.silenceDurationMs = 250;
    w.variantGroupId = 11;
    w.hasMusic = true;

    EXPECT_TRUE(w.copyWith().sameFields(w));

    TranscriptWord::Changes clear;
    // Fields that may be empty are changed through a function, which keeps two cases apart: no
    // function leaves the field alone, and a function returning nullopt clears it.
    clear.groupId = [] { return std::optional<GroupId>(); };
    clear.topic = [] { return std::optional<QString>(); };
    const TranscriptWord cleared = w.copyWith(clear);
    EXPECT_FALSE(cleared.groupId.has_value());
    EXPECT_FALSE(cleared.topic.has_value());

    TranscriptWord::Changes move;
    move.stateIndex = 8;
    move.isPendingDelete = true;
    move.groupId = [] { return std::optional<GroupId>(5); };
    const TranscriptWord moved = w.copyWith(move);
    EXPECT_EQ(moved.stateIndex, 8);
    EXPECT_TRUE(moved.isPendingDelete);
    EXPECT_EQ(moved.groupId, GroupId(5));
    // Untouched fields carry over, including the ones no argument can name.
    EXPECT_EQ(moved.topic, QStringLiteral("Intro"));
    EXPECT_EQ(moved.gainDb, -3.5);
    EXPECT_EQ(moved.silenceDurationMs, 250);
    EXPECT_EQ(moved.variantGroupId, GroupId(11));
    EXPECT_EQ(moved.unitId, UnitId(42));
}

TEST(TranscriptModels, SegmentTimestampAndPendingEdits)
{
    TranscriptSegment s;
    // 3,725 seconds are 1 hour, 2 minutes and 5 seconds.
    s.startMs = 3'725'000;
    EXPECT_EQ(s.timestamp(), QStringLiteral("01:02:05"));
    // 65.4 seconds: the fraction is dropped, and below one hour the hours part is left out.
    s.startMs = 65'400;
    EXPECT_EQ(s.timestamp(), QStringLiteral("01:05"));

    s.words = {word("a"), word("b")};
    EXPECT_FALSE(s.hasPendingEdits());
    s.words[1].isPendingDelete = true;
    EXPECT_TRUE(s.hasPendingEdits());
}

TEST(TranscriptModels, AnnotationTargetEqualityAndHashCoverAllFields)
{
    const TranscriptAnnotationTarget base{.stateIndex = 3, .unitId = 77, .key = QStringLiteral("b1"), .revision = 1,
                                          .reveal = true};
    TranscriptAnnotationTarget sameAgain = base;
    EXPECT_EQ(base, sameAgain);
    // Equal values must hash alike, or the sets below could keep both.
    EXPECT_EQ(qHash(base), qHash(sameAgain));

    auto revised = base;
    revised.revision = 2;
    auto noKey = base;
    noKey.key.reset();
    auto emptyKey = base;
    // The optional still holds a value here, a null string, unlike noKey, where it holds none.
    emptyKey.key = QString();
    for (const auto &other : {revised, noKey, emptyKey})
        EXPECT_NE(base, other);
    EXPECT_NE(noKey, emptyKey); // an absent key is not an empty one

    // Three values go in and two stay, since base and sameAgain are equal. QSet uses qHash and the
    // standard set std::hash, so both hashes are exercised.
    QSet<TranscriptAnnotationTarget> qset{base, sameAgain, revised};
    std::unordered_set<TranscriptAnnotationTarget> stdset{base, sameAgain, revised};
    EXPECT_EQ(qset.size(), 2);
    EXPECT_EQ(stdset.size(), 2u);
}
