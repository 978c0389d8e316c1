/*
 * Pairs the words of two transcripts so that a diff can tell kept, removed and added ones apart.
 * unitsOf flattens paragraphs into a sequence of borrowed pointers, so the segment lists must stay
 * alive and unchanged while a sequence is in use. align hands two sequences to an Aligner, which
 * trims equal ends, splits the middle at shared unit ids and aligns what lies between by text. The
 * steps write into one shared result from left to right, and that order keeps the recorded removal
 * positions sorted.
 */
#include "editor_ui/transcript/transcript_alignment.h"

#include <QHash>

#include <cstdint>

namespace corvane::ui::transcript_alignment {

namespace {

// A gap whose two sides multiply to more cells than this is shown as all
// removed then all added instead of being aligned word by word.
constexpr qint64 kMaxGapCells = 1 << 20;
// Below this many cells the gap compares texts directly; above it the texts
// are first turned into small numbers.
constexpr qint64 kInternCells = 4096;

// Same text, and the same unit unless one of them has none.
bool sameWord(const Unit &a, const Unit &b)
{
    // Two equal texts with ids 7 and 8 do not match here, though alignGap, which looks at texts
    // alone, may still pair them.
    return (!a.hasUnitId || !b.hasUnitId || a.unitId == b.unitId) && a.word->text == b.word->text;
}

class Aligner {
public:
    Aligner(const Sequence &a, const Sequence &b) : m_a(a), m_b(b)
    {
        // Each B position leaves run() either with a match or marked by add(), never with both.
        m_out.match.assign(b.size(), -1);
        m_out.added.assign(b.size(), 0);
    }

    Alignment run()
    {
        const int lenA = int(m_a.size());
        const int lenB = int(m_b.size());
        const int m = std::min(lenA, lenB);
        int p = 0;
        while (p < m && sameWord(m_a[p], m_b[p]))
            ++p;
        // Stopping at m - p keeps the suffix from claiming words the prefix already took. For A "a
        // a" and B "a a a", p is 2 and s stays 0, so only the third B word is added.
        int s = 0;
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
        // Differs from -1, which means not seen yet, so a third occurrence cannot make the id look
        // new again.
        constexpr int kTwice = -2;
        struct Seen {
            int a = -1;
            int b = -1;
        };
        // Both sides must be counted before the map is built, because its size is fixed at
        // construction.
        IdBounds bounds;
        for (int i = a0; i < a1; ++i) {
            if (m_a[i].hasUnitId)
                bounds.add(m_a[i].unitId);
        }
        for (int j = b0; j < b1; ++j) {
            if (m_b[j].hasUnitId)
                bounds.add(m_b[j].unitId);
        }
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
            // Never null, since the loop above entered each B id. The test below drops ids
            // repeated in B, and those absent from A (-1) or repeated there (-2).
            const Seen *s = seen.find(m_b[j].unitId);
            if (s->b != j || s->a < 0)
                continue;
            // Keeps anchors from crossing. With ids 1 2 3 in A and 3 1 2 in B, 3 is anchored first
            // at A position 2, so 1 and 2 are passed over and come out as removed and added.
            if (out.empty() || s->a > out.back().first)
                out.emplace_back(s->a, j);
        }
        return out;
    }

    void alignRange(int a0, int a1, int b0, int b1)
    {
        int a = a0;
        int b = b0;
        // The gap before an anchor is aligned before moving past it, which keeps removedAt sorted
        // for the binary search in removedBefore. An anchor matches by id alone, so a word whose
        // text was edited still counts as matched.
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

    void alignGap(int a0, int a1, int b0, int b1)
    {
        const int n = a1 - a0;
        const int k = b1 - b0;
        if (n == 0 && k == 0)
            return;
        // Multiplied as qint64 because two long sides could overflow int. A gap of 1024 by 1024
        // words is exactly at the limit and is still aligned; 1025 by 1024 is not.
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
            // The keys are views into the words' own strings, which outlive this local map, so no
            // text is copied.
            QHash<QStringView, int> codes;
            codes.reserve(n + k);
            const auto codeOf = [&codes](const QString &text) {
                const auto found = codes.constFind(QStringView(text));
                if (found != codes.cend())
                    return *found;
                // Taken before the insert, so distinct texts get 0, 1, 2 and so on.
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
        // Cell (i, j) holds the longest common subsequence length of A from i on and B from j on.
        // The extra row and column stay zero as the base case, and assign clears what the previous
        // gap left in the reused buffer.
        m_table.assign((size_t(n) + 1) * width, 0);
        const auto at = [&](int i, int j) -> std::int32_t & { return m_table[size_t(i) * width + size_t(j)]; };
        // Filled from the end so that the walk below can run forwards and record its findings in
        // reading order.
        for (int i = n - 1; i >= 0; --i) {
            for (int j = k - 1; j >= 0; --j)
                at(i, j) = equal(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }

        int i = 0;
        int j = 0;
        while (i < n && j < k) {
            if (equal(i, j)) {
                m_out.match[b0 + j] = a0 + i;
                ++i;
                ++j;
            } else if (at(i + 1, j) < at(i, j + 1)) {
                add(b0 + j);
                ++j;
            } else {
                // Ties come here, so a replaced word is recorded as removed before its replacement
                // is added: "x" against "y" removes x at b0, then adds y.
                remove(a0 + i, b0 + j);
                ++i;
            }
        }
        // At most one of these two loops runs. Leftover A words follow all B words of the gap,
        // hence b1.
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

} // namespace

Sequence unitsOf(const QList<TranscriptSegment> &segments, bool contentOnly, IdBounds *bounds)
{
    Sequence out;
    qsizetype total = 0;
    for (const TranscriptSegment &segment : segments)
        total += segment.words.size();
    out.reserve(size_t(total));
    int flat = 0;
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words) {
            // Silences widen the bounds too, even when contentOnly keeps them out of the sequence.
            if (bounds && word.unitId && word.stateIndex >= 0)
                bounds->add(*word.unitId);
            if (!contentOnly || !word.isSilence)
                out.push_back({&word, &segment, flat, word.unitId.has_value(), word.unitId.value_or(0)});
            // Counts skipped silences as well, so flat indexes the result of allWords for the same
            // segments. A word, a silence and a word give flats 0 and 2 under contentOnly.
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

Alignment align(const Sequence &a, const Sequence &b) { return Aligner(a, b).run(); }

} // namespace corvane::ui::transcript_alignment
