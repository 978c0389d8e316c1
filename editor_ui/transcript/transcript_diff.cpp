/*
 * Compares an edited transcript with its original and builds a display in which removed words
 * reappear as pending deletions and new words as pending insertions, with targets that tell how to
 * bring the original back. Both transcripts are flattened into word sequences, the aligner matches
 * these, and the builder walks the current paragraphs in step with the alignment. The same
 * alignment also finds the original units behind a selection of current words. Sequences and
 * groups point into the caller's paragraph lists, so those must stay alive and unmodified until
 * the result is built. Inputs without a difference come back as they are, with no targets.
 */
#include "editor_ui/transcript/transcript_diff.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>

namespace corvane::ui {

namespace {

// A gap whose two sides multiply to more cells than this is shown as all
// removed then all added instead of being aligned word by word.
constexpr qint64 kMaxGapCells = 1 << 20;
// Below this many cells the gap compares texts directly; above it the texts
// are first turned into small numbers.
constexpr qint64 kInternCells = 4096;

// One word of a compared sequence, with its paragraph's speaker and its
// position among all words (silences included) of its transcript.
struct Unit {
    const TranscriptWord *word;
    const TranscriptSegment *segment;
    // Differs from the position in the sequence once silences are left out: for word, silence,
    // word, the second word is at position 1 with flat 2. Slices of the original are cut by flat,
    // so units of silences in between come along.
    int flat;
    bool hasUnitId;
    UnitId unitId; // kept beside the word so the anchor scan reads one array
};

// The lowest and highest unit id among some words.
struct IdBounds {
    // Starts at the far end so that the first id added sets both limits. While count is 0 the
    // limits mean nothing, so readers check count first.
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

Sequence unitsOf(const QList<TranscriptSegment> &segments, bool contentOnly, IdBounds *bounds = nullptr)
{
    Sequence out;
    qsizetype total = 0;
    for (const TranscriptSegment &segment : segments)
        total += segment.words.size();
    out.reserve(size_t(total));
    int flat = 0;
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words) {
            // Counted before silences are filtered out, because the builder's map from unit id to
            // state index also holds silences. The condition must match the one used when that map
            // is filled, or an id could fall outside its slots.
            if (bounds && word.unitId && word.stateIndex >= 0)
                bounds->add(*word.unitId);
            if (!contentOnly || !word.isSilence)
                out.push_back({&word, &segment, flat, word.unitId.has_value(), word.unitId.value_or(0)});
            ++flat;
        }
    }
    return out;
}

std::vector<const TranscriptWord *> allWords(const QList<TranscriptSegment> &segments)
{
    std::vector<const TranscriptWord *> out;
    qsizetype total = 0;
    for (const TranscriptSegment &segment : segments)
        total += segment.words.size();
    out.reserve(size_t(total));
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words)
            out.push_back(&word);
    }
    return out;
}

bool sameWord(const Unit &a, const Unit &b)
{
    // Differing ids keep equal texts apart, but when either side lacks an id the text alone
    // decides.
    return (!a.hasUnitId || !b.hasUnitId || a.unitId == b.unitId) && a.word->text == b.word->text;
}

bool touchesPending(const TranscriptWord &w) { return w.isPendingInsert || w.isPendingDelete; }

// A map from unit id to a small value for at most `bounds.count` ids, which
// the diff's hot paths fill with every word of a long transcript. Ids that
// lie close together (the engine numbers its units one after another) index
// an array directly; scattered ids go to an open-addressing table.
template<typename V>
class UnitIdMap {
public:
    // Sizes the table once; it never grows. Only ids that were counted in the bounds may be
    // written later.
    explicit UnitIdMap(const IdBounds &bounds)
    {
        // A single unused slot lets find() end at once with no result for every id.
        if (bounds.count == 0) {
            m_slots.resize(1);
            return;
        }
        const UnitId span = bounds.hi - bounds.lo;
        // For 1000 ids from 100 to 1099 the span is 999, below 5024, so 1000 slots are indexed by
        // id - 100. The same 1000 ids spread over a span of 5024 or more go to the hashed table.
        if (span < bounds.count * 4 + 1024) {
            m_direct = true;
            m_lo = bounds.lo;
            m_slots.resize(size_t(span) + 1);
            return;
        }
        // A power of two lets a mask replace the modulo, and at least twice the id count keeps
        // half the slots free, so probing always meets an unused slot and stops. 1000 ids give
        // 2048 slots.
        size_t count = 16;
        while (count < bounds.count * 2)
            count <<= 1;
        m_slots.resize(count);
        m_mask = count - 1;
    }

