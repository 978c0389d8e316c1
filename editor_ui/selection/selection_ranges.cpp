/*
 * Merges, subtracts and tests half-open text ranges, and finds the block of text between blank
 * lines around a range. Merging sorts by start and then joins in one pass; subtraction normalizes
 * both lists first, so its result is sorted and free of overlaps.
 */
#include "editor_ui/selection/selection_ranges.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// Needs input sorted by start. Ranges that touch are joined too: {0,3}, {3,5} and {4,9} become
// {0,9}. The maximum keeps the longer end when a range lies inside the one before.
std::vector<TextRange> mergeSorted(const std::vector<TextRange> &sorted)
{
    std::vector<TextRange> out;
    for (const TextRange &r : sorted) {
        if (out.empty() || r.start > out.back().end)
            out.push_back(r);
        else
            out.back().end = std::max(out.back().end, r.end);
    }
    return out;
}

} // namespace

// Unlike normalizeRanges, this keeps an empty range such as {5,5} when it stands apart from the
// others.
std::vector<TextRange> mergeRanges(std::vector<TextRange> ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(), [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    return mergeSorted(ranges);
}

std::vector<TextRange> normalizeRanges(std::vector<TextRange> ranges)
{
    std::erase_if(ranges, [](const TextRange &r) { return r.start >= r.end; });
    std::sort(ranges.begin(), ranges.end(),
              [](const TextRange &a, const TextRange &b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    return mergeSorted(ranges);
}

std::vector<TextRange> subtractRanges(const std::vector<TextRange> &base, const std::vector<TextRange> &cut)
{
    const std::vector<TextRange> b = normalizeRanges(base);
    const std::vector<TextRange> c = normalizeRanges(cut);
    if (b.empty() || c.empty())
        return b;
    std::vector<TextRange> out;
    for (const TextRange &range : b) {
        std::vector<TextRange> pieces{range};
        for (const TextRange &k : c) {
            if (pieces.empty())
                break;
            std::vector<TextRange> next;
            for (const TextRange &p : pieces) {
                // A cut that only touches the piece leaves it whole.
                if (!(p.start < k.end && k.start < p.end)) {
                    next.push_back(p);
                    continue;
                }
                if (p.start < k.start)
                    next.push_back({p.start, k.start});
                if (k.end < p.end)
                    next.push_back({k.end, p.end});
            }
            pieces = std::move(next);
        }
        for (const TextRange &p : pieces)
            if (p.start < p.end)
                out.push_back(p);
    }
    return out;
}

bool overlapsAny(const std::vector<TextRange> &ranges, const TextRange &range)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const TextRange &r) { return r.start < range.end && range.start < r.end; });
}

TextRange textBlockContaining(const QString &text, const TextRange &range)
{
    int start = 0;
    if (range.start > 0) {
        // The last separator that begins before range.start.
        const int found = text.lastIndexOf(QStringLiteral("\n\n"), range.start - 1);
        if (found >= 0)
            start = found + 2;
    }
    // A separator that begins exactly at the range's end closes the block.
    const int after = text.indexOf(QStringLiteral("\n\n"), std::max(0, range.end));
    return {start, after >= 0 ? after : int(text.size())};
}

} // namespace corvane::ui
