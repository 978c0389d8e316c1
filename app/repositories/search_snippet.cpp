#include "app/repositories/search_snippet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace corvane {

namespace {

// The text as the trigram tokenizer sees it: case-folded code points (ending
// at a NUL, as the tokenizer does) and where each begins in the QString.
// Text without surrogate pairs (nearly all) is kept in 16-bit units and keeps
// no offsets: a code point's position is its index.
template<typename Char>
struct Folded {
    std::vector<Char> points;
    std::vector<qsizetype> offsets; // empty, or one more than points: the end of the last
};

// Characters of a text by code point, and where each begins in the QString
// (without a table, a code point's position is its index).
template<typename Char>
struct DocView {
    const Char *points = nullptr;
    size_t size = 0;
    const std::vector<qsizetype> *offsets = nullptr;

    qsizetype offset(size_t k) const { return offsets ? (*offsets)[k] : qsizetype(k); }
};

template<typename Char>
DocView<Char> viewOf(const Folded<Char> &folded)
{
    return {folded.points.data(), folded.points.size(), folded.offsets.empty() ? nullptr : &folded.offsets};
}

char32_t folded(char32_t cp)
{
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    return QChar::toCaseFolded(cp);
}

// Whether the text has no surrogate: one pass the compiler can vectorise.
bool withoutSurrogates(const char16_t *data, qsizetype size)
{
    unsigned surrogates = 0;
    for (qsizetype i = 0; i < size; ++i)
        surrogates |= unsigned((data[i] & 0xF800) == 0xD800);
    return surrogates == 0;
}

// Case folding keeps a character of the basic plane in it. The first pass
// folds ASCII (the compiler vectorises it); only text with other characters
// takes a second.
Folded<char16_t> foldPlain(const char16_t *data, qsizetype size)
{
    Folded<char16_t> out;
    out.points.resize(size_t(size));
    char16_t *to = out.points.data();
    unsigned wide = 0;
    unsigned nul = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        wide |= unsigned(c >= 0x80);
        nul |= unsigned(c == 0);
        to[i] = char16_t(unsigned(c - u'A') < 26u ? c + (u'a' - u'A') : c);
    }
    if (wide)
        for (qsizetype i = 0; i < size; ++i)
            if (data[i] >= 0x80)
                to[i] = char16_t(QChar::toCaseFolded(data[i]));
    if (nul)
        out.points.resize(size_t(std::find(data, data + size, u'\0') - data));
    return out;
}

Folded<char32_t> foldWide(const char16_t *data, qsizetype size)
{
    Folded<char32_t> out;
    out.points.reserve(size_t(size));
    out.offsets.reserve(size_t(size) + 1);
    qsizetype i = 0;
    while (i < size) {
        char32_t cp = data[i];
        qsizetype width = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
            cp = QChar::surrogateToUcs4(data[i], data[i + 1]);
            width = 2;
        }
        if (cp == 0)
            break;
        out.offsets.push_back(i);
        out.points.push_back(folded(cp));
        i += width;
    }
    out.offsets.push_back(i);
    return out;
}

const char16_t *unitsOf(const QString &text) { return reinterpret_cast<const char16_t *>(text.constData()); }

// A phrase folded into the document's kind of character; empty when it
// cannot occur there (a character outside the basic plane in plain text).
template<typename Char>
std::vector<Char> foldedPhrase(const QString &phrase)
{
    const Folded<char32_t> wide = foldWide(unitsOf(phrase), phrase.size());
    std::vector<Char> out;
    out.reserve(wide.points.size());
    for (const char32_t cp : wide.points) {
        if (cp > std::numeric_limits<Char>::max())
            return {};
        out.push_back(Char(cp));
    }
    return out;
}

using Instance = SnippetInstance;

// Calls `found` with every place `needle` (two characters or more) begins in
// `text`, overlapping ones too, in order (Boyer-Moore-Horspool, with the
// shift table indexed by a character's low byte).
template<typename Char, typename Found>
void forEachOccurrence(const std::vector<Char> &text, const std::vector<Char> &needle, Found found)
{
    const size_t m = needle.size();
    const size_t n = text.size();
    if (m < 2 || n < m)
        return;
    std::array<size_t, 256> shift;
    shift.fill(m);
    for (size_t i = 0; i + 1 < m; ++i)
        shift[needle[i] & 0xFF] = m - 1 - i;
    const Char last = needle[m - 1];
    const Char *hay = text.data();
    for (size_t pos = 0; pos + m <= n;) {
        const Char c = hay[pos + m - 1];
        if (c == last && std::equal(needle.begin(), needle.end() - 1, hay + pos))
            found(pos);
        pos += shift[c & 0xFF];
    }
}

