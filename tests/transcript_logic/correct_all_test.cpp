/*
 * Checks how a phrase is found throughout a transcript and how its replacements are made.
 * targetCores reduces the phrase to case-folded words without outer punctuation. scan looks for
 * runs of words with the same cores and keeps each run's first and last state index and the
 * punctuation around it. replacements turns those matches into texts, last match first.
 * Occurrences that may not be changed are counted by reason instead of matched.
 */
#include "transcript_builders.h"

#include "editor_ui/transcript/correct_all_match.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using namespace corvane::ui::testing;

namespace {

// Outer punctuation goes to the lead or trail and inner punctuation stays, so "(N.Y.)" splits into
// "(", "N.Y" and ".)". A single apostrophe at one end belongs to the word, as in 'tis, while a
// pair around a word is taken off as quotes.
TEST(CorrectAll, SplitAffixes)
{
    struct Row {
        QString word;
        CorrectAllSplit split; // core, lead, trail
    };
    const Row rows[] = {
        {"(Hello,", {"Hello", "(", ","}},
        {"'tis'", {"tis", "'", "'"}},
        {"'tis", {"'tis", "", ""}},
        {"don\u2019t", {"don\u2019t", "", ""}},
        {"runners\u2019", {"runners\u2019", "", ""}},
        {"\u2018quoted\u2019", {"quoted", "\u2018", "\u2019"}},
        {"\u2018a\u2019", {"a", "\u2018", "\u2019"}},
        {"\u2018\u2019", {"\u2019", "\u2018", ""}}, // a one-character core keeps its mark
        {"''", {"''", "", ""}},                       // too short to lose its apostrophes
        {"...", {"", "...", ""}},
        {"(N.Y.)", {"N.Y", "(", ".)"}},
        {"caf\u00e9!", {"caf\u00e9", "", "!"}},
        {"e\u0301.", {"e\u0301", "", "."}}, // a combining mark stays in the core
        {"", {"", "", ""}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.word.toStdString());
        EXPECT_EQ(CorrectAllMatcher::splitAffixes(row.word), row.split);
    }
}

TEST(CorrectAll, TargetCoresAreFoldedCoresWithoutEmptyOnes)
{
    // The "--" has nothing left once its punctuation is off, so it drops out of the targets.
    EXPECT_EQ(CorrectAllMatcher::targetCores("  (New  York). -- "), (QList<QString>{"new", "york"}));
    // The full lower case of U+0130 is an i followed by a combining dot; the fold has to give a
    // plain i.
    EXPECT_EQ(CorrectAllMatcher::targetCores("\u0130stanbul"), (QList<QString>{"istanbul"}));
    EXPECT_TRUE(CorrectAllMatcher::targetCores(" ?! ").isEmpty());
}

// The counts default to zero and are filled by position, so a row ending in 0, 1 expects no
// interrupted occurrence and one locked.
struct ScanRow {
    const char *name;
    QList<TranscriptSegment> segments;
    QList<CorrectAllMatch> matches;
    int interrupted = 0;
    int locked = 0;
    int music = 0;
};

// This and the next two helpers take their argument by value and return it changed, so they nest
// around the builders inside a table row.
TranscriptSegment lockedParagraph(TranscriptSegment s)
{
    s.isMusicLocked = true;
    return s;
}

TranscriptWord withMusic(TranscriptWord w)
{
    w.hasMusic = true;
    return w;
}

TranscriptWord deleted(TranscriptWord w)
{
    w.isPendingDelete = true;
    return w;
}

// Punctuation may stand only before the first and after the last word of a run; "new," then "york"
// is no occurrence and is not counted either. A pause or pending deletion between the words makes
// it interrupted. A skipped occurrence counts under one reason, locked before music. In new,
// pause, new, york, the word after the pause is not york, so nothing is counted, and the scan
// still finds 2 to 3.
TEST(CorrectAll, ScanFindsReplaceableOccurrencesAndCountsTheSkipped)
{
    const QList<QString> targets = CorrectAllMatcher::targetCores("new york");
    const ScanRow rows[] = {
        {"punctuation only around the run",
         {paragraph(0, {word("(New", 0), word("York).", 1), word("new", 2), word("york", 3)})},
         {{0, 1, "(", ")."}, {2, 3, "", ""}}},
        {"comma inside the run", {paragraph(0, {word("new,", 0), word("york", 1)})}, {}},
        {"lead on a later word", {paragraph(0, {word("new", 0), word("(york", 1)})}, {}},
        {"silence inside the run",
         {paragraph(0, {word("new", 0), silence(1), word("york", 2)})},
         {},
         1},
        {"pending deletion inside the run",
         {paragraph(0, {word("new", 0), deleted(word("old", 1)), word("york", 2)})},
         {},
         1},
        {"run across paragraphs", {paragraph(0, {word("New", 4)}), paragraph(1, {word("York", 5)})}, {{4, 5, "", ""}}},
        {"locked paragraph",
         {lockedParagraph(paragraph(0, {word("new", 0), word("york", 1)})), paragraph(1, {word("new", 2), word("york", 3)})},
         {{2, 3, "", ""}},
         0,
         1},
        {"music under a word", {paragraph(0, {word("new", 0), withMusic(word("york", 1))})}, {}, 0, 0, 1},
        {"locked wins over music",
         {lockedParagraph(paragraph(0, {withMusic(word("new", 0)), word("york", 1)}))},
         {},
         0,
         1},
        {"shown-only words are not candidates", {paragraph(0, {word("new", -1), word("york", -1)})}, {}},
        {"overlapping start after a skip",
         {paragraph(0, {word("new", 0), silence(1), word("new", 2), word("york", 3)})},
         {{2, 3, "", ""}},
         0},
        {"letter case folded", {paragraph(0, {word("NEW", 0), word("YoRk", 1)})}, {{0, 1, "", ""}}},
    };
    for (const ScanRow &row : rows) {
        SCOPED_TRACE(row.name);
        const CorrectAllScanResult result = CorrectAllMatcher::scan(targets, row.segments);
        EXPECT_EQ(result.matches, row.matches);
        EXPECT_EQ(result.skippedInterrupted, row.interrupted);
        EXPECT_EQ(result.skippedLocked, row.locked);
        EXPECT_EQ(result.skippedMusic, row.music);
    }
    // Without targets the result must be empty, although this paragraph holds two matches for "new
    // york".
    EXPECT_EQ(CorrectAllMatcher::scan({}, rows[0].segments), CorrectAllScanResult{});
}

TEST(CorrectAll, SingleWordTargetsAndTheCaseFold)
{
    // A word whose full lower case is longer still matches its folded target.
    const QList<TranscriptSegment> segments{
        paragraph(0, {word("\u0130STANBUL,", 0), word("istanbul", 1), word("Istanbul.", 2), word("istanbuls", 3)})};
    const CorrectAllScanResult result =
        CorrectAllMatcher::scan(CorrectAllMatcher::targetCores("\u0130stanbul"), segments);
    // A one-word target gives the same first and last index. "istanbuls" is left out because whole
    // cores are compared, not beginnings.
    EXPECT_EQ(result.matches,
              (QList<CorrectAllMatch>{{0, 0, "", ","}, {1, 1, "", ""}, {2, 2, "", "."}}));
}

// With the last match first, a caller working through the list can change the number of words at 9
// and 10 while the indices of the earlier matches still hold.
TEST(CorrectAll, ReplacementsRunLastFirstWithEachOccurrencesPunctuation)
{
    CorrectAllScanResult scan;
    scan.matches = {{0, 1, "(", ")."}, {5, 6, "", ","}, {9, 10, "", ""}};
    struct Row {
        QString replacement;
        QStringList texts; // last match first
    };
    // A replacement with a core and outer punctuation of its own is used alone. Otherwise the
    // match's lead and trail go around it, so NYC at the first match becomes "(NYC).".
    const Row rows[] = {
        {"NYC", {"NYC", "NYC,", "(NYC)."}},
        {"N.Y.", {"N.Y.", "N.Y.", "N.Y."}},   // its own trailing punctuation: used as typed
        {"\"NYC", {"\"NYC", "\"NYC", "\"NYC"}},
        {"...", {"...", "...,", "(...)."}},    // no core: takes on the punctuation
        {"New York City", {"New York City", "New York City,", "(New York City)."}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.replacement.toStdString());
        const QList<CorrectAllReplacement> out = CorrectAllMatcher::replacements(scan, row.replacement);
        ASSERT_EQ(out.size(), 3);
        EXPECT_EQ(out[0].stateIndices, (QList<qint64>{9, 10}));
        EXPECT_EQ(out[1].stateIndices, (QList<qint64>{5, 6}));
        EXPECT_EQ(out[2].stateIndices, (QList<qint64>{0, 1}));
        EXPECT_EQ((QStringList{out[0].text, out[1].text, out[2].text}), row.texts);
    }
    EXPECT_TRUE(CorrectAllMatcher::replacements({}, "x").isEmpty());
}

} // namespace