    // Creates the entry with a default value when the id is new. In direct mode the id is not
    // range checked, so it must lie within the bounds given at construction.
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
            // Unlike writing, looking up accepts ids outside the bounds. The comparison with the
            // lowest id comes first so that the subtraction cannot wrap.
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
    // Folds the high bits into the low ones, since the mask keeps only low bits to pick a slot.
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
        // Relies on removedAt being sorted. With removedA {2, 3, 7} and removedAt {1, 1, 4},
        // position 1 yields {2, 3} and position 2 an empty span. The span points into removedA and
        // lives no longer than the alignment.
        const auto lo = std::lower_bound(removedAt.begin(), removedAt.end(), p);
        const auto hi = std::upper_bound(lo, removedAt.end(), p);
        return {removedA.data() + (lo - removedAt.begin()), size_t(hi - lo)};
    }
    bool anyRemoved() const { return !removedA.empty(); }
    bool anyAdded = false;
};

class Aligner {
public:
    Aligner(const Sequence &a, const Sequence &b) : m_a(a), m_b(b)
    {
        m_out.match.assign(b.size(), -1);
        m_out.added.assign(b.size(), 0);
    }

    // Strips the common start and end, then aligns only the middle. The result is moved out, so an
    // aligner can run once.
    Alignment run()
    {
        const int lenA = int(m_a.size());
        const int lenB = int(m_b.size());
        const int m = std::min(lenA, lenB);
        int p = 0;
        while (p < m && sameWord(m_a[p], m_b[p]))
            ++p;
        int s = 0;
        // Bounding by m - p keeps a word from being matched from both ends. For "a a" against "a a
        // a" the prefix takes both words of A, no suffix is left, and the third word of B becomes
        // an addition.
        while (s < m - p && sameWord(m_a[lenA - 1 - s], m_b[lenB - 1 - s]))
            ++s;
        for (int i = 0; i < p; ++i)
            m_out.match[i] = i;
        for (int j = 0; j < s; ++j)
            m_out.match[lenB - 1 - j] = lenA - 1 - j;
        alignRange(p, lenA - s, p, lenB - s);
        return std::move(m_out);
    }

private:
    // Pairs (a, b) of unit ids that occur once among the words of each
    // range, chosen greedily in B order while their A positions keep
    // increasing. A second occurrence on a side rules the id out for good.
    std::vector<std::pair<int, int>> anchors(int a0, int a1, int b0, int b1) const
    {
        std::vector<std::pair<int, int>> out;
        if (a0 == a1 || b0 == b1)
            return out;
        // Distinct from -1, so a third occurrence does not make the id look new again; negative,
        // so one test rejects both absent and repeated ids.
        constexpr int kTwice = -2;
        struct Seen {
            int a = -1;
            int b = -1;
        };
        IdBounds bounds;
        for (int i = a0; i < a1; ++i) {
            if (m_a[i].hasUnitId)
                bounds.add(m_a[i].unitId);
        }
        for (int j = b0; j < b1; ++j) {
            if (m_b[j].hasUnitId)
                bounds.add(m_b[j].unitId);
        }
        // Sized from both ranges, because ids of A and of B are written into it.
        UnitIdMap<Seen> seen(bounds);
        bool anyInA = false;
        for (int i = a0; i < a1; ++i) {
            if (m_a[i].hasUnitId) {
                Seen &s = seen[m_a[i].unitId];
                s.a = s.a == -1 ? i : kTwice;
                anyInA = true;
            }
        }
        if (!anyInA)
            return out;
        for (int j = b0; j < b1; ++j) {
            if (m_b[j].hasUnitId) {
                Seen &s = seen[m_b[j].unitId];
                s.b = s.b == -1 ? j : kTwice;
            }
        }
        for (int j = b0; j < b1; ++j) {
            if (!m_b[j].hasUnitId)
                continue;
            // Never null here, since the loop before entered every id of this B range.
            const Seen *s = seen.find(m_b[j].unitId);
            if (s->b != j || s->a < 0)
                continue;
            // Keeps the pairs from crossing. If the A positions come up as 5, 1, 6 in B order, 5
            // and 6 are kept and 1 is left for the gap alignment.
            if (out.empty() || s->a > out.back().first)
                out.emplace_back(s->a, j);
        }
        return out;
    }

