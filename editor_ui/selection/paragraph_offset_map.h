#pragma once

#include "editor_ui/selection/text_range.h"

#include <optional>
#include <vector>

namespace corvane::ui {

// What the mapping needs of one pending edit: its range in the paragraph
// text and the lengths of its struck and inserted text.
struct MappedEdit {
    int start = 0;
    int end = 0;
    int deletedLength = 0;
    int insertedLength = 0;
    bool operator==(const MappedEdit &) const = default;
};

// An inline marker as the mapping sees it: where it stands in the paragraph
// text and how many characters it hides there.
struct MarkerSlot {
    int offset = 0;
    int replacedLength = 0;
    bool operator==(const MarkerSlot &) const = default;
};

// Converts between the three offset spaces of a selectable paragraph:
//  - original: offsets into the paragraph text as the viewer built it;
//  - base: that text with every pending edit replaced by what is drawn for it
//    (struck deleted text; an insertion padded by one space on each side);
//  - rendered: the base text with a six-space gap before each music-locked run
//    and one placeholder character per inline marker, which hides the
//    characters it replaces.
// Set the text length and the edits first, then the locked boundaries, then
// the markers: each table is computed from the ones before it.
class ParagraphOffsetMap {
public:
    static constexpr int gapLength = 6;

    void setTextLength(int length) { m_textLength = length; }
    // Keeps the edits ordered by start; edits with equal starts keep their order.
    void setEdits(std::vector<MappedEdit> edits);
    // Locked boundaries in original offsets. Their base offsets become the gap
    // positions (ascending); a boundary beyond the end of the base text gets
    // no gap and is left out.
    void setLockedBoundaries(const std::vector<int> &originalOffsets);
    void setMarkers(std::vector<MarkerSlot> markers);

    int textLength() const { return m_textLength; }
    int baseTextLength() const { return originalToBase(m_textLength); }
    const std::vector<MappedEdit> &edits() const { return m_edits; }
    const std::vector<int> &gapPositions() const { return m_gapPositions; }
    const std::vector<int> &markerInsertPositions() const { return m_markerPositions; }
    const std::vector<int> &markerDeltas() const { return m_markerDeltas; }
    const std::vector<int> &markerOriginalOffsets() const { return m_markerOffsets; }
    // The markers in the order of their offsets (the order of the tables).
    const std::vector<MarkerSlot> &markers() const { return m_markers; }
    bool isIdentity() const { return m_edits.empty() && m_gapPositions.empty() && m_markers.empty(); }

    // Shown length of an edit's struck text when the text before `coveredEnd`
    // is already drawn (overlapping edits lose their covered characters).
    static int shownDeletionLength(const MappedEdit &edit, int coveredEnd);
    static int paddedInsertionLength(const MappedEdit &edit)
    {
        return edit.insertedLength > 0 ? edit.insertedLength + 2 : 0;
    }

    // An offset at or inside an edit counts back from the end of the edit's
    // drawn text, so an insertion's start lands on its second inserted
    // character (the drawn text ends with a padding space).
    int originalToBase(int offset) const;
    // As above, but an offset inside an edit lands on the matching character
    // of the inserted text (after its leading space) or of the struck text.
    int originalToBaseForMarkers(int offset) const;
    int gapCharsBefore(int baseOffset, bool isExclusiveEnd) const;
    int markerCharsBefore(int offset, bool isExclusiveEnd) const;
    // A start lies after a gap or marker at its offset; an exclusive end
    // before it.
    int originalToRendered(int offset, bool isExclusiveEnd = false) const;

    struct MarkerHit {
        std::optional<int> markerOriginalOffset; // the offset hit a hiding marker
        std::optional<int> withoutMarkers;       // else the offset without marker characters
    };
    // None when the offset is the character of a marker that hides nothing.
    std::optional<MarkerHit> removeMarkerOffsets(int rendered) const;
    // None inside an edit's drawn text, inside a gap and on a marker that hides
    // nothing; a hiding marker's character gives the marker's offset.
    std::optional<int> renderedToOriginal(int rendered) const;

    // The edit (index into edits()) whose drawn text holds a rendered offset:
    // its struck text or its padded insertion. Gaps are discounted, so locked
    // runs before an edit do not shift the hit; a marker's character holds no
    // edit.
    std::optional<size_t> editAtRendered(int rendered) const;

    // Starts as starts, ends as exclusive ends; an empty range stays empty.
    std::vector<TextRange> rangesToRendered(const std::vector<TextRange> &ranges) const;
    // Boundaries are mapped as exclusive ends: each lands at the start of its gap.
    std::vector<int> boundariesToRendered(const std::vector<int> &originalOffsets) const;
    std::vector<TextRange> shiftRangesForGaps(std::vector<TextRange> baseRanges) const;
    std::vector<TextRange> shiftRangesForMarkers(std::vector<TextRange> ranges) const;
    // Rendered ranges of a word's characters: struck text is never part of
    // them; a word inside an insertion covers its characters after the
    // leading space.
    std::vector<TextRange> renderedRangesForWordRange(const std::optional<TextRange> &range) const;

private:
    int m_textLength = 0;
    std::vector<MappedEdit> m_edits;
    std::vector<int> m_gapPositions;
    std::vector<MarkerSlot> m_markers;
    std::vector<int> m_markerPositions;
    std::vector<int> m_markerDeltas;
    std::vector<int> m_markerOffsets;
};

} // namespace corvane::ui
