/*
 * Checks the arithmetic on half-open character ranges, and the search for the block of text around
 * a range, in two tables. A block ends at a blank line or at an end of the text.
 */
#include "editor_ui/selection/selection_ranges.h"

#include <gtest/gtest.h>

using namespace corvane::ui;

namespace {

using Ranges = std::vector<TextRange>;

} // namespace

TEST(SelectionRanges, MergeNormalizeAndSubtract)
{
    struct Row {
        const char *what;
        Ranges result;
        Ranges expected;
    };
    // The calls run while the table is built, so the loop below just compares. Merging keeps an
    // empty range such as {3, 3} while normalizing drops it, and subtracting no cuts still
    // normalizes the base: {9, 9} goes, and {0, 5} with {5, 8} becomes {0, 8}.
    const Row rows[] = {
        {"merge joins touching ranges in start order", mergeRanges({{5, 8}, {0, 5}}), {{0, 8}}},
        {"merge keeps apart ranges with a gap", mergeRanges({{6, 8}, {0, 5}}), {{0, 5}, {6, 8}}},
        {"merge keeps an empty range", mergeRanges({{3, 3}}), {{3, 3}}},
        {"merge of nothing", mergeRanges({}), {}},
        {"merge of a contained range", mergeRanges({{0, 10}, {2, 4}}), {{0, 10}}},
        {"normalize drops empty ranges", normalizeRanges({{4, 4}, {2, 3}}), {{2, 3}}},
        {"normalize drops reversed ranges", normalizeRanges({{7, 2}, {0, 1}}), {{0, 1}}},
        {"subtract two touching cuts", subtractRanges({{0, 10}}, {{3, 5}, {5, 7}}), {{0, 3}, {7, 10}}},
        {"subtract a cut covering all", subtractRanges({{2, 4}}, {{0, 10}}), {}},
        {"subtract nothing normalises the base", subtractRanges({{5, 8}, {0, 5}, {9, 9}}, {}), {{0, 8}}},
        {"subtract from several ranges", subtractRanges({{0, 4}, {6, 10}}, {{2, 8}}), {{0, 2}, {8, 10}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.result, row.expected) << row.what;
}

TEST(SelectionRanges, TextBlockAroundARange)
{
    // "one two" takes 0 to 7, "three four" 9 to 19 and "five" 21 to 25; the line breaks between
    // them belong to no block.
    const QString text = QStringLiteral("one two\n\nthree four\n\nfive");
    struct Row {
        TextRange range;
        TextRange block;
    };
    const Row rows[] = {
        {{0, 3}, {0, 7}},    // first block
        {{4, 7}, {0, 7}},    // its last word
        {{9, 14}, {9, 19}},  // middle block
        {{15, 19}, {9, 19}}, // its last word
        {{21, 25}, {21, 25}}, // last block runs to the end
    };
    for (const Row &row : rows)
        EXPECT_EQ(textBlockContaining(text, row.range), row.block) << row.range.start;
    // Without a blank line the whole text is one block.
    EXPECT_EQ(textBlockContaining(QStringLiteral("a b"), {2, 3}), (TextRange{0, 3}));
}
