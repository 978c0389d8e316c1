/*
 * Turns transcript paragraphs into the edit records drawn over them, and maps between character
 * ranges, word positions, state indices, times and paragraphs. Edits are made in two passes: one
 * collects runs of pending words across all paragraphs, then another pairs inserted and deleted
 * runs by group to narrow what counts as changed. Nothing is kept between calls apart from two
 * compiled patterns, so results depend on the arguments alone. Character ranges are half-open, and
 * word and paragraph results are list positions counted from 0.
 */
#include "editor_ui/transcript/transcript_utils.h"

#include "editor_ui/utils/case_fold.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace corvane::ui {

namespace {

// The normalised form serves comparison only; the range points into the untouched text, so a match
// can be reported in its coordinates.
struct WordSpan {
    QString normalised;
    TextRange range;
};

// The words of `text` (maximal runs of non-white-space), each lower-cased
// without its edge punctuation, with its character range.
std::vector<WordSpan> normalisedWords(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("\\S+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression edgePunctuation(QStringLiteral("^[^\\p{L}\\p{N}]+|[^\\p{L}\\p{N}]+$"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    std::vector<WordSpan> out;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString normalised = foldCaseKeepingLength(m.captured(0));
        // A token made only of punctuation becomes empty but is still stored, so two such tokens
        // compare equal. The range below keeps the edge punctuation: "cat," compares as "cat" but
        // spans four characters.
        normalised.remove(edgePunctuation);
        out.push_back({std::move(normalised), {int(m.capturedStart(0)), int(m.capturedEnd(0))}});
    }
    return out;
}

// Two adjacent pending words without a group also match, since two empty group ids are equal, and
// so share one run.
bool sameRunKey(const TranscriptWord &a, const TranscriptWord &b)
{
    return a.groupId == b.groupId && a.isPendingDelete == b.isPendingDelete && a.isPendingInsert == b.isPendingInsert;
}

// Each correction's inserted run narrowed to the words that differ from the
// deleted words of its group.
QList<TextEdit> narrowCorrections(QList<TextEdit> edits)
{
    // Deleted text is gathered before any insertion is examined, because a group's deleted run may
    // come after its inserted one or in another paragraph.
    QHash<GroupId, QStringList> deletedByGroup;
    for (const TextEdit &edit : edits) {
        if (edit.groupIds && !edit.groupIds->isEmpty() && !edit.deletedText.isEmpty())
            deletedByGroup[edit.groupIds->first()].append(edit.deletedText);
    }
    if (deletedByGroup.isEmpty())
        return edits;
    for (TextEdit &edit : edits) {
        if (edit.insertedText.isEmpty() || !edit.groupIds || edit.groupIds->isEmpty())
            continue;
        const auto found = deletedByGroup.constFind(edit.groupIds->first());
        if (found == deletedByGroup.cend())
            continue;
        // Several deleted runs of one group are compared as a single text in transcript order.
        // Without a result the record's corrected range is left as it was.
        if (const auto range = TranscriptUtils::correctedWordRange(edit.insertedText, found->join(u' ')))
            edit.correctedRange = range;
    }
    return edits;
}

} // namespace

QList<TextEdit> TranscriptUtils::buildTextEditsFromSegments(const QList<TranscriptSegment> &segments,
                                                            const QMap<UnitId, QString> &editTagTooltips,
                                                            const QMap<GroupId, EditorPreviewState> &previewStates,
                                                            const QDateTime &now)
{
    QList<TextEdit> edits;
    for (const TranscriptSegment &segment : segments) {
        const QList<TranscriptWord> &words = segment.words;
        QList<std::pair<int, int>> offsets; // laid out only for a paragraph with edits
        const qsizetype n = words.size();
        qsizetype i = 0;
        while (i < n) {
            const TranscriptWord &first = words[i];
            if (!first.isPendingInsert && !first.isPendingDelete) {
                ++i;
                continue;
            }
            if (offsets.isEmpty())
                offsets = computeTranscriptCharOffsets(words);
            // The run ends where the group or either flag changes, so a correction's deleted and
            // inserted words become two records sharing a group id, which the narrowing pass pairs
            // up.
            qsizetype last = i;
            while (last + 1 < n && sameRunKey(words[last + 1], first))
                ++last;
            TextEdit edit;
            edit.segmentIndex = segment.index;
            edit.range = {offsets[i].first, offsets[last].second};
            const QString runText = segment.text.mid(edit.range.start, edit.range.end - edit.range.start);
            if (first.isPendingDelete)
                edit.deletedText = runText;
            if (first.isPendingInsert)
                edit.insertedText = runText;
            edit.timestamp = now;
            if (first.groupId) {
                edit.groupIds = QList<quint64>{*first.groupId};
                const auto preview = previewStates.constFind(*first.groupId);
                if (preview != previewStates.cend()) {
                    edit.previewCount = preview->count;
                    // The session counts takes from 0 and the record from 1: selected 0 is stored
                    // as 1.
                    edit.selectedPreview = preview->selected + 1;
                }
            }
            if (first.unitId) {
                const auto tooltip = editTagTooltips.constFind(*first.unitId);
                if (tooltip != editTagTooltips.cend())
                    edit.tagTooltip = *tooltip;
            }
            edits.append(std::move(edit));
            i = last + 1;
        }
    }
    return narrowCorrections(std::move(edits));
}