// Every place a phrase occurs (overlapping ones too), by position and then
// phrase, the order the full-text engine reports them in.
template<typename Char>
std::vector<Instance> instancesOf(const Folded<Char> &doc, const QStringList &phrases)
{
    std::vector<Instance> out;
    for (int p = 0; p < phrases.size(); ++p) {
        const std::vector<Char> needle = foldedPhrase<Char>(phrases[p]);
        if (needle.size() < 3)
            continue; // no trigram to match
        const int size = int(needle.size()) - 2;
        forEachOccurrence(doc.points, needle, [&](size_t pos) { out.push_back({int(pos), p, size}); });
    }
    std::sort(out.begin(), out.end(),
              [](const Instance &a, const Instance &b) { return a.pos != b.pos ? a.pos < b.pos : a.phrase < b.phrase; });
    return out;
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tokens that begin a sentence are the first, and any whose text follows
// blanks after a full stop or colon (after ". " or ":\n  " every token up to
// the next word's begins one). Found backwards from the positions asked for,
// which come in rising order, so the text is read once at most and none of it
// after the last match.
template<typename Char>
class SentenceStarts {
public:
    SentenceStarts(const Char *points, int tokenCount) : m_points(points), m_tokens(tokenCount) {}

    // The last sentence start at or before `pos` (0 when there is none).
    int atOrBefore(int pos)
    {
        pos = std::min(pos, m_tokens - 1);
        if (pos < m_asked) { // not in rising order: start again
            m_asked = 0;
            m_answer = 0;
        }
        for (int k = pos; k > m_asked; --k) {
            if (!isBlank(m_points[size_t(k) - 1]))
                continue;
            int d = k - 2; // the last character before the blanks
            while (d >= 0 && isBlank(m_points[size_t(d)]))
                --d;
            if (d >= 0 && (m_points[size_t(d)] == '.' || m_points[size_t(d)] == ':')) {
                m_answer = k;
                break;
            }
            k = d + 1; // the tokens down to d + 1 follow the same blanks
        }
        m_asked = std::max(m_asked, pos);
        return m_answer;
    }

private:
    const Char *m_points;
    int m_tokens;
    int m_asked = 0;
    int m_answer = 0;
};

struct Score {
    int score = 0;
    int start = 0;
};

// The score of a window of `tokens` tokens from `from`: 1000 for each phrase
// in it, 1 for each further instance; and the window moved so the instances
// in it sit in its middle.
// `seen` has room for a mark per phrase; it is cleared here.
Score scoreWindow(const std::vector<Instance> &instances, std::vector<char> &seen, int docSize, int from, int tokens)
{
    std::fill(seen.begin(), seen.end(), 0);
    const qint64 end = qint64(from) + tokens;
    Score out;
    int first = -1;
    int last = 0;
    auto it = std::lower_bound(instances.begin(), instances.end(), from,
                               [](const Instance &i, int pos) { return i.pos < pos; });
    for (; it != instances.end() && it->pos < end; ++it) {
        out.score += seen[size_t(it->phrase)] ? 1 : 1000;
        seen[size_t(it->phrase)] = 1;
        if (first < 0)
            first = it->pos;
        last = it->pos + it->size;
    }
    qint64 adjusted = first - (tokens - (last - first)) / 2;
    if (adjusted + tokens > docSize)
        adjusted = docSize - tokens;
    if (adjusted < 0)
        adjusted = 0;
    out.start = int(adjusted);
    return out;
}

// Runs of instances that share tokens, one after another.
class Coalesced {
public:
    explicit Coalesced(const std::vector<Instance> &instances) : m_instances(instances) { next(); }
    void next()
    {
        start = -1;
        end = -1;
        while (m_at < m_instances.size()) {
            const Instance &i = m_instances[m_at];
            const int last = i.pos - 1 + i.size;
            if (start < 0) {
                start = i.pos;
                end = last;
            } else if (i.pos <= end) {
                end = std::max(end, last);
            } else {
                break;
            }
            ++m_at;
        }
    }
    int start = -1;
    int end = -1;

private:
    const std::vector<Instance> &m_instances;
    size_t m_at = 0;
};

template<typename Char>
QString snippetOf(const QString &in, const DocView<Char> &doc, const std::vector<Instance> &instances, int phraseCount,
                  const SnippetMarks &marks, int tokens)
{
    const int docSize = std::max(0, int(doc.size) - 2);
    std::vector<char> seen(size_t(std::max(phraseCount, 0)), 0);

    // The best window: the one with the most phrases, or one that starts a
    // sentence holding them.
    int bestScore = 0;
    int bestStart = 0;
    SentenceStarts<Char> sentences(doc.points, docSize);
    int lastSentence = -1;
    for (const Instance &at : instances) {
        const Score s = scoreWindow(instances, seen, docSize, at.pos, tokens);
        if (s.score > bestScore) {
            bestScore = s.score;
            bestStart = s.start;
        }
        if (docSize > tokens) {
            const int sentence = sentences.atOrBefore(at.pos);
            // The window of a sentence already scored scores the same again.
            if (sentence < at.pos && sentence != lastSentence) {
                lastSentence = sentence;
                const int score = scoreWindow(instances, seen, docSize, sentence, tokens).score
                                  + (sentence == 0 ? 120 : 100);
                if (score > bestScore) {
                    bestScore = score;
                    bestStart = sentence;
                }
            }
        }
    }

    QString out;
    const auto copy = [&](qsizetype from, qsizetype to) {
        if (to > from)
            out += QStringView(in).mid(from, to - from);
    };
    Coalesced run(instances);
    const int rangeEnd = bestStart + tokens - 1;
    if (bestStart > 0)
        out += marks.ellipsis;
    while (run.start >= 0 && run.start < bestStart)
        run.next();
    // Text is copied once: a match that begins inside text already copied
    // (trigram matches can overlap, as "aaa" twice in "aaaa") is highlighted
    // from where the copy stands instead of repeating that text.
    qsizetype copied = 0;
    for (int k = bestStart; k <= rangeEnd && k < docSize; ++k) {
        const qsizetype startOff = doc.offset(size_t(k));
        const qsizetype endOff = doc.offset(size_t(k) + 3);
        if (bestStart > 0 && k == bestStart)
            copied = startOff;
        if (k == run.start) {
            copy(copied, startOff);
            out += marks.open;
            copied = std::max(copied, startOff);
        }
        if (k == run.end) {
            if (run.start < bestStart)
                out += marks.open; // the match began before the window
            copy(copied, endOff);
            out += marks.close;
            copied = std::max(copied, endOff);
            run.next();
        }
        if (k == rangeEnd) {
            copy(copied, endOff);
            copied = std::max(copied, endOff);
            if (k >= run.start && k < run.end)
                out += marks.close; // the window ends inside a match
        }
    }
    if (rangeEnd >= docSize - 1)
        copy(copied, in.size());
    else
        out += marks.ellipsis;
    return out;
}

} // namespace