    // Anchors split the range into gaps that are aligned on their own, left to right, which keeps
    // removedAt sorted. An anchor pairs by id alone: its two words count as matched even when
    // their texts differ.
    void alignRange(int a0, int a1, int b0, int b1)
    {
        int a = a0;
        int b = b0;
        for (const auto &[anchorA, anchorB] : anchors(a0, a1, b0, b1)) {
            alignGap(a, anchorA, b, anchorB);
            m_out.match[anchorB] = anchorA;
            a = anchorA + 1;
            b = anchorB + 1;
        }
        alignGap(a, a1, b, b1);
    }

    void remove(int a, int beforeB)
    {
        m_out.removedA.push_back(a);
        m_out.removedAt.push_back(beforeB);
    }

    void add(int b)
    {
        m_out.added[b] = 1;
        m_out.anyAdded = true;
    }

    // Aligns by longest common subsequence of the texts; unit ids play no part here. Every A
    // position in the gap ends up matched or removed, every B position matched or added.
    void alignGap(int a0, int a1, int b0, int b1)
    {
        const int n = a1 - a0;
        const int k = b1 - b0;
        if (n == 0 && k == 0)
            return;
        // A gap of 1024 by 1024 words is exactly at the limit and still aligned. The product is
        // taken in 64 bits because two int lengths can overflow an int. Recording the removals at
        // b0, ahead of the additions, lets the builder pair them as one replacement.
        if (n == 0 || k == 0 || qint64(n) * qint64(k) > kMaxGapCells) {
            for (int i = a0; i < a1; ++i)
                remove(i, b0);
            for (int j = b0; j < b1; ++j)
                add(j);
            return;
        }

        // Texts as numbers when the table is large enough for it to pay.
        std::vector<int> codeA;
        std::vector<int> codeB;
        const bool interned = qint64(n) * qint64(k) > kInternCells;
        if (interned) {
            // The keys are views of the words' own strings, so no text is copied. Equal texts get
            // equal codes on both sides because A and B share this table.
            QHash<QStringView, int> codes;
            codes.reserve(n + k);
            const auto codeOf = [&codes](const QString &text) {
                const auto found = codes.constFind(QStringView(text));
                if (found != codes.cend())
                    return *found;
                const int code = int(codes.size());
                codes.insert(QStringView(text), code);
                return code;
            };
            codeA.reserve(size_t(n));
            codeB.reserve(size_t(k));
            for (int i = 0; i < n; ++i)
                codeA.push_back(codeOf(m_a[a0 + i].word->text));
            for (int j = 0; j < k; ++j)
                codeB.push_back(codeOf(m_b[b0 + j].word->text));
        }
        const auto equal = [&](int i, int j) {
            return interned ? codeA[size_t(i)] == codeB[size_t(j)]
                            : m_a[a0 + i].word->text == m_b[b0 + j].word->text;
        };

        const size_t width = size_t(k) + 1;
        // The buffer is kept between gaps to save allocations. The extra zero row and column stand
        // for an exhausted side, so the recurrence needs no edge checks.
        m_table.assign((size_t(n) + 1) * width, 0);
        const auto at = [&](int i, int j) -> std::int32_t & { return m_table[size_t(i) * width + size_t(j)]; };
        // Filled from the end, so at(i, j) is the longest match of what remains from i and j on.
        // For "a b c" against "a c", at(0, 0) is 2.
        for (int i = n - 1; i >= 0; --i) {
            for (int j = k - 1; j >= 0; --j)
                at(i, j) = equal(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }

        int i = 0;
        int j = 0;
        // Follows the table forward: in the example "a" matches, "b" is removed before B position
        // 1, then "c" matches. On a tie the removal goes first, so replaced words stand before
        // their replacement and share its starting position.
        while (i < n && j < k) {
            if (equal(i, j)) {
                m_out.match[b0 + j] = a0 + i;
                ++i;
                ++j;
            } else if (at(i + 1, j) < at(i, j + 1)) {
                add(b0 + j);
                ++j;
            } else {
                remove(a0 + i, b0 + j);
                ++i;
            }
        }
        for (; i < n; ++i)
            remove(a0 + i, b1);
        for (; j < k; ++j)
            add(b0 + j);
    }

    const Sequence &m_a;
    const Sequence &m_b;
    Alignment m_out;
    std::vector<std::int32_t> m_table;
};

// The smallest and largest non-negative state index of B[from, to).
std::optional<std::pair<qint64, qint64>> stateSpan(const Sequence &b, int from, int to)
{
    // Stays empty when no word in the range has a state index; callers then have no current range
    // to replace and drop the entry.
    std::optional<std::pair<qint64, qint64>> span;
    for (int i = from; i < to; ++i) {
        const qint64 index = b[i].word->stateIndex;
        if (index < 0)
            continue;
        if (!span)
            span = std::pair{index, index};
        else
            span = std::pair{std::min(span->first, index), std::max(span->second, index)};
    }
    return span;
}

// Unit ids present on the words from flat position `first` to `last`, both included.
QList<UnitId> unitSlice(const std::vector<const TranscriptWord *> &words, int first, int last)
{
    QList<UnitId> out;
    for (int f = first; f <= last && f < int(words.size()); ++f) {
        if (words[f]->unitId)
            out.append(*words[f]->unitId);
    }
    return out;
}

struct Replacement {
    QList<UnitId> units;
    std::pair<qint64, qint64> span;
    // B position just past the added run. It is not widened along with the span, so it may end
    // earlier than the words the span covers.
    int end = 0;
};

struct Addition {
    std::pair<qint64, qint64> span;
    int end = 0;
};

// One display paragraph under construction. A paragraph's own group starts
// out as a view of that paragraph's words: while only its own words arrive
// unchanged and in order it only counts them, and the display reuses the
// paragraph as it is; anything else copies the words taken so far.
struct Group {
    std::optional<QString> speakerId;
    bool isImported = false;
    int startMs = 0;
    int endMs = 0;
    std::optional<QString> importFilename;
    bool isMusicLocked = false;
    const TranscriptSegment *source = nullptr; // still a view of this paragraph
    qsizetype taken = 0;                        // of its words, while a view
    QList<TranscriptWord> words;

