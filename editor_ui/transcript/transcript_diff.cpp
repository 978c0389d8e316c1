#include "editor_ui/transcript/transcript_diff.h"

#include "editor_ui/transcript/transcript_alignment.h"

#include <algorithm>
#include <span>
#include <unordered_map>

namespace corvane::ui {

namespace {

using transcript_alignment::align;
using transcript_alignment::Alignment;
using transcript_alignment::allWords;
using transcript_alignment::IdBounds;
using transcript_alignment::Sequence;
using transcript_alignment::UnitIdMap;
using transcript_alignment::unitsOf;

bool touchesPending(const TranscriptWord &w) { return w.isPendingInsert || w.isPendingDelete; }

// The smallest and largest non-negative state index of B[from, to).
std::optional<std::pair<qint64, qint64>> stateSpan(const Sequence &b, int from, int to)
{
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
        if (source && taken < source->words.size() && &source->words[taken] == &word) {
            ++taken;
            return;
        }
        append(word);
    }

    void append(TranscriptWord word)
    {
        if (source) {
            words = source->words.mid(0, taken);
            source = nullptr;
        }
        words.append(std::move(word));
    }

    TranscriptSegment toSegment(int index) &&
    {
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
        for (size_t r = 0; r < at.size(); r = size_t(std::upper_bound(at.begin() + r, at.end(), at[r]) - at.begin())) {
            const int p = at[r];
            const std::span<const int> removed = m_al.removedBefore(p);
            int end = p;
            while (end < lenB && m_al.added[end])
                ++end;
            if (end == p)
                continue;
            bool pending = false;
            for (int i = p; i < end && !pending; ++i)
                pending = touchesPending(*m_b[i].word);
            if (pending)
                continue;

            int s = p;
            int e = end;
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

            std::vector<int> originals(removed.begin(), removed.end());
            for (int i = s; i < e; ++i) {
                if (m_al.match[i] >= 0)
                    originals.push_back(m_al.match[i]);
            }
            const auto [lowest, highest] = std::minmax_element(originals.begin(), originals.end());
            QList<UnitId> units = unitSlice(m_originalWords, m_a[*lowest].flat, m_a[*highest].flat);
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
        m_ownGroup[size_t(paragraph)] = m_groups.size() - 1;
        return m_groups.size() - 1;
    }

    size_t ownGroup(int paragraph)
    {
        const auto own = m_ownGroup[size_t(paragraph)];
        return own ? *own : openSegment(paragraph);
    }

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

    void noteIndex(const TranscriptWord &word)
    {
        if (word.stateIndex >= 0)
            m_nextIndex = word.stateIndex + 1;
    }

    TranscriptDiffResult splice()
    {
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
                const auto placed = placeRemoved(removed, word.startMs, paragraph, anchorFor(removed), rep);
                if (rep && placed) {
                    replacementId = placed;
                    replacementEnd = rep->end;
                }
                const auto addition = m_additions.find(i);
                if (addition != m_additions.end()) {
                    additionId = newGroup();
                    additionEnd = addition->second.end;
                    addTarget(*additionId, {{}, m_nextIndex, addition->second.span});
                }
                const size_t own = ownGroup(paragraph);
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
            if (!m_ownGroup[size_t(paragraph)])
                openSegment(paragraph);
        }
        const std::span<const int> trailing = m_al.removedBefore(int(m_b.size()));
        const int endMs = m_current.isEmpty() ? 0 : m_current.back().endMs;
        placeRemoved(trailing, endMs, std::nullopt, anchorFor(trailing), nullptr);

        TranscriptDiffResult result;
        result.segments.reserve(qsizetype(m_groups.size()));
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
    if (original.isEmpty())
        return unchanged(current);
    const Sequence a = unitsOf(original, true);
    IdBounds currentIds;
    const Sequence b = unitsOf(current, true, &currentIds);
    if (a.empty() && b.empty())
        return unchanged(current);
    const Alignment alignment = align(a, b);
    if (!alignment.anyRemoved() && !alignment.anyAdded)
        return unchanged(current);
    return DiffBuilder(current, original, a, b, currentIds, alignment).run();
}

std::optional<QList<UnitId>> TranscriptDiff::originalUnitsForSelection(const QList<TranscriptSegment> &current,
                                                                       const QList<TranscriptSegment> &original,
                                                                       qint64 first, qint64 last)
{
    if (original.isEmpty())
        return std::nullopt;
    const Sequence a = unitsOf(original, false);
    const Sequence b = unitsOf(current, false);
    const Alignment al = align(a, b);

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
        int k = i;
        while (k > 0 && al.added[k - 1])
            --k;
        int j = i + 1;
        while (j < int(b.size()) && al.added[j])
            ++j;
        runDoneUntil = j;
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
        if (i > 0)
            text += words[i].paragraphStart ? QStringLiteral("\n\n") : QStringLiteral(" ");
        text += words[i].text;
    }
    return text;
}

} // namespace corvane::ui
