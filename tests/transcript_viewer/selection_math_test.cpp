// Selections to state ranges, the music-boundary rule and the Correct All
// skip message, over paragraphs built in memory.

#include "editor_ui/transcript/correct_all_match.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"

#include <gtest/gtest.h>

using namespace corvane::ui;

namespace {

// Words "w0 w1 ..." with state indices `base + i`; `music` and `pending`
// list word positions.
TranscriptSegment words(int index, int count, qint64 base, QList<int> music = {}, QList<int> pending = {})
{
    TranscriptSegment s;
    s.index = index;
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        TranscriptWord w;
        w.text = QStringLiteral("w%1").arg(i);
        w.stateIndex = base + i;
        w.hasMusic = music.contains(i);
        w.isPendingDelete = pending.contains(i);
        s.words << w;
        texts << w.text;
    }
    s.text = texts.join(' ');
    return s;
}

// Characters of words first..last of a paragraph of "wN" words (2 chars + space).
TextRange span(int first, int last, int cutStart = 0, int cutEnd = 0)
{
    return {first * 3 + cutStart, last * 3 + 2 - cutEnd};
}

} // namespace

TEST(TranscriptSelectionMath, StateRangesAndTheMusicBoundary)
{
    // p0: w2..w4 under music, w3 pending deletion; p1: w0..w1 under music, a
    // run of its own (p0's w5 ends the first); p2: a word without a state index.
    QList<TranscriptSegment> segments{words(0, 6, 0, {2, 3, 4}, {3}), words(1, 4, 10, {0, 1}), words(2, 2, 20)};
    segments[2].words[0].stateIndex = -1;
    struct Row {
        const char *name;
        SelectionMap selection;
        std::optional<StateRange> range;
        bool violates;
    };
    const Row rows[] = {
        {"one word", {{0, {span(1, 1)}}}, StateRange{1, 1}, false},
        {"the whole run, its pending word included", {{0, {span(2, 4)}}}, StateRange{2, 4}, false},
        {"the run without its pending word (two ranges)", {{0, {span(2, 2), span(4, 4)}}}, StateRange{2, 4}, false},
        {"part of the run", {{0, {span(1, 2)}}}, StateRange{1, 2}, true},
        {"a word cut in half: in the state range, not selected for the gate", {{0, {span(2, 4, 0, 1)}}},
         StateRange{2, 4}, true},
        {"a second run in another paragraph, half of it", {{1, {span(0, 0)}}}, StateRange{10, 10}, true},
        {"both runs whole across paragraphs", {{0, {span(2, 5)}}, {1, {span(0, 3)}}}, StateRange{2, 13}, false},
        {"only a word without a state index", {{2, {span(0, 0)}}}, std::nullopt, false},
        {"a paragraph that does not exist", {{7, {span(0, 0)}}}, std::nullopt, false},
        {"nothing", {}, std::nullopt, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TranscriptSelectionMath::stateRangeForSelections(segments, row.selection), row.range) << row.name;
        EXPECT_EQ(TranscriptSelectionMath::violatesMusicBoundary(segments, row.selection), row.violates) << row.name;
    }
    // Runs: the pending word neither splits nor ends one.
    const auto runs = TranscriptSelectionMath::musicGroups(segments);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[1].size(), 2u);
    // One paragraph and one range: first and last in word order.
    EXPECT_EQ(TranscriptSelectionMath::stateRangeForSegmentRange(segments, 1, span(1, 2)), (StateRange{11, 12}));
    EXPECT_EQ(TranscriptSelectionMath::stateRangeForSegmentRange(segments, 3, span(0, 0)), std::nullopt);
}

TEST(TranscriptSelectionMath, SkippedMessageAndEngineFailureKinds)
{
    struct Row {
        int music, locked, interrupted;
        const char *expected;
    };
    const Row rows[] = {
        {0, 1, 0, "1 occurrence could not be corrected because they sit in a music-locked section"},
        {2, 0, 1,
         "3 occurrences could not be corrected because their music has not been separated, and a pause or music "
         "sits inside the words"},
        {1, 1, 1,
         "3 occurrences could not be corrected because their music has not been separated, and they sit in a "
         "music-locked section, and a pause or music sits inside the words"},
    };
    for (const Row &row : rows) {
        CorrectAllScanResult scan;
        scan.skippedMusic = row.music;
        scan.skippedLocked = row.locked;
        scan.skippedInterrupted = row.interrupted;
        EXPECT_EQ(TranscriptSelectionMath::skippedMessage(scan), QString::fromUtf8(row.expected));
    }
    EXPECT_TRUE(TranscriptSelectionMath::isOfflineEngineError("EnginePanic(TTS_OFFLINE: no network)"));
    EXPECT_FALSE(TranscriptSelectionMath::isOfflineEngineError("TTS_CANCELLED: stop"));
    EXPECT_TRUE(TranscriptSelectionMath::isCancelledEngineError("TTS_CANCELLED: stop"));
}