    // Appends the next word of the source paragraph, unchanged.
    void takeOwn(const TranscriptWord &word)
    {
        // Compares addresses, not contents: only the very next word of the source paragraph counts
        // as unchanged. A copy of that word would end the view.
        if (source && taken < source->words.size() && &source->words[taken] == &word) {
            ++taken;
            return;
        }
        append(word);
    }

    void append(TranscriptWord word)
    {
        // First deviation from the source: the words counted so far are copied and the group stays
        // an owned list from then on.
        if (source) {
            words = source->words.mid(0, taken);
            source = nullptr;
        }
        words.append(std::move(word));
    }

    TranscriptSegment toSegment(int index) &&
    {
        // Keeps the paragraph's own text and times and changes only the index. A paragraph without
        // words also passes here, with 0 of 0 taken.
        if (source && taken == source->words.size()) {
            TranscriptSegment segment = *source;
            segment.index = index;
            return segment;
        }
        if (source)
            words = source->words.mid(0, taken);
        TranscriptSegment segment;
        segment.index = index;
        segment.startMs = startMs;
        segment.endMs = endMs;
        segment.text = TranscriptDiff::textOf(words);
        segment.speakerId = std::move(speakerId);
        segment.words = std::move(words);
        segment.isImported = isImported;
        segment.importFilename = std::move(importFilename);
        segment.isMusicLocked = isMusicLocked;
        return segment;
    }
};

class DiffBuilder {
public:
    DiffBuilder(const QList<TranscriptSegment> &current, const QList<TranscriptSegment> &original, const Sequence &a,
                const Sequence &b, const IdBounds &currentIds, const Alignment &alignment)
        : m_current(current), m_a(a), m_b(b), m_al(alignment), m_originalWords(allWords(original)),
          m_stateByUnit(currentIds)
    {
    }