std::optional<TextRange> TranscriptUtils::correctedWordRange(const QString &insertedText, const QString &deletedText)
{
    const std::vector<WordSpan> inserted = normalisedWords(insertedText);
    const std::vector<WordSpan> deleted = normalisedWords(deletedText);
    if (inserted.empty() || deleted.empty())
        return std::nullopt;
    const size_t ni = inserted.size();
    const size_t nd = deleted.size();
    // Shared leading words are counted first, then shared trailing ones. For "the big cat"
    // replacing "the small cat", p = 1 and s = 1, so last = 3 - 1 - 1 = 1 and the result is "big",
    // characters 4 to 7.
    size_t p = 0;
    while (p < ni && p < nd && inserted[p].normalised == deleted[p].normalised)
        ++p;
    size_t s = 0;
    // Adding p to the bound keeps a word from being counted at both ends. With "a a" replacing
    // "a", p = 1 leaves s at 0, and the second "a" is the change.
    while (s + p < nd && s + p < ni && inserted[ni - 1 - s].normalised == deleted[nd - 1 - s].normalised)
        ++s;
    if (p == 0 && s == 0)
        return std::nullopt;
    // No inserted word is left between the shared ends: "the cat" for "the big cat" gives 2 < 1 +
    // 1 + 1. Identical texts end here too. It also keeps the unsigned subtraction below from
    // wrapping.
    if (ni < s + 1 + p) // the insertion only drops words
        return std::nullopt;
    const size_t last = ni - s - 1;
    return TextRange{inserted[p].range.start, inserted[last].range.end};
}

QList<int> TranscriptUtils::textRangeToWordIndices(const QList<TranscriptWord> &words, TextRange range)
{
    QList<int> out;
    const auto offsets = computeTranscriptCharOffsets(words);
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        // Touching is not overlapping: a range starting at 3 misses a word ending at 3. An empty
        // range matches only a word it lies strictly inside.
        if (range.start < offsets[i].second && offsets[i].first < range.end)
            out.append(int(i));
    }
    return out;
}

QList<qint64> TranscriptUtils::getStateIndicesForWordIndices(const TranscriptSegment &segment,
                                                             const QList<int> &wordIndices)
{
    QList<qint64> out;
    for (const int i : wordIndices) {
        if (i < 0 || i >= segment.words.size())
            continue;
        const qint64 stateIndex = segment.words[i].stateIndex;
        if (stateIndex >= 0)
            out.append(stateIndex);
    }
    return out;
}

std::optional<int> TranscriptUtils::getSegmentIndexAtPosition(const QList<TranscriptSegment> &segments, double seconds)
{
    if (segments.isEmpty())
        return std::nullopt;
    const double ms = std::round(seconds * 1000.0); // halves away from zero
    // Both ends count, so a time shared by two paragraphs goes to the earlier one.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments[i].startMs <= ms && ms <= segments[i].endMs)
            return int(i);
    }
    // Reached in a gap or outside all paragraphs. With spans 0–1000 and 1500–2000, 1200 ms gives
    // 0. The walk stops at the first later end, so it relies on paragraphs in time order.
    int walked = 0;
    for (qsizetype i = 0; i < segments.size() && segments[i].endMs <= ms; ++i)
        walked = int(i);
    return walked;
}

std::optional<int> TranscriptUtils::getSegmentIndexForStateIndex(qint64 stateIndex,
                                                                 const QList<TranscriptSegment> &segments)
{
    // Scans word by word and returns the first match's position in the list, which is not read
    // from the paragraph's own index field.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        for (const TranscriptWord &word : segments[i].words) {
            if (word.stateIndex == stateIndex)
                return int(i);
        }
    }
    return std::nullopt;
}

QList<TextRange> TranscriptUtils::searchRanges(const QString &text, const QString &query)
{
    QList<TextRange> out;
    const QString needle = foldCaseKeepingLength(query).trimmed();
    // An empty needle would otherwise match at every position and yield empty ranges.
    if (needle.isEmpty())
        return out;
    const QString haystack = foldCaseKeepingLength(text);
    // Advancing by one character rather than the needle's length finds overlaps: "aa" in "aaa"
    // gives 0–2 and 1–3.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        out.append({int(at), int(at + needle.size())});
    return out;
}

} // namespace corvane::ui
