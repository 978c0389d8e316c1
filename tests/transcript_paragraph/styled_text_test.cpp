/*
 * Tests how a paragraph's text, edits, search hits, played word, markers and gaps become a list of
 * styled pieces. The inputs use offsets into the segment text, while the ranges in the result use
 * offsets into the rendered text, which padding, markers and gaps make longer or shorter. Most
 * checks turn the pieces into short strings through describe; the others compare the rendered
 * text, the ranges and the offset map directly. No widget or layout is involved.
 */
#include "paragraph_test_util.h"

#include "editor_ui/selection/paragraph_styled_text.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace corvane::ui;

namespace {

StyledEdit deletion(int start, const QString &text, std::optional<quint64> group = std::nullopt)
{
    StyledEdit edit;
    edit.span = {start, start + int(text.size()), int(text.size()), 0};
    edit.deletedText = text;
    edit.groupId = group;
    return edit;
}

StyledEdit insertion(int start, const QString &text, std::optional<quint64> group = std::nullopt)
{
    StyledEdit edit;
    edit.span = {start, start + int(text.size()), 0, int(text.size())};
    edit.insertedText = text;
    edit.groupId = group;
    return edit;
}

// "text|role" per piece, with '*' for on-highlight and '#' for a marker.
QStringList describe(const StyledText &styled)
{
    QStringList out;
    for (const StyledPiece &piece : styled.pieces) {
        // A marker is shown by its index alone; its text and look are left out.
        if (piece.markerIndex >= 0) {
            out << QStringLiteral("#%1").arg(piece.markerIndex);
            continue;
        }
        QString role;
        switch (piece.look.role) {
        case PieceRole::base: role = "base"; break;
        case PieceRole::processing: role = "proc"; break;
        case PieceRole::deletion: role = "del"; break;
        case PieceRole::insertion: role = "ins"; break;
        case PieceRole::insertionWhilePaused: role = "paused"; break;
        case PieceRole::musicWord: role = "music"; break;
        }
        // The marks are appended in a fixed order, and expected strings must follow it: '*' for a
        // highlight, '~' for transparent, "+flash" for undo or redo, and "+1.0" for single line
        // height.
        if (piece.look.onHighlight)
            role += '*';
        if (piece.look.transparent)
            role += "~";
        if (piece.look.undoRedo)
            role += "+flash";
        if (piece.look.singleLineHeight)
            role += "+1.0";
        out << piece.text + '|' + role;
    }
    return out;
}

} // namespace

TEST(ParagraphStyledText, PiecesOfEachForm)
{
    struct Case {
        const char *name;
        StyledTextInput input;
        QStringList pieces;
    };
    const QString text = QStringLiteral("I really truly like it");
    StyledTextInput plain{.segmentText = "one two three", .wordBoundaries = wordsOf("one two three")};
    // An insertion is padded with a space on both sides, so "truly" becomes " truly ", while a
    // deletion keeps its bare text.
    StyledTextInput edited{.segmentText = text, .edits = {deletion(2, "really"), insertion(9, "truly")},
                           .wordBoundaries = wordsOf(text)};
    StyledTextInput playingInInsertion = edited;
    // The played word covers "ru", inside the inserted "truly".
    playingInInsertion.wordBoundaries = {{0, 1}, {9, 14}, {10, 12}};
    playingInInsertion.activeWordIndex = 2;
    playingInInsertion.isPlaying = true;
    StyledTextInput pausedInInsertion = playingInInsertion;
    // Paused, the played word neither splits the insertion nor gets a highlight; instead the whole
    // insertion takes the paused role.
    pausedInInsertion.isPlaying = false;
    // The ranges do not overlap, yet "one" loses its flash: a processing range anywhere in the
    // paragraph turns the flash off.
    StyledTextInput both{.segmentText = "one two three", .processingRange = TextRange{4, 7},
                         .undoRedoRange = TextRange{0, 3}};
    StyledTextInput flash{.segmentText = "one two three", .undoRedoRange = TextRange{4, 7}};
    StyledTextInput search{.segmentText = "one two three", .searchRanges = {{4, 7}, {8, 10}},
                           .activeWordIndex = 0, .wordBoundaries = wordsOf("one two three"), .isPlaying = true};
    // The flags line up with the word boundaries, so "two" and "three" are music while the spaces
    // between them stay base. The match 9 to 11 cuts "three" into "t", "hr" and "ee".
    StyledTextInput music{.segmentText = "one two three", .searchRanges = {{9, 11}},
                          .wordBoundaries = wordsOf("one two three"), .musicWords = std::vector<bool>{false, true, true}};
    // The first line feed ends the line of "one" and stays in its piece. Each further one makes an
    // empty line and gets a piece of its own with single line height.
    StyledTextInput blocks{.segmentText = "one\n\n\ntwo", .activeWordIndex = 1,
                           .wordBoundaries = wordsOf("one\n\n\ntwo")};

    const std::vector<Case> cases{
        {"plain", plain, {"one two three|base"}},
        {"edits", edited, {"I |base", "really|del", " |base", " truly |ins", " like it|base"}},
        {"played word inside an insertion",
         playingInInsertion,
         {"I |base", "really|del", " |base", " t|ins", "ru|ins*", "ly |ins", " like it|base"}},
        {"paused inside an insertion", pausedInInsertion, {"I |base", "really|del", " |base", " truly |paused", " like it|base"}},
        {"processing wins over the flash", both, {"one |base", "two|proc", " three|base"}},
        {"flash", flash, {"one |base", "two|base+flash", " three|base"}},
        {"search and played word", search, {"one|base*", " |base", "two|base*", " |base", "th|base*", "ree|base"}},
        {"music words", music, {"one|base", " |base", "two|music", " |base", "t|music", "hr|music*", "ee|music"}},
        {"three line feeds", blocks, {"one\n|base", "\n|base+1.0", "\n|base+1.0", "two|base"}},
    };
    for (const Case &c : cases) {
        const StyledText styled = buildStyledText(c.input);
        EXPECT_EQ(describe(styled), c.pieces) << c.name;
    }
}

