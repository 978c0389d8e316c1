/*
 * Finds the places where a transcript reads like a corrected wording and prepares the text to put
 * there. targetCores() turns the wording into folded cores, scan() walks the transcript words
 * against them and sorts complete runs into matches and three skip counts, and replacements()
 * turns the matches into edits. Words and replacement text are all taken apart by splitAffixes(),
 * so both sides follow the same idea of punctuation. Between calls only the two compiled patterns
 * are kept.
 */
#include "editor_ui/transcript/correct_all_match.h"

#include "editor_ui/utils/case_fold.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <optional>
#include <vector>

namespace corvane::ui {

namespace {

constexpr QChar kApostrophe = u'\'';
constexpr QChar kLeftSingleQuote = u'\u2018';
constexpr QChar kRightSingleQuote = u'\u2019';

// Apostrophes count as part of the core, so "'tis" and "dogs'" stay whole. The middle group is
// lazy, which leaves all closing punctuation to the last one: "(well-known)," splits into "(",
// "well-known" and "),".
const QRegularExpression &affixPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^([^\\p{L}\\p{N}\\p{M}'\u2019]*)(.*?)([^\\p{L}\\p{N}\\p{M}'\u2019]*)$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Borrows its word from the segments given to scan(). The split is an index because the vector of
// splits may reallocate while it grows.
struct Candidate {
    const TranscriptWord *word;
    bool locked;
    int split = -1; // index of its split once taken apart
};

// Whether the folded `text` holds `target`; short words are folded on the stack.
bool foldedContains(const QString &text, const QString &target)
{
    if (text.size() < target.size())
        return false;
    QVarLengthArray<QChar, 64> folded(text.size());
    foldCaseKeepingLength(QStringView(text), folded.data());
    return QStringView(folded.data(), folded.size()).contains(target);
}

// The split of a candidate whose folded text could hold `target` (the fold
// keeps every character in place, so a folded core is a part of the folded
// text); none otherwise. Spares the pattern for most words of a long scan.
const CorrectAllSplit *splitIfPossible(Candidate &c, const QString &target, std::vector<CorrectAllSplit> &splits)
{
    if (c.split < 0) {
        if (!foldedContains(c.word->text, target))
            return nullptr;
        c.split = int(splits.size());
        splits.push_back(CorrectAllMatcher::splitAffixes(c.word->text));
    }
    // Valid only until the next split is added; use it before asking for another word.
    return &splits[size_t(c.split)];
}

} // namespace

CorrectAllSplit CorrectAllMatcher::splitAffixes(const QString &word)
{
    const QRegularExpressionMatch match = affixPattern().match(word);
    // The dot does not match a line break, so a word with one inside its core is kept whole.
    if (!match.hasMatch())
        return {word, QString(), QString()};
    CorrectAllSplit split{match.captured(2), match.captured(1), match.captured(3)};
    // A pair of straight quotes around the word is punctuation after all: "'hello'" gives the core
    // "hello". Joining the quotes to the inner ends keeps lead + core + trail equal to the word.
    if (split.core.size() > 2 && split.core.front() == kApostrophe && split.core.back() == kApostrophe) {
        split.lead.append(kApostrophe);
        split.trail.prepend(kApostrophe);
        split.core = split.core.mid(1, split.core.size() - 2);
    }
    // The opening curly quote is already in the lead, so only the closing one has to leave the
    // core.
    if (split.lead.endsWith(kLeftSingleQuote) && split.core.size() > 1 && split.core.back() == kRightSingleQuote) {
        split.trail.prepend(kRightSingleQuote);
        split.core.chop(1);
    }
    return split;
}

QList<QString> CorrectAllMatcher::targetCores(const QString &wording)
{
    QList<QString> cores;
    for (const QString &piece : wording.split(whiteSpaceRun(), Qt::SkipEmptyParts)) {
        // A piece made of punctuation alone has an empty core: "Hello, - World!" yields "hello"
        // and "world".
        QString core = foldCaseKeepingLength(splitAffixes(piece).core);
        if (!core.isEmpty())
            cores.append(std::move(core));
    }
    return cores;
}

CorrectAllScanResult CorrectAllMatcher::scan(const QList<QString> &targets, const QList<TranscriptSegment> &segments)
{
    CorrectAllScanResult result;
    if (targets.isEmpty())
        return result;

    std::vector<Candidate> candidates;
    qsizetype total = 0;
    for (const TranscriptSegment &segment : segments)
        total += segment.words.size();
    candidates.reserve(size_t(total));
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words) {
            // Skipped words do not stop a run here; a gap they leave in the state indices is
            // caught by the contiguity check below.
            if (word.isPendingDelete || word.stateIndex < 0)
                continue;
            candidates.push_back({&word, segment.isMusicLocked});
        }
    }

    const qsizetype targetCount = targets.size();
    const size_t n = candidates.size();
    std::vector<CorrectAllSplit> splits;
    std::vector<size_t> run;
    run.reserve(size_t(targetCount));
    size_t pos = 0;
    while (pos < n) {
        run.clear();
        size_t at = pos;
        for (qsizetype t = 0; t < targetCount; ++t) {
            if (t > 0) {
                // Pauses are stepped over so that the run is still recognised and can be counted
                // as interrupted: words at 4 and 6 around a silence at 5 match, then fail the
                // check for consecutive indices.
                while (at < n && candidates[at].word->isSilence)
                    ++at;
            }
            if (at >= n)
                break;
            const CorrectAllSplit *split = splitIfPossible(candidates[at], targets[t], splits);
            // The containment test only rules words out; "cannot" passes it for "can" and is
            // rejected here.
            if (!split || foldCaseKeepingLength(split->core) != targets[t])
                break;
            // Punctuation is allowed only at the outer ends of the run, so "New, York" does not
            // match "new york".
            if (t > 0 && !split->lead.isEmpty())
                break;
            if (t < targetCount - 1 && !split->trail.isEmpty())
                break;
            run.push_back(at);
            ++at;
        }
        if (qsizetype(run.size()) != targetCount) {
            ++pos;
            continue;
        }

        bool contiguous = true;
        bool locked = false;
        bool music = false;
        for (size_t r = 0; r < run.size(); ++r) {
            const Candidate &c = candidates[run[r]];
            if (r > 0 && c.word->stateIndex != candidates[run[r - 1]].word->stateIndex + 1)
                contiguous = false;
            locked = locked || c.locked;
            music = music || c.word->hasMusic;
        }
        // The first reason that applies is the only one counted: a run both locked and over music
        // adds to skippedLocked alone.
        if (!contiguous) {
            ++result.skippedInterrupted;
            ++pos;
        } else if (locked) {
            ++result.skippedLocked;
            ++pos;
        } else if (music) {
            ++result.skippedMusic;
            ++pos;
        } else {
            const Candidate &first = candidates[run.front()];
            const Candidate &last = candidates[run.back()];
            result.matches.append({first.word->stateIndex, last.word->stateIndex, splits[size_t(first.split)].lead,
                                   splits[size_t(last.split)].trail});
            // Continues behind the match so that matches never overlap: "a a" is found once in "a
            // a a". Refused runs advance by one word instead.
            pos = run.back() + 1;
        }
    }
    return result;
}

QList<CorrectAllReplacement> CorrectAllMatcher::replacements(const CorrectAllScanResult &scan,
                                                             const QString &replacementText)
{
    const CorrectAllSplit own = splitAffixes(replacementText);
    // Replacing "(hello," with "goodbye" gives "(goodbye,", but "goodbye!" brings its own
    // punctuation and replaces the old marks too.
    const bool takesOnPunctuation = own.core.isEmpty() || (own.lead.isEmpty() && own.trail.isEmpty());
    QList<CorrectAllReplacement> out;
    out.reserve(scan.matches.size());
    for (auto it = scan.matches.crbegin(); it != scan.matches.crend(); ++it) {
        const QString text =
            takesOnPunctuation ? it->lead + replacementText + it->trail : own.lead + own.core + own.trail;
        out.append({{it->startStateIndex, it->endStateIndex}, text});
    }
    return out;
}

} // namespace corvane::ui