    // Replacements come before additions, which skip runs already claimed, and both must be known
    // before the paragraphs are spliced.
    TranscriptDiffResult run()
    {
        findReplacements();
        findAdditions();
        return splice();
    }

private:
    void findReplacements()
    {
        const int lenB = int(m_b.size());
        const std::vector<int> &at = m_al.removedAt;
        // Visits each distinct removal position once by jumping past all entries with the same
        // value. Removals at {1, 1, 4} give two rounds, for 1 and for 4.
        for (size_t r = 0; r < at.size(); r = size_t(std::upper_bound(at.begin() + r, at.end(), at[r]) - at.begin())) {
            const int p = at[r];
            const std::span<const int> removed = m_al.removedBefore(p);
            int end = p;
            while (end < lenB && m_al.added[end])
                ++end;
            // Nothing was added where these words went missing, so this is a plain removal.
            if (end == p)
                continue;
            // One word that is already pending in the run rules out the replacement, as its own
            // edit marks it.
            bool pending = false;
            for (int i = p; i < end && !pending; ++i)
                pending = touchesPending(*m_b[i].word);
            if (pending)
                continue;

            int s = p;
            int e = end;
            // When all added words share one variant group, the range grows over neighbouring
            // words of that group, so a restore swaps the whole variant and not just the words
            // that differ.
            const std::optional<GroupId> variant = m_b[p].word->variantGroupId;
            bool shared = variant.has_value();
            for (int i = p + 1; i < end && shared; ++i)
                shared = m_b[i].word->variantGroupId == variant;
            if (shared) {
                while (s > 0 && m_b[s - 1].word->variantGroupId == variant)
                    --s;
                while (e < lenB && m_b[e].word->variantGroupId == variant)
                    ++e;
            }
            const auto span = stateSpan(m_b, s, e);
            if (!span)
                continue;

            // Unchanged words inside the widened range will be replaced too, so their originals
            // must return with the removed ones. If "y z" became "q z" and q and z share a
            // variant, the span covers q and z and the units are those of y and z.
            std::vector<int> originals(removed.begin(), removed.end());
            for (int i = s; i < e; ++i) {
                if (m_al.match[i] >= 0)
                    originals.push_back(m_al.match[i]);
            }
            const auto [lowest, highest] = std::minmax_element(originals.begin(), originals.end());
            QList<UnitId> units = unitSlice(m_originalWords, m_a[*lowest].flat, m_a[*highest].flat);
            // Without unit ids there is nothing to restore, so the removed and added words are
            // shown as separate changes.
            if (units.isEmpty())
                continue;
            m_replacements.emplace(p, Replacement{std::move(units), *span, end});
        }
    }

    void findAdditions()
    {
        const int lenB = int(m_b.size());
        const auto opensRun = [&](int i) { return m_al.added[i] && !touchesPending(*m_b[i].word); };
        int i = 0;
        while (i < lenB) {
            if (!opensRun(i)) {
                ++i;
                continue;
            }
            int j = i + 1;
            while (j < lenB && opensRun(j))
                ++j;
            // A run that starts where a replacement starts belongs to it. Other runs become
            // additions if at least one word has a state index.
            if (!m_replacements.contains(i)) {
                if (const auto span = stateSpan(m_b, i, j))
                    m_additions.emplace(i, Addition{*span, j});
            }
            i = j;
        }
    }

    GroupId newGroup() { return diffGroupId(m_drawn++); }

    void addTarget(GroupId id, TranscriptRestoreTarget target)
    {
        m_targets.emplace_back(id, std::move(target));
    }

    size_t openSegment(int paragraph)
    {
        const TranscriptSegment &segment = m_current[paragraph];
        Group group;
        group.speakerId = segment.speakerId;
        group.isImported = segment.isImported;
        group.startMs = segment.startMs;
        group.endMs = segment.endMs;
        group.importFilename = segment.importFilename;
        group.isMusicLocked = segment.isMusicLocked;
        group.source = &segment;
        m_groups.push_back(std::move(group));
        // Stores an index, not a pointer, because m_groups may reallocate as it grows.
        m_ownGroup[size_t(paragraph)] = m_groups.size() - 1;
        return m_groups.size() - 1;
    }

    // A paragraph has one group of its own, opened on first use. Its words return to it even if a
    // removed run of another speaker opened a group in between.
    size_t ownGroup(int paragraph)
    {
        const auto own = m_ownGroup[size_t(paragraph)];
        return own ? *own : openSegment(paragraph);
    }

