/*
 * Carries offsets forward through edits, then gaps, then markers, and back in the reverse order.
 * The walks over the edits share one scheme: one counter holds how much original text has been
 * passed, another how much drawn text that produced. Gap and marker positions are stored as sorted
 * tables, which lets lookups bisect or stop early. The tables are computed when they are set, so a
 * change to the edits leaves them stale until the locked boundaries and then the markers are set
 * again.
 */
#include "editor_ui/selection/paragraph_offset_map.h"

#include <algorithm>

namespace corvane::ui {

void ParagraphOffsetMap::setEdits(std::vector<MappedEdit> edits)
{
    // The walks rely on ascending starts, since they stop at the first edit that begins after the
    // offset.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const MappedEdit &a, const MappedEdit &b) { return a.start < b.start; });
    m_edits = std::move(edits);
}

void ParagraphOffsetMap::setLockedBoundaries(const std::vector<int> &originalOffsets)
{
    m_gapPositions.clear();
    const int baseLength = baseTextLength();
    for (int offset : originalOffsets) {
        const int base = originalToBase(offset);
        if (base >= 0 && base <= baseLength)
            m_gapPositions.push_back(base);
    }
    std::sort(m_gapPositions.begin(), m_gapPositions.end());
}

void ParagraphOffsetMap::setMarkers(std::vector<MarkerSlot> markers)
{
    std::stable_sort(markers.begin(), markers.end(),
                     [](const MarkerSlot &a, const MarkerSlot &b) { return a.offset < b.offset; });
    m_markers = std::move(markers);
    m_markerPositions.clear();
    m_markerDeltas.clear();
    m_markerOffsets.clear();
    for (const MarkerSlot &marker : m_markers) {
        const int base = originalToBaseForMarkers(marker.offset);
        // A marker at the same offset as a gap stands after it. Stored positions include gap
        // characters but not the characters other markers add or remove.
        m_markerPositions.push_back(base + gapCharsBefore(base, false));
        // The delta is the change in length: a marker that hides nothing adds 1, one that hides
        // five characters gives -4.
        m_markerDeltas.push_back(1 - std::max(0, marker.replacedLength));
        m_markerOffsets.push_back(marker.offset);
    }
}

int ParagraphOffsetMap::shownDeletionLength(const MappedEdit &edit, int coveredEnd)
{
    // For a deletion of 6 starting at 4 with text covered up to 7, three characters are already
    // drawn and 3 remain.
    const int alreadyShown = std::max(0, coveredEnd - edit.start);
    return std::max(0, edit.deletedLength - alreadyShown);
}

int ParagraphOffsetMap::originalToBase(int offset) const
{
    if (m_edits.empty())
        return offset;
    int prevEnd = 0;
    int pos = 0;
    for (const MappedEdit &edit : m_edits) {
        // An edit that ends within the text already passed draws nothing. The other walks skip the
        // same edits, which keeps both directions in step.
        if (edit.end <= prevEnd)
            continue;
        const int s = std::max(edit.start, prevEnd);
        if (offset < s)
            break;
        // Take an edit 5..9 with 3 struck and 4 inserted characters: it draws 3 + 6 after the 5
        // plain ones, so pos becomes 14. Offset 9 maps to 14 and offset 5 to 14 - 4 = 10.
        pos += (s - prevEnd) + shownDeletionLength(edit, prevEnd) + paddedInsertionLength(edit);
        prevEnd = edit.end;
    }
    return pos + (offset - prevEnd);
}

int ParagraphOffsetMap::originalToBaseForMarkers(int offset) const
{
    if (m_edits.empty())
        return offset;
    int prevEnd = 0;
    int pos = 0;
    for (const MappedEdit &edit : m_edits) {
        if (edit.end <= prevEnd)
            continue;
        const int s = std::max(edit.start, prevEnd);
        if (offset < s)
            break;
        const int shown = shownDeletionLength(edit, prevEnd);
        const int drawnStart = pos + (s - prevEnd);
        if (offset < edit.end) {
            // With the same edit 5..9, offset 5 gives 5 + 3 + 0 + 1 = 9, the first inserted
            // character, where originalToBase gives 10.
            if (edit.insertedLength > 0)
                return drawnStart + shown + std::clamp(offset - edit.start, 0, edit.insertedLength) + 1;
            return drawnStart + std::clamp(offset - s, 0, shown);
        }
        pos = drawnStart + shown + paddedInsertionLength(edit);
        prevEnd = edit.end;
    }
    return pos + (offset - prevEnd);
}

int ParagraphOffsetMap::gapCharsBefore(int baseOffset, bool isExclusiveEnd) const
{
    // For a gap at 10, a start at 10 is moved past its six characters, while an exclusive end at
    // 10 does not count it.
    const auto bound = isExclusiveEnd ? std::lower_bound(m_gapPositions.begin(), m_gapPositions.end(), baseOffset)
                                      : std::upper_bound(m_gapPositions.begin(), m_gapPositions.end(), baseOffset);
    return gapLength * int(bound - m_gapPositions.begin());
}

// Takes an offset that already includes gap characters, because the marker positions do too.
int ParagraphOffsetMap::markerCharsBefore(int offset, bool isExclusiveEnd) const
{
    int sum = 0;
    for (size_t i = 0; i < m_markerPositions.size(); ++i) {
        const int position = m_markerPositions[i];
        if (isExclusiveEnd ? position >= offset : position > offset)
            break;
        // An offset inside the characters a marker hides stands on the marker:
        // a start at its character, an end right after it. Adding the whole
        // delta there would move it back into the text before the marker.
        const int hidden = 1 - m_markerDeltas[i];
        // For a marker at 10 hiding five characters, a start at 12 adds -2 and lands on 10, and an
        // end at 12 adds -1 and lands on 11. The extra 1 for ends also takes in an end at 15,
        // which lands on 11 as well.
        if (hidden > 0 && offset - position < hidden + (isExclusiveEnd ? 1 : 0)) {
            sum += position - offset + (isExclusiveEnd ? 1 : 0);
            continue;
        }
        sum += m_markerDeltas[i];
    }
    return sum;
}

int ParagraphOffsetMap::originalToRendered(int offset, bool isExclusiveEnd) const
{
    const int base = originalToBase(offset);
    const int gaps = gapCharsBefore(base, isExclusiveEnd);
    return base + gaps + markerCharsBefore(base + gaps, isExclusiveEnd);
}

std::optional<ParagraphOffsetMap::MarkerHit> ParagraphOffsetMap::removeMarkerOffsets(int rendered) const
{
    int passed = 0;
    for (size_t i = 0; i < m_markerPositions.size(); ++i) {
        // Stored positions ignore the other markers, so the deltas passed so far give this
        // marker's rendered position.
        const int own = m_markerPositions[i] + passed;
        if (rendered < own)
            break;
        if (rendered == own) {
            if (m_markerDeltas[i] == 1)
                return std::nullopt;
            return MarkerHit{m_markerOffsets[i], std::nullopt};
        }
        passed += m_markerDeltas[i];
    }
    // Past a marker at 10 with delta -4, rendered 11 becomes 15, the first character after the
    // hidden ones.
    return MarkerHit{std::nullopt, rendered - passed};
}

std::optional<int> ParagraphOffsetMap::renderedToOriginal(int rendered) const
{
    const std::optional<MarkerHit> hit = removeMarkerOffsets(rendered);
    if (!hit)
        return std::nullopt;
    if (hit->markerOriginalOffset)
        return hit->markerOriginalOffset;
    const int q = *hit->withoutMarkers;

    int gapsPassed = 0;
    for (size_t k = 0; k < m_gapPositions.size(); ++k) {
        // Gap positions are base offsets, so each gap is pushed right by the k gaps before it.
        const int gapStart = m_gapPositions[k] + gapLength * int(k);
        if (q < gapStart)
            break;
        if (q < gapStart + gapLength)
            return std::nullopt;
        ++gapsPassed;
    }
    const int base = q - gapLength * gapsPassed;

    int prevEnd = 0;
    int pos = 0;
    for (const MappedEdit &edit : m_edits) {
        if (edit.end <= prevEnd)
            continue;
        const int s = std::max(edit.start, prevEnd);
        // Computed before pos moves on, this is the answer if the offset lies in the plain text
        // ahead of the edit.
        const int candidate = prevEnd + (base - pos);
        pos += s - prevEnd;
        if (base < pos)
            return candidate;
        const int drawn = shownDeletionLength(edit, prevEnd) + paddedInsertionLength(edit);
        // Struck and inserted characters both give none here; editAtRendered is the lookup that
        // resolves them.
        if (base < pos + drawn)
            return std::nullopt;
        pos += drawn;
        prevEnd = edit.end;
    }
    return prevEnd + (base - pos);
}

// Undoes markers and gaps as renderedToOriginal does, then walks the drawn text, with b as the
// original text passed and s as the drawn position. An edit 5..9 with 3 struck and 4 inserted
// characters owns 5..8 and 8..14, and both parts return the same index.
std::optional<size_t> ParagraphOffsetMap::editAtRendered(int rendered) const
{
    const std::optional<MarkerHit> hit = removeMarkerOffsets(rendered);
    if (!hit || hit->markerOriginalOffset)
        return std::nullopt;
    int o = *hit->withoutMarkers;
    for (size_t k = 0; k < m_gapPositions.size(); ++k) {
        const int gapStart = m_gapPositions[k] + gapLength * int(k);
        if (o < gapStart)
            break;
        if (o < gapStart + gapLength)
            return std::nullopt;
        o -= gapLength;
    }
    int b = 0;
    int s = 0;
    for (size_t i = 0; i < m_edits.size(); ++i) {
        const MappedEdit &edit = m_edits[i];
        if (edit.end <= b)
            continue;
        s += std::max(0, edit.start - b);
        const int struck = shownDeletionLength(edit, b);
        if (struck > 0 && s <= o && o < s + struck)
            return i;
        s += struck;
        b = edit.end;
        const int padded = paddedInsertionLength(edit);
        if (padded > 0 && s <= o && o < s + padded)
            return i;
        s += padded;
    }
    return std::nullopt;
}

std::vector<TextRange> ParagraphOffsetMap::rangesToRendered(const std::vector<TextRange> &ranges) const
{
    if (isIdentity())
        return ranges;
    std::vector<TextRange> out;
    out.reserve(ranges.size());
    for (const TextRange &range : ranges) {
        const int start = originalToRendered(range.start, false);
        // Mapping both ends of an empty range at a gap would put the end before the start: with a
        // gap at 10, the start becomes 16 and the end 10.
        out.push_back({start, range.end <= range.start ? start : originalToRendered(range.end, true)});
    }
    return out;
}

std::vector<int> ParagraphOffsetMap::boundariesToRendered(const std::vector<int> &originalOffsets) const
{
    std::vector<int> out;
    out.reserve(originalOffsets.size());
    for (int offset : originalOffsets)
        out.push_back(originalToRendered(offset, true));
    return out;
}

std::vector<TextRange> ParagraphOffsetMap::shiftRangesForGaps(std::vector<TextRange> baseRanges) const
{
    if (baseRanges.empty() || m_gapPositions.empty())
        return baseRanges;
    for (TextRange &range : baseRanges) {
        const int startShift = gapCharsBefore(range.start, false);
        range.end += gapCharsBefore(range.end, true);
        range.start += startShift;
    }
    return baseRanges;
}

std::vector<TextRange> ParagraphOffsetMap::shiftRangesForMarkers(std::vector<TextRange> ranges) const
{
    if (ranges.empty() || m_markerPositions.empty())
        return ranges;
    // Expects ranges already shifted for gaps, because marker positions count gap characters.
    for (TextRange &range : ranges) {
        const int startShift = markerCharsBefore(range.start, false);
        range.end += markerCharsBefore(range.end, true);
        range.start += startShift;
    }
    return ranges;
}

// Walks the edits with a as the original text passed and sum as the drawn text before it, and
// collects the word's pieces in base offsets. A word crossed by an edit can yield several pieces,
// in ascending order.
std::vector<TextRange> ParagraphOffsetMap::renderedRangesForWordRange(const std::optional<TextRange> &range) const
{
    if (!range)
        return {};
    if (m_edits.empty())
        return {{originalToRendered(range->start, false), originalToRendered(range->end, true)}};

    const TextRange word = *range;
    std::vector<TextRange> pieces;
    auto addPiece = [&pieces](int from, int to) {
        if (from < to)
            pieces.push_back({from, to});
    };
    int a = 0;
    int sum = 0;
    for (const MappedEdit &edit : m_edits) {
        if (edit.end <= a)
            continue;
        const int s = std::max(edit.start, a);
        const int diff = s - a;
        if (word.start < s && word.end > a)
            addPiece(sum + std::clamp(word.start - a, 0, diff), sum + std::clamp(word.end - a, 0, diff));
        // Struck text moves sum forward without adding a piece, which is what keeps it out of the
        // result.
        sum += diff + shownDeletionLength(edit, a);
        a = edit.end;
        const int length = edit.insertedLength;
        if (length > 0) {
            if (word.start < edit.end && word.end > edit.start) {
                const int f = std::clamp(word.start - edit.start, 0, length);
                const int g = std::clamp(word.end - edit.start, 0, length);
                // With an edit 5..9, 3 struck and 4 inserted characters, sum is 8 here, and the
                // word 6..8 gives 10..12. If the word overlaps the edit only beyond the inserted
                // length, f equals g and the whole padded insertion is taken instead.
                if (f < g)
                    addPiece(sum + 1 + f, sum + 1 + g);
                else
                    addPiece(sum, sum + length + 2);
            }
            sum += length + 2;
        }
    }
    // Text after the last edit; clamping to the text length cuts off a word range that runs past
    // the end.
    if (a < m_textLength && a < word.end) {
        const int rest = m_textLength - a;
        addPiece(sum + std::clamp(word.start - a, 0, rest), sum + std::clamp(word.end - a, 0, rest));
    }
    // Gaps must come first, as the marker shift looks up positions that include them.
    return shiftRangesForMarkers(shiftRangesForGaps(std::move(pieces)));
}

} // namespace corvane::ui