TEST(ParagraphStyledText, DarkDeletionSplitsAtSearchMatchesAndLightDoesNot)
{
    // The match 4 to 6 lies inside "really". In the light theme the struck word stays whole and
    // unmarked; in the dark one it splits and "al" is highlighted.
    StyledTextInput input{.segmentText = "I really like", .edits = {deletion(2, "really")}, .searchRanges = {{4, 6}}};
    EXPECT_EQ(describe(buildStyledText(input)), (QStringList{"I |base", "really|del", " like|base"}));
    input.darkTheme = true;
    EXPECT_EQ(describe(buildStyledText(input)), (QStringList{"I |base", "re|del", "al|del*", "ly|del", " like|base"}));
}

TEST(ParagraphStyledText, GapsAndMarkersKeepTheTextAndTheMapInStep)
{
    // The paragraph of the offset example: a deletion, an insertion, a music
    // run at "it" and an annotation after "like".
    StyledTextInput input{.segmentText = "I really truly like it",
                          .edits = {deletion(2, "really", 7), insertion(9, "truly", 7)},
                          .lockedBoundaries = {20},
                          .markers = {{19, 0}}};
    const StyledText styled = buildStyledText(input);
    const QString rendered = styled.renderedText(QChar('@'));
    EXPECT_EQ(rendered, QStringLiteral("I really  truly  like@       it"));
    EXPECT_EQ(styled.deletionRanges, (std::vector<TextRange>{{2, 8}}));
    EXPECT_EQ(styled.additionRanges, (std::vector<TextRange>{{9, 16}}));
    // One group, one space apart: one band.
    EXPECT_EQ(styled.editBandRanges, (std::vector<TextRange>{{2, 16}}));
    // Before "it", the rendered text gains 2 padding spaces, 1 marker character and 6 gap spaces,
    // so offset 20 becomes 29.
    EXPECT_EQ(styled.map.originalToRendered(20), 29);
    EXPECT_EQ(rendered.mid(29), QStringLiteral("it"));

    // A boundary at the very end, and a chip hiding a word over two pieces.
    StyledTextInput tail{.segmentText = "ab cd", .processingRange = TextRange{0, 1},
                         .lockedBoundaries = {5}, .markers = {{0, 4}}};
    const StyledText t = buildStyledText(tail);
    EXPECT_EQ(t.renderedText(QChar('@')), QStringLiteral("@d      "));
    EXPECT_EQ(describe(t), (QStringList{"#0", "d|base", "      |base~"}));
}

TEST(ParagraphStyledText, BandsMergeOnlyWithinOneGroupAndOneSpace)
{
    const std::vector<BandRecord> records{
        {1, {0, 4}}, {1, {5, 8}},           // one space apart: merged
        {1, {10, 12}},                      // two characters apart: kept
        {2, {12, 14}},                      // another group
        {std::nullopt, {14, 15}}, {std::nullopt, {15, 16}}, // no group never merges
    };
    // Touching is not enough to merge: {10, 12} and {12, 14} meet but differ in group, and the two
    // records without a group stay apart as well.
    EXPECT_EQ(coalesceEditBands(records),
              (std::vector<TextRange>{{0, 8}, {10, 12}, {12, 14}, {14, 15}, {15, 16}}));
}

TEST(ParagraphStyledText, HoveredAndActiveRangesAndTheCurrentMatch)
{
    StyledEdit corrected = insertion(4, "tree", 3);
    // Counted from the start of the inserted text, not of the segment: 1 to 3 of "tree" is "re".
    // In the rendered text the padding space takes 4 and "t" takes 5, hence 6 to 8 below.
    corrected.correctedRange = TextRange{1, 3};
    corrected.active = true;
    StyledEdit hovered = deletion(0, "one", 5);
    hovered.hovered = true;
    // The matches are not in text order. Index 1 means the second one given, "tree", and stays 1
    // in the result although that match comes first in the text.
    StyledTextInput input{.segmentText = "one tree x", .edits = {hovered, corrected}, .searchRanges = {{9, 10}, {4, 8}}};
    const StyledText styled = buildStyledText(input, 1);
    EXPECT_EQ(styled.hoveredDeletionRanges, (std::vector<TextRange>{{0, 3}}));
    EXPECT_EQ(styled.activeAdditionRanges, (std::vector<TextRange>{{6, 8}})); // only "re"
    EXPECT_TRUE(styled.activeDeletionRanges.empty());
    ASSERT_EQ(styled.searchRanges.size(), 2u);
    EXPECT_EQ(styled.currentSearchIndex, 1);
}