    // Picks where a removed word is shown: the last group if the speaker fits, else the current
    // paragraph if its speaker fits, else a new group at this time. Imported groups never take
    // removed words.
    size_t groupFor(const std::optional<QString> &speakerId, int timeMs, std::optional<int> paragraph)
    {
        if (!m_groups.empty() && !m_groups.back().isImported && m_groups.back().speakerId == speakerId)
            return m_groups.size() - 1;
        if (paragraph) {
            const TranscriptSegment &segment = m_current[*paragraph];
            if (!segment.isImported && segment.speakerId == speakerId)
                return ownGroup(*paragraph);
        }
        Group group;
        group.speakerId = speakerId;
        group.startMs = timeMs;
        group.endMs = timeMs;
        m_groups.push_back(std::move(group));
        return m_groups.size() - 1;
    }

    // The current state index before which the original words of `removed`
    // go back: that of the first later original word still present, else the end.
    qint64 anchorFor(std::span<const int> removed)
    {
        if (removed.empty())
            return m_nextIndex;
        // With original units 10, 11, 12, 13 and current units 10 and 13 at state indexes 0 and 1,
        // removing 11 and 12 gives 1, the index of unit 13. Later words that are gone too, or have
        // no id, are passed over.
        for (size_t f = size_t(m_a[removed.back()].flat) + 1; f < m_originalWords.size(); ++f) {
            const auto &id = m_originalWords[f]->unitId;
            if (!id)
                continue;
            if (const qint64 *found = m_stateByUnit.find(*id))
                return *found;
        }
        return m_endIndex;
    }

    static TranscriptWord asRemoved(const TranscriptWord &original, GroupId id, int timeMs)
    {
        TranscriptWord::Changes changes;
        changes.groupId = [id] { return std::optional<GroupId>(id); };
        // A removed word is not part of the current state, so it gets no index there, and it takes
        // no time: start and end both fall on timeMs.
        changes.stateIndex = -1;
        changes.startMs = timeMs;
        changes.endMs = timeMs;
        changes.paragraphStart = false;
        changes.isPendingInsert = false;
        changes.isPendingDelete = true;
        changes.topic = [] { return std::optional<QString>(); };
        return original.copyWith(changes);
    }

    // Shows the original words of `removed` as pending deletions, one group
    // per run of one speaker; the id of the last run when it has units.
    std::optional<GroupId> placeRemoved(std::span<const int> removed, int timeMs, std::optional<int> paragraph,
                                        qint64 insertAt, const Replacement *replacement)
    {
        if (removed.empty())
            return std::nullopt;
        struct Run {
            GroupId id;
            QList<UnitId> units;
        };
        std::vector<Run> runs;
        const std::optional<QString> *runSpeaker = nullptr;
        for (const int a : removed) {
            const std::optional<QString> &speaker = m_a[a].segment->speakerId;
            // Compares the optional itself, so words without a speaker form a run of their own.
            if (!runSpeaker || *runSpeaker != speaker) {
                runs.push_back({newGroup(), {}});
                runSpeaker = &speaker;
            }
            const TranscriptWord &word = *m_a[a].word;
            const size_t group = groupFor(speaker, timeMs, paragraph);
            m_groups[group].append(asRemoved(word, runs.back().id, timeMs));
            if (word.unitId)
                runs.back().units.append(*word.unitId);
        }
        // Runs without units are shown but get no target. Only the last run, the one next to the
        // added words, takes over the replacement's units and range; earlier runs restore just
        // their own words.
        for (size_t r = 0; r < runs.size(); ++r) {
            if (runs[r].units.isEmpty())
                continue;
            TranscriptRestoreTarget target{runs[r].units, insertAt, std::nullopt};
            if (r + 1 == runs.size() && replacement) {
                target.units = replacement->units;
                target.replaceRange = replacement->span;
            }
            addTarget(runs[r].id, std::move(target));
        }
        if (runs.back().units.isEmpty())
            return std::nullopt;
        return runs.back().id;
    }

    // Tracks the index after the last word passed, which is where an addition's target points.
    // Words without an index leave it alone.
    void noteIndex(const TranscriptWord &word)
    {
        if (word.stateIndex >= 0)
            m_nextIndex = word.stateIndex + 1;
    }

