#pragma once

#include "editor_ui/selection/text_range.h"

#include <QString>

#include <vector>

namespace corvane::ui {

// Arithmetic on lists of character ranges (start included, end excluded).
// None of them changes its input.

// Sorted by start; ranges that overlap or touch are joined. Empty ranges stay.
std::vector<TextRange> mergeRanges(std::vector<TextRange> ranges);
// Empty ranges dropped, sorted by start then end, then merged.
std::vector<TextRange> normalizeRanges(std::vector<TextRange> ranges);
// The parts of `base` that no range of `cut` covers.
std::vector<TextRange> subtractRanges(const std::vector<TextRange> &base, const std::vector<TextRange> &cut);
// Whether some range of `ranges` overlaps `range`.
bool overlapsAny(const std::vector<TextRange> &ranges, const TextRange &range);
// The user paragraph around `range`: the text between the blank lines ("\n\n")
// before and after it.
TextRange textBlockContaining(const QString &text, const TextRange &range);

} // namespace corvane::ui
