#pragma once

namespace corvane::ui {

// A range of characters (UTF-16 code units) in a paragraph's text: start
// included, end excluded.
struct TextRange {
    int start = 0;
    int end = 0;
    bool isCollapsed() const { return start == end; }
    bool operator==(const TextRange &) const = default;
};

} // namespace corvane::ui
