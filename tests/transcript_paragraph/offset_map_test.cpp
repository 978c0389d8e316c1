#include "editor_ui/selection/paragraph_offset_map.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvane::ui;

namespace {

// "I really truly like it": "really" (2..8) is a pending deletion, "truly"
// (9..14) a pending insertion, a music run starts at "it" (20) and an
// annotation that hides nothing follows "like" (19).
ParagraphOffsetMap reallyTrulyMap()
{
    ParagraphOffsetMap map;
    map.setTextLength(22);
    map.setEdits({{2, 8, 6, 0}, {9, 14, 0, 5}});
    map.setLockedBoundaries({20});
    map.setMarkers({{19, 0}});
    return map;
}

} // namespace

TEST(ParagraphOffsetMap, ReallyTrulyExampleInEverySpace)
{
    const ParagraphOffsetMap map = reallyTrulyMap();
    EXPECT_EQ(map.baseTextLength(), 24);
    EXPECT_EQ(map.gapPositions(), std::vector<int>{22});
    EXPECT_EQ(map.markerInsertPositions(), std::vector<int>{21});
    EXPECT_EQ(map.markerDeltas(), std::vector<int>{1});

    // An insertion's start (9) counts back from the end of its drawn text and
    // lands on the second inserted character, as a start and as an end alike.
    const std::vector<std::pair<int, int>> toBase{{1, 1}, {2, 2}, {8, 8}, {9, 11}, {14, 16}, {15, 17}, {20, 22}};
    for (auto [original, base] : toBase)
        EXPECT_EQ(map.originalToBase(original), base) << original;
    EXPECT_EQ(map.originalToRendered(9, false), 11);
    EXPECT_EQ(map.originalToRendered(9, true), 11);

    struct Case {
        int original;
        bool exclusiveEnd;
        int rendered;
    };
    for (const Case &c : {Case{20, false, 29}, Case{20, true, 23}, Case{19, false, 22}, Case{19, true, 21}})
        EXPECT_EQ(map.originalToRendered(c.original, c.exclusiveEnd), c.rendered) << c.original << c.exclusiveEnd;

    const std::vector<std::pair<int, std::optional<int>>> toOriginal{
        {21, std::nullopt}, {23, std::nullopt}, {28, std::nullopt}, {29, 20}, {10, std::nullopt},
        {11, std::nullopt}, {9, std::nullopt},  {15, std::nullopt}, {16, 14}, {17, 15},
        {2, std::nullopt},  {7, std::nullopt},  {8, 8},             {1, 1},   {22, 19}};
    for (auto [rendered, original] : toOriginal)
        EXPECT_EQ(map.renderedToOriginal(rendered), original) << rendered;

    // The edit under a rendered offset: struck "really" is edit 0, the padded
    // "truly" edit 1; plain text, the marker and the gap hold none.
    const std::vector<std::pair<int, std::optional<size_t>>> edits{
        {1, std::nullopt}, {2, 0}, {7, 0}, {8, std::nullopt}, {9, 1}, {15, 1}, {16, std::nullopt},
        {21, std::nullopt}, {25, std::nullopt}, {29, std::nullopt}};
    for (auto [rendered, edit] : edits)
        EXPECT_EQ(map.editAtRendered(rendered), edit) << rendered;

    // The boundary marker stands at the start of its own gap.
    EXPECT_EQ(map.boundariesToRendered({20}), std::vector<int>{23});
}

TEST(ParagraphOffsetMap, PlainParagraphIsTheIdentity)
{
    ParagraphOffsetMap map;
    map.setTextLength(10);
    map.setEdits({});
    map.setLockedBoundaries({});
    map.setMarkers({});
    for (int offset : {0, 4, 10, 15}) {
        EXPECT_EQ(map.originalToRendered(offset, false), offset);
        EXPECT_EQ(map.originalToRendered(offset, true), offset);
        EXPECT_EQ(map.renderedToOriginal(offset), offset);
    }
    const std::vector<TextRange> ranges{{3, 1}, {0, 4}};
    EXPECT_EQ(map.rangesToRendered(ranges), ranges); // unchanged, even a reversed one
}

TEST(ParagraphOffsetMap, OverlappingAndNestedEditsAreDrawnOnce)
{
    // "abcdefghij": a deletion 2..6, a deletion 4..8 that overlaps it and a
    // deletion 3..5 wholly inside the first.
    ParagraphOffsetMap map;
    map.setTextLength(10);
    map.setEdits({{2, 6, 4, 0}, {3, 5, 2, 0}, {4, 8, 4, 0}});
    // The second drawn deletion loses the two characters the first covered.
    EXPECT_EQ(ParagraphOffsetMap::shownDeletionLength({4, 8, 4, 0}, 6), 2);
    EXPECT_EQ(map.baseTextLength(), 10);
    EXPECT_EQ(map.originalToBase(9), 9);
    EXPECT_EQ(map.renderedToOriginal(7), std::nullopt);
    EXPECT_EQ(map.renderedToOriginal(8), 8);
}