    TranscriptDiffResult splice()
    {
        // Must finish before the walk below, because anchorFor looks up words that come later in
        // the transcript. If an id occurs twice, the later word's index stays.
        for (const TranscriptSegment &segment : m_current) {
            for (const TranscriptWord &word : segment.words) {
                if (word.stateIndex < 0)
                    continue;
                if (word.unitId)
                    m_stateByUnit[*word.unitId] = word.stateIndex;
                m_endIndex = std::max(m_endIndex, word.stateIndex + 1);
            }
        }
        m_ownGroup.assign(size_t(m_current.size()), std::nullopt);

        // Position in B. It advances only for words that are not silences, as B was built without
        // them; counting a silence would shift every later lookup.
        int i = 0;
        std::optional<GroupId> replacementId;
        int replacementEnd = -1;
        std::optional<GroupId> additionId;
        int additionEnd = -1;
        for (int paragraph = 0; paragraph < int(m_current.size()); ++paragraph) {
            const TranscriptSegment &segment = m_current[paragraph];
            for (const TranscriptWord &word : segment.words) {
                if (word.isSilence) {
                    m_groups[ownGroup(paragraph)].takeOwn(word);
                    noteIndex(word);
                    continue;
                }
                const auto replacement = m_replacements.find(i);
                const Replacement *rep = replacement == m_replacements.end() ? nullptr : &replacement->second;
                const std::span<const int> removed = m_al.removedBefore(i);
                // Removed words are placed before the current word and take its start time.
                const auto placed = placeRemoved(removed, word.startMs, paragraph, anchorFor(removed), rep);
                // The added words up to the run's end join the deletion's group, so one target
                // covers both sides of the replacement.
                if (rep && placed) {
                    replacementId = placed;
                    replacementEnd = rep->end;
                }
                const auto addition = m_additions.find(i);
                if (addition != m_additions.end()) {
                    additionId = newGroup();
                    additionEnd = addition->second.end;
                    // No units and a range: undoing an addition removes its words and puts nothing
                    // in their place.
                    addTarget(*additionId, {{}, m_nextIndex, addition->second.span});
                }
                const size_t own = ownGroup(paragraph);
                // Words with a pending edit keep their marks and group even when the alignment
                // calls them added.
                if (m_al.added[size_t(i)] && !touchesPending(word)) {
                    std::optional<GroupId> group = word.groupId;
                    if (i < replacementEnd)
                        group = replacementId;
                    else if (i < additionEnd)
                        group = additionId;
                    TranscriptWord::Changes changes;
                    changes.isPendingInsert = true;
                    changes.groupId = [group] { return group; };
                    m_groups[own].append(word.copyWith(changes));
                } else {
                    m_groups[own].takeOwn(word);
                }
                noteIndex(word);
                ++i;
            }
            // A paragraph without words never asked for its group, so it is opened here to keep
            // its place in the display.
            if (!m_ownGroup[size_t(paragraph)])
                openSegment(paragraph);
        }
        // Words removed after the last current word. No added run can follow them, hence no
        // replacement, and no paragraph is left to join beyond the last group.
        const std::span<const int> trailing = m_al.removedBefore(int(m_b.size()));
        const int endMs = m_current.isEmpty() ? 0 : m_current.back().endMs;
        placeRemoved(trailing, endMs, std::nullopt, anchorFor(trailing), nullptr);

        TranscriptDiffResult result;
        result.segments.reserve(qsizetype(m_groups.size()));
        // Groups can outnumber the current paragraphs, so segments are numbered anew. Each group
        // is moved from and unusable afterwards.
        for (size_t g = 0; g < m_groups.size(); ++g)
            result.segments.append(std::move(m_groups[g]).toSegment(int(g)));
        result.restoreTargets = std::move(m_targets);
        return result;
    }

    const QList<TranscriptSegment> &m_current;
    const Sequence &m_a;
    const Sequence &m_b;
    const Alignment &m_al;
    const std::vector<const TranscriptWord *> m_originalWords;

    std::unordered_map<int, Replacement> m_replacements;
    std::unordered_map<int, Addition> m_additions;
    std::vector<Group> m_groups;
    std::vector<std::optional<size_t>> m_ownGroup;
    std::vector<std::pair<GroupId, TranscriptRestoreTarget>> m_targets;
    UnitIdMap<qint64> m_stateByUnit; // unit id -> state index of the current words

