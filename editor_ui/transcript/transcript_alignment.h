#pragma once

// The word alignment behind the transcript diff: the compared word
// sequences, and which words of the current transcript match, replace or add
// to which words of the original. Used only by transcript_diff.cpp.

#include "editor_ui/transcript/transcript_models.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace corvane::ui::transcript_alignment {

// One word of a compared sequence, with its paragraph's speaker and its
// position among all words (silences included) of its transcript.
struct Unit {
    const TranscriptWord *word;
    const TranscriptSegment *segment;
    int flat;
    bool hasUnitId;
    UnitId unitId; // kept beside the word so the anchor scan reads one array
};

// The lowest and highest unit id among some words.
struct IdBounds {
    UnitId lo = std::numeric_limits<UnitId>::max();
    UnitId hi = 0;
    size_t count = 0; // words with a unit id
    void add(UnitId id)
    {
        lo = std::min(lo, id);
        hi = std::max(hi, id);
        ++count;
    }
};

using Sequence = std::vector<Unit>;

// The words of `segments` in reading order, silences left out when
// `contentOnly`; `bounds` (if given) collects the unit ids of the words with
// a state index.
Sequence unitsOf(const QList<TranscriptSegment> &segments, bool contentOnly, IdBounds *bounds = nullptr);

// Every word of `segments`, silences included, by flat position.
std::vector<const TranscriptWord *> allWords(const QList<TranscriptSegment> &segments);

// A map from unit id to a small value for at most `bounds.count` ids, which
// the diff's hot paths fill with every word of a long transcript. Ids that
// lie close together (the engine numbers its units one after another) index
// an array directly; scattered ids go to an open-addressing table.
template<typename V>
class UnitIdMap {
public:
    explicit UnitIdMap(const IdBounds &bounds)
    {
        if (bounds.count == 0) {
            m_slots.resize(1);
            return;
        }
        const UnitId span = bounds.hi - bounds.lo;
        if (span < bounds.count * 4 + 1024) {
            m_direct = true;
            m_lo = bounds.lo;
            m_slots.resize(size_t(span) + 1);
            return;
        }
        size_t count = 16;
        while (count < bounds.count * 2)
            count <<= 1;
        m_slots.resize(count);
        m_mask = count - 1;
    }

    V &operator[](UnitId id)
    {
        if (m_direct) {
            Slot &slot = m_slots[size_t(id - m_lo)];
            slot.used = true;
            return slot.value;
        }
        for (size_t i = hash(id) & m_mask;; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (!slot.used) {
                slot.used = true;
                slot.key = id;
                return slot.value;
            }
            if (slot.key == id)
                return slot.value;
        }
    }

    const V *find(UnitId id) const
    {
        if (m_direct) {
            if (id < m_lo || id - m_lo >= m_slots.size())
                return nullptr;
            const Slot &slot = m_slots[size_t(id - m_lo)];
            return slot.used ? &slot.value : nullptr;
        }
        for (size_t i = hash(id) & m_mask;; i = (i + 1) & m_mask) {
            const Slot &slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.key == id)
                return &slot.value;
        }
    }

private:
    static size_t hash(UnitId id)
    {
        id ^= id >> 33;
        id *= 0xff51afd7ed558ccdULL;
        id ^= id >> 33;
        return size_t(id);
    }

    struct Slot {
        UnitId key = 0;
        V value{};
        bool used = false;
    };
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    bool m_direct = false;
    UnitId m_lo = 0;
};

// What the alignment of A (original) and B (current) found.
struct Alignment {
    std::vector<int> match; // B position -> A position, -1 when added
    std::vector<char> added; // B position has no counterpart in A
    // Removed A positions in the order recorded, each with the B position it
    // was removed before (|B| for after the last word). Gaps are aligned left
    // to right, so those B positions never decrease.
    std::vector<int> removedA;
    std::vector<int> removedAt;

    // A positions removed just before B position p, in A order.
    std::span<const int> removedBefore(int p) const
    {
        const auto lo = std::lower_bound(removedAt.begin(), removedAt.end(), p);
        const auto hi = std::upper_bound(lo, removedAt.end(), p);
        return {removedA.data() + (lo - removedAt.begin()), size_t(hi - lo)};
    }
    bool anyRemoved() const { return !removedA.empty(); }
    bool anyAdded = false;
};

// Aligns A (original) with B (current): the common prefix and suffix, then
// anchors on unit ids unique on both sides, then the longest common
// subsequence of each gap between anchors up to its cell limit.
Alignment align(const Sequence &a, const Sequence &b);

} // namespace corvane::ui::transcript_alignment
