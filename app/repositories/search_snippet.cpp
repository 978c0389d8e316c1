#include "app/repositories/search_snippet.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace corvane {

namespace {

// The text as the trigram tokenizer sees it: case-folded code points (ending
// at a NUL, as the tokenizer does) and where each begins in the QString.
// Text without surrogate pairs (nearly all) keeps no offsets: a code point's
// position is its index.
struct Folded {
    std::vector<char32_t> points;
    std::vector<qsizetype> offsets; // empty, or one more than points: the end of the last

    qsizetype offset(size_t k) const { return offsets.empty() ? qsizetype(k) : offsets[k]; }
};

char32_t folded(char32_t cp)
{
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    return QChar::toCaseFolded(cp);
}

Folded fold(const QString &text)
{
    Folded out;
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    bool plain = true;
    for (qsizetype i = 0; i < size && plain; ++i)
        plain = !QChar::isSurrogate(data[i]);
    if (plain) {
        out.points.resize(size_t(size));
        qsizetype i = 0;
        for (; i < size && data[i] != 0; ++i)
            out.points[size_t(i)] = folded(data[i]);
        out.points.resize(size_t(i));
        return out;
    }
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

struct Instance {
    int pos;    // first token
    int phrase; // index in the query
    int size;   // tokens
};

// Every place a phrase occurs (overlapping ones too), by position and then
// phrase, the order the full-text engine reports them in.
std::vector<Instance> instancesOf(const Folded &doc, const QStringList &phrases)
{
    std::vector<Instance> out;
    for (int p = 0; p < phrases.size(); ++p) {
        const std::vector<char32_t> needle = fold(phrases[p]).points;
        if (needle.size() < 3)
            continue; // no trigram to match
        const auto searcher = std::boyer_moore_horspool_searcher(needle.begin(), needle.end());
        auto from = doc.points.begin();
        for (;;) {
            const auto hit = std::search(from, doc.points.end(), searcher);
            if (hit == doc.points.end())
                break;
            out.push_back({int(hit - doc.points.begin()), p, int(needle.size()) - 2});
            from = hit + 1;
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Instance &a, const Instance &b) { return a.pos != b.pos ? a.pos < b.pos : a.phrase < b.phrase; });
    return out;
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tokens that begin a sentence: the first, and any whose text follows blanks
// after a full stop or colon.
std::vector<int> sentenceStarts(const Folded &doc, int tokenCount)
{
    std::vector<int> out;
    if (tokenCount <= 0)
        return out;
    out.push_back(0);
    char32_t lastSolid = 0;
    for (int k = 1; k < tokenCount; ++k) {
        const char32_t before = doc.points[size_t(k) - 1];
        if (isBlank(before)) {
            if (lastSolid == '.' || lastSolid == ':')
                out.push_back(k);
        } else {
            lastSolid = before;
        }
    }
    return out;
}

struct Score {
    int score = 0;
    int start = 0;
};

// The score of a window of `tokens` tokens from `from`: 1000 for each phrase
// in it, 1 for each further instance; and the window moved so the instances
// in it sit in its middle.
Score scoreWindow(const std::vector<Instance> &instances, int phraseCount, int docSize, int from, int tokens)
{
    std::vector<char> seen(size_t(phraseCount), 0);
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

} // namespace

std::optional<QString> trigramSnippet(const std::optional<QString> &text, const QStringList &phrases,
                                      const SnippetMarks &marks, int tokens)
{
    if (!text)
        return std::nullopt;
    const QString &in = *text;
    const Folded doc = fold(in);
    const int docSize = std::max(0, int(doc.points.size()) - 2);
    const std::vector<Instance> instances = instancesOf(doc, phrases);
    const int phraseCount = int(phrases.size());

    // The best window: the one with the most phrases, or one that starts a
    // sentence holding them.
    int bestScore = 0;
    int bestStart = 0;
    const std::vector<int> sentences = sentenceStarts(doc, docSize);
    for (const Instance &at : instances) {
        const Score s = scoreWindow(instances, phraseCount, docSize, at.pos, tokens);
        if (s.score > bestScore) {
            bestScore = s.score;
            bestStart = s.start;
        }
        if (!sentences.empty() && docSize > tokens) {
            const auto after = std::upper_bound(sentences.begin() + 1, sentences.end(), at.pos);
            const int sentence = *(after - 1);
            if (sentence < at.pos) {
                const int score = scoreWindow(instances, phraseCount, docSize, sentence, tokens).score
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

} // namespace corvane