TEST(ParagraphOffsetMap, HidingMarkerMapsItsCharacterBackAndShiftsTheRest)
{
    // "a [silence] b": a chip hides the 9-character silence word at 2.
    ParagraphOffsetMap map;
    map.setTextLength(13);
    map.setMarkers({{2, 9}});
    EXPECT_EQ(map.markerDeltas(), std::vector<int>{-8});
    EXPECT_EQ(map.originalToRendered(12, false), 4);
    EXPECT_EQ(map.originalToRendered(11, true), 3);
    // Offsets inside the hidden word stand on the chip instead of moving back
    // into the text before it: a selection of the word covers the chip.
    EXPECT_EQ(map.rangesToRendered({{2, 11}, {5, 7}, {0, 1}}),
              (std::vector<TextRange>{{2, 3}, {2, 3}, {0, 1}}));
    EXPECT_EQ(map.renderedToOriginal(2), 2); // the chip's own character
    EXPECT_EQ(map.renderedToOriginal(4), 12);
    EXPECT_EQ(map.renderedToOriginal(1), 1);
}

TEST(ParagraphOffsetMap, MarkerInsideAnInsertionLandsOnItsInsertedWord)
{
    // "a b c": an inserted silence word 2..3, with its chip at its start.
    ParagraphOffsetMap map;
    map.setTextLength(5);
    map.setEdits({{2, 3, 0, 1}});
    EXPECT_EQ(map.originalToBase(2), 4);           // counted back from the end
    EXPECT_EQ(map.originalToBaseForMarkers(2), 3); // on the inserted character
    map.setMarkers({{2, 1}});
    EXPECT_EQ(map.markerInsertPositions(), std::vector<int>{3});
}

TEST(ParagraphOffsetMap, BoundaryAtTheEndGetsAGapAndOneBeyondGetsNone)
{
    ParagraphOffsetMap map;
    map.setTextLength(5);
    map.setLockedBoundaries({5, 9});
    EXPECT_EQ(map.gapPositions(), std::vector<int>{5});
    EXPECT_EQ(map.originalToRendered(5, false), 11);
    EXPECT_EQ(map.originalToRendered(5, true), 5);
    EXPECT_EQ(map.renderedToOriginal(5), std::nullopt);
    EXPECT_EQ(map.renderedToOriginal(11), 5);

    // A gap before an edit does not shift the edit under the pointer.
    ParagraphOffsetMap gapFirst;
    gapFirst.setTextLength(10);
    gapFirst.setEdits({{5, 8, 3, 0}});
    gapFirst.setLockedBoundaries({0});
    EXPECT_EQ(gapFirst.editAtRendered(11), 0u);
    EXPECT_EQ(gapFirst.editAtRendered(13), 0u);
    EXPECT_EQ(gapFirst.editAtRendered(5), std::nullopt);
    EXPECT_EQ(gapFirst.editAtRendered(14), std::nullopt);
}

TEST(ParagraphOffsetMap, WordRangesInsideEditsAndAroundGaps)
{
    const ParagraphOffsetMap map = reallyTrulyMap();
    struct Case {
        std::optional<TextRange> word;
        std::vector<TextRange> rendered;
    };
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {TextRange{0, 1}, {{0, 1}}},           // "I"
        {TextRange{2, 8}, {}},                 // struck "really" has no rendered range
        {TextRange{9, 14}, {{10, 15}}},        // "truly" after the insertion's leading space
        {TextRange{10, 12}, {{11, 13}}},       // part of the insertion
        {TextRange{15, 19}, {{17, 21}}},       // "like", before the marker
        {TextRange{20, 22}, {{29, 31}}},       // "it", after the gap and the marker
    };
    for (const Case &c : cases)
        EXPECT_EQ(map.renderedRangesForWordRange(c.word), c.rendered)
            << (c.word ? c.word->start : -1) << ".." << (c.word ? c.word->end : -1);

    // Ranges: starts after, ends before a gap or marker at their offset.
    EXPECT_EQ(map.rangesToRendered({{15, 19}, {20, 22}, {19, 19}}),
              (std::vector<TextRange>{{17, 21}, {29, 31}, {22, 22}}));
}