    qint64 m_nextIndex = 0;
    qint64 m_endIndex = 0;
    int m_drawn = 0;
};

TranscriptDiffResult unchanged(const QList<TranscriptSegment> &current) { return {current, {}}; }

} // namespace

// The pointer leads into restoreTargets and holds only while this result is alive and unchanged.
// Null when the group has no target.
const TranscriptRestoreTarget *TranscriptDiffResult::restoreTarget(GroupId groupId) const
{
    for (const auto &[id, target] : restoreTargets) {
        if (id == groupId)
            return &target;
    }
    return nullptr;
}

TranscriptDiffResult TranscriptDiff::build(const QList<TranscriptSegment> &current,
                                           const QList<TranscriptSegment> &original)
{
    // Without an original every current word would count as added, so the transcript is shown
    // unmarked.
    if (original.isEmpty())
        return unchanged(current);
    const Sequence a = unitsOf(original, true);
    IdBounds currentIds;
    const Sequence b = unitsOf(current, true, &currentIds);
    if (a.empty() && b.empty())
        return unchanged(current);
    const Alignment alignment = Aligner(a, b).run();
    if (!alignment.anyRemoved() && !alignment.anyAdded)
        return unchanged(current);
    return DiffBuilder(current, original, a, b, currentIds, alignment).run();
}

// Returns nothing when there is no original, no selected word, or the selection cuts through a
// replaced run. An empty list means the selection holds only words with no original behind them.
std::optional<QList<UnitId>> TranscriptDiff::originalUnitsForSelection(const QList<TranscriptSegment> &current,
                                                                       const QList<TranscriptSegment> &original,
                                                                       qint64 first, qint64 last)
{
    if (original.isEmpty())
        return std::nullopt;
    // Silences are kept here, unlike in build(), so they are matched too and can be part of the
    // selection.
    const Sequence a = unitsOf(original, false);
    const Sequence b = unitsOf(current, false);
    const Alignment al = Aligner(a, b).run();

    std::vector<int> selected;
    for (int i = 0; i < int(b.size()); ++i) {
        const qint64 index = b[i].word->stateIndex;
        if (first <= index && index <= last)
            selected.push_back(i);
    }
    if (selected.empty())
        return std::nullopt;

    std::vector<int> collected;
    int runDoneUntil = -1; // added runs already looked at end before this B position
    for (const int i : selected) {
        if (!al.added[i]) {
            collected.push_back(al.match[i]);
            continue;
        }
        if (i < runDoneUntil)
            continue;
        // The selection may begin inside an added run, so the run's full extent is found in both
        // directions.
        int k = i;
        while (k > 0 && al.added[k - 1])
            --k;
        int j = i + 1;
        while (j < int(b.size()) && al.added[j])
            ++j;
        runDoneUntil = j;
        // Words replaced as a whole cannot be divided. If "b" became "x y", selecting only x gives
        // no answer, while selecting x and y gives the unit of b. A run with nothing removed
        // beside it may be cut freely.
        const bool inside = k >= selected.front() && j <= selected.back() + 1;
        for (int p = k; p <= j; ++p) {
            const std::span<const int> removed = al.removedBefore(p);
            if (removed.empty())
                continue;
            if (!inside)
                return std::nullopt;
            collected.insert(collected.end(), removed.begin(), removed.end());
        }
    }
    if (collected.empty())
        return QList<UnitId>();
    // The slice is continuous, so words deleted between two selected ones are included: with
    // original "a b c" and current "a c", selecting both returns the units of a, b and c.
    const auto [lowest, highest] = std::minmax_element(collected.begin(), collected.end());
    return unitSlice(allWords(original), a[*lowest].flat, a[*highest].flat);
}

QString TranscriptDiff::textOf(const QList<TranscriptWord> &words)
{
    QString text;
    qsizetype length = 0;
    for (const TranscriptWord &word : words)
        length += word.text.size() + 2;
    text.reserve(length);
    for (qsizetype i = 0; i < words.size(); ++i) {
        // The first word gets no separator, even if it starts a paragraph.
        if (i > 0)
            text += words[i].paragraphStart ? QStringLiteral("\n\n") : QStringLiteral(" ");
        text += words[i].text;
    }
    return text;
}

} // namespace corvane::ui