std::optional<QString> trigramSnippet(const std::optional<QString> &text, const QStringList &phrases,
                                      const SnippetMarks &marks, int tokens)
{
    if (!text)
        return std::nullopt;
    const QString &in = *text;
    const char16_t *units = unitsOf(in);
    const int phraseCount = int(phrases.size());
    if (withoutSurrogates(units, in.size())) {
        const Folded<char16_t> doc = foldPlain(units, in.size());
        return snippetOf(in, viewOf(doc), instancesOf(doc, phrases), phraseCount, marks, tokens);
    }
    const Folded<char32_t> doc = foldWide(units, in.size());
    return snippetOf(in, viewOf(doc), instancesOf(doc, phrases), phraseCount, marks, tokens);
}

std::optional<QString> trigramSnippet(const std::optional<QString> &text, std::vector<SnippetInstance> instances,
                                      int phraseCount, const SnippetMarks &marks, int tokens)
{
    if (!text)
        return std::nullopt;
    const QString &in = *text;
    const char16_t *units = unitsOf(in);
    const auto usable = [&](size_t codePoints) {
        // Anything the text cannot hold is left out rather than trusted.
        std::erase_if(instances, [&](const SnippetInstance &i) {
            return i.phrase < 0 || i.phrase >= phraseCount || i.size < 1 || i.pos < 0 ||
                   size_t(i.pos) + size_t(i.size) + 2 > codePoints;
        });
        std::sort(instances.begin(), instances.end(), [](const Instance &a, const Instance &b) {
            return a.pos != b.pos ? a.pos < b.pos : a.phrase < b.phrase;
        });
    };
    // Sentence starts and copies need no folding: plain text is read as it is.
    if (withoutSurrogates(units, in.size())) {
        const DocView<char16_t> doc{units, size_t(std::find(units, units + in.size(), u'\0') - units), nullptr};
        usable(doc.size);
        return snippetOf(in, doc, instances, phraseCount, marks, tokens);
    }
    const Folded<char32_t> doc = foldWide(units, in.size());
    usable(doc.points.size());
    return snippetOf(in, viewOf(doc), instances, phraseCount, marks, tokens);
}

std::vector<SnippetInstance> decodeMatchInstances(const QByteArray &blob)
{
    std::vector<SnippetInstance> out;
    const qsizetype count = blob.size() / qsizetype(3 * sizeof(qint32));
    out.reserve(size_t(count));
    for (qsizetype k = 0; k < count; ++k) {
        qint32 values[3];
        std::memcpy(values, blob.constData() + k * qsizetype(sizeof values), sizeof values);
        out.push_back({values[1], values[0], values[2]});
    }
    return out;
}

} // namespace corvane
