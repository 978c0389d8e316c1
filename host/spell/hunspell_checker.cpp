/*
 * Finds affix and word-list pairs in folders, cuts text into words and asks hunspell about each
 * one. The constructor reads just the encoding from an affix file; dictionaryFor() creates the
 * hunspell object, and has to run before a Dictionary can spell, suggest or add. A word goes from
 * composed QString to UTF-8 to the dictionary's encoding, and suggestions come back the other way.
 * Learned words sit in one set shared by the languages: load() replays it into a dictionary opened
 * later, while learnWord() updates those already open.
 */
#include "host/spell/hunspell_checker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <hunspell/hunspell.hxx>

#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

namespace corvane::spell {

namespace {

// One direction of a character-set conversion; fails on input that the
// target set cannot represent.
class Converter {
public:
    // iconv_open() takes the target set first, then the source. It reports failure as -1 cast to
    // iconv_t, not as null, which is why valid() compares with that value.
    Converter(const QByteArray &to, const QByteArray &from)
        : m_cd(iconv_open(to.constData(), from.constData()))
    {
    }
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> convert(const std::string &in) const
    {
        // Puts the descriptor back in its initial state, because an earlier conversion may have
        // stopped halfway through on an error.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        // A first guess at the room needed: a 5-byte word gets 36 bytes. The loop below grows the
        // buffer if that is too small.
        out.resize(in.size() * 4 + 16);
        char *src = const_cast<char *>(in.data());
        size_t srcLeft = in.size();
        char *dst = out.data();
        size_t dstLeft = out.size();
        while (srcLeft > 0) {
            // iconv() moves src and dst forward as it works, so after E2BIG the next round goes on
            // from where this one stopped.
            if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
                // Errors other than a full buffer mean input that is malformed, cut short or not
                // representable, so the whole word fails.
                if (errno != E2BIG)
                    return std::nullopt;
                // Resizing may move the buffer, so dst is rebuilt from an offset. With 34 of 36
                // bytes used, the buffer becomes 72 bytes, dst points at byte 34 and 38 bytes are
                // left.
                const size_t used = out.size() - dstLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
            }
        }
        // A call without input writes the closing sequence that a stateful encoding may need to
        // return to its initial state.
        if (iconv(m_cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        // Cuts off the unused tail, so the string's size is the number of bytes written.
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

// The character set named by the SET line of an affix file, in the spelling
// iconv knows. Hunspell's default is ISO8859-1.
QByteArray affixEncoding(const QString &affPath)
{
    QFile file(affPath);
    // This value stands when the file cannot be opened or has no SET line.
    QByteArray encoding = "ISO8859-1";
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            // The blank after SET keeps longer keywords with the same beginning from matching.
            // "SET UTF-8" gives "UTF-8" from position 4 on.
            if (line.startsWith("SET") && line.size() > 3 && (line[3] == ' ' || line[3] == '\t')) {
                encoding = line.mid(4).trimmed();
                break;
            }
        }
    }
    const QByteArray upper = encoding.toUpper();
    if (upper == "UTF-8" || upper == "UTF8")
        return "UTF-8";
    // The prefix is 12 characters long, so "microsoft-cp1251" becomes "CP1251".
    if (upper.startsWith("MICROSOFT-CP"))
        return "CP" + upper.mid(12);
    return encoding;
}

// An exact comparison is enough, since affixEncoding() has already folded the other spellings into
// this one.
bool isUtf8(const QByteArray &encoding) { return encoding == "UTF-8"; }

bool isApostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

bool isMark(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// A half-open range: `end` is the index just past the word, so the length is end - start.
struct WordSpan {
    int start = 0;
    int end = 0;
    bool hasNumber = false;
};

// Cuts `text` into words: a word starts with a letter or number and goes on
// over letters, numbers and combining marks; an apostrophe belongs to it only
// between two such characters. Offsets are UTF-16 indices into `text`.
QList<WordSpan> splitWords(const QString &text)
{
    const int size = static_cast<int>(text.size());
    // Reads one code point and sets `width` to the UTF-16 units it takes. A surrogate without its
    // partner is returned as it is, with width 1, and so counts as neither letter nor number.
    auto codePointAt = [&](int i, int *width) -> char32_t {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        *width = 1;
        return c.unicode();
    };

    QList<WordSpan> words;
    std::optional<WordSpan> current;
    int i = 0;
    while (i < size) {
        int width = 1;
        const char32_t c = codePointAt(i, &width);
        const bool letterOrNumber = QChar::isLetterOrNumber(c);
        bool inWord = false;
        if (letterOrNumber) {
            if (!current)
                current = WordSpan{i, i, false};
            // A mark or an apostrophe can continue a word but not open one, so both branches below
            // ask for `current`.
            inWord = true;
        } else if (current && isMark(c)) {
            inWord = true;
        } else if (current && isApostrophe(c) && i + width < size) {
            int nextWidth = 1;
            // Looks one character ahead: "don't" is one word from 0 to 5, while in "dogs' tails"
            // the first word ends at 4 because a space follows the apostrophe.
            inWord = QChar::isLetterOrNumber(codePointAt(i + width, &nextWidth));
        }
        if (inWord) {
            // One number anywhere marks the whole word, which check() then leaves alone.
            if (QChar::isNumber(c))
                current->hasNumber = true;
            current->end = i + width;
        } else if (current) {
            words.append(*current);
            current.reset();
        }
        i += width;
    }
    // Text that stops inside a word has no separator to close it, so the last word is added here.
    if (current)
        words.append(*current);
    return words;
}

} // namespace

// One language's dictionary and the conversion to and from its encoding. Its spell(), suggest()
// and add() use m_hunspell without testing it, so load() must come first.
class HunspellChecker::Dictionary {
public:
    Dictionary(QString affPath, QString dicPath)
        : m_affPath(std::move(affPath))
        , m_dicPath(std::move(dicPath))
        , m_encoding(affixEncoding(m_affPath))
    {
        // For UTF-8 both converters stay null. Code that uses them must therefore test isUtf8()
        // first, as usable(), encode() and decode() do.
        if (!isUtf8(m_encoding)) {
            m_toDictionary = std::make_unique<Converter>(m_encoding, "UTF-8");
            m_fromDictionary = std::make_unique<Converter>("UTF-8", m_encoding);
        }
    }

    // A dictionary whose character set cannot be converted is not offered.
    bool usable() const
    {
        return isUtf8(m_encoding) || (m_toDictionary->valid() && m_fromDictionary->valid());
    }

    bool loaded() const { return m_hunspell != nullptr; }

    void load(const QSet<QString> &learned)
    {
        // Later calls do nothing, so the learned words are replayed once and dictionaryFor() can
        // call this on every lookup.
        if (m_hunspell)
            return;
        m_hunspell = std::make_unique<Hunspell>(QFile::encodeName(m_affPath).constData(),
                                                QFile::encodeName(m_dicPath).constData());
        for (const QString &word : learned)
            add(word);
    }

    // An empty result means the word cannot be written in the dictionary's encoding, as distinct
    // from false for a word hunspell rejects.
    std::optional<bool> spell(const QString &word)
    {
        const auto encoded = encode(word);
        if (!encoded)
            return std::nullopt;
        return m_hunspell->spell(*encoded);
    }

    QStringList suggest(const QString &word)
    {
        QStringList result;
        const auto encoded = encode(word);
        if (!encoded)
            return result;
        for (const std::string &guess : m_hunspell->suggest(*encoded)) {
            if (auto decoded = decode(guess))
                result.append(*decoded);
        }
        return result;
    }

    void add(const QString &word)
    {
        // A word that cannot be encoded is left out of hunspell, yet check() still accepts it
        // through m_learned.
        if (const auto encoded = encode(word))
            m_hunspell->add(*encoded);
    }

private:
    std::optional<std::string> encode(const QString &word) const
    {
        const QByteArray utf8 = word.toUtf8();
        std::string in(utf8.constData(), static_cast<size_t>(utf8.size()));
        if (isUtf8(m_encoding))
            return in;
        return m_toDictionary->convert(in);
    }

    std::optional<QString> decode(const std::string &text) const
    {
        if (isUtf8(m_encoding))
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        const auto utf8 = m_fromDictionary->convert(text);
        if (!utf8)
            return std::nullopt;
        return QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
    }

    // Must stay declared before m_encoding: members are initialised in declaration order, and the
    // encoding is read from this path.
    QString m_affPath;
    QString m_dicPath;
    QByteArray m_encoding;
    std::unique_ptr<Converter> m_toDictionary;
    std::unique_ptr<Converter> m_fromDictionary;
    std::unique_ptr<Hunspell> m_hunspell;
};

HunspellChecker::HunspellChecker(const QStringList &dictionaryDirs)
{
    // Folder order is priority: the first usable pair for a language is kept, and later ones with
    // the same name are passed over.
    for (const QString &dirPath : dictionaryDirs) {
        const QDir dir(dirPath);
        // Filtered here rather than by a name filter, which would compile a
        // pattern while the application starts.
        const QStringList files = dir.entryList(QDir::Files | QDir::Readable);
        for (const QString &affName : files) {
            if (!affName.endsWith(QLatin1String(".aff"), Qt::CaseInsensitive))
                continue;
            // "en_US.aff" gives "en_US"; a file called just ".aff" gives an empty name and is
            // skipped below.
            const QString language = QFileInfo(affName).completeBaseName();
            const QString dicPath = dir.filePath(language + QStringLiteral(".dic"));
            if (language.isEmpty() || m_dictionaries.count(language) || !QFileInfo(dicPath).isReadable())
                continue;
            auto dictionary = std::make_unique<Dictionary>(dir.filePath(affName), dicPath);
            if (dictionary->usable())
                m_dictionaries.emplace(language, std::move(dictionary));
        }
    }
    // Without en_US the first language in sorted order is taken. With no dictionaries at all the
    // name stays empty and currentDictionary() returns null.
    if (m_dictionaries.count(QStringLiteral("en_US")))
        m_language = QStringLiteral("en_US");
    else if (!m_dictionaries.empty())
        m_language = m_dictionaries.begin()->first;
}

// Defined here because destroying the map's unique_ptrs needs the full Dictionary type, which the
// header only declares.
HunspellChecker::~HunspellChecker() = default;

QStringList HunspellChecker::availableLanguages() const
{
    QStringList languages;
    for (const auto &entry : m_dictionaries)
        languages.append(entry.first);
    return languages;
}

bool HunspellChecker::hasLanguage(const QString &language) const { return m_dictionaries.count(language) > 0; }

bool HunspellChecker::setLanguage(const QString &language)
{
    if (!hasLanguage(language))
        return false;
    m_language = language;
    return true;
}

// The first call for a language opens its files. The map keeps ownership, so callers must not
// delete the result.
HunspellChecker::Dictionary *HunspellChecker::dictionaryFor(const QString &language)
{
    const auto it = m_dictionaries.find(language);
    if (it == m_dictionaries.end())
        return nullptr;
    it->second->load(m_learned);
    return it->second.get();
}

HunspellChecker::Dictionary *HunspellChecker::currentDictionary() { return dictionaryFor(m_language); }

QString HunspellChecker::lookupForm(const QString &word) { return word.normalized(QString::NormalizationForm_C); }

QList<HunspellChecker::Range> HunspellChecker::check(const QString &text, const QSet<QString> &ignored)
{
    QList<Range> misspelled;
    Dictionary *dictionary = currentDictionary();
    // With no dictionary nothing is reported, rather than every word being called misspelled.
    if (!dictionary)
        return misspelled;
    for (const WordSpan &span : splitWords(text)) {
        if (span.hasNumber)
            continue;
        // Composing can shorten a word, so ranges are taken from the span. An "e" with a combining
        // acute is looked up as one unit but reported with length 2.
        const QString word = lookupForm(text.mid(span.start, span.end - span.start));
        // Both sets must hold words in lookupForm(), or a decomposed entry would never match here.
        if (ignored.contains(word) || m_learned.contains(word))
            continue;
        // A word the dictionary's character set cannot even spell is not in it.
        if (!dictionary->spell(word).value_or(false))
            misspelled.append({span.start, span.end - span.start});
    }
    return misspelled;
}

QStringList HunspellChecker::guesses(const QString &word, const std::optional<QString> &language)
{
    Dictionary *dictionary = language ? dictionaryFor(*language) : nullptr;
    // Covers both a missing language and one without a dictionary.
    if (!dictionary)
        dictionary = currentDictionary();
    if (!dictionary || word.isEmpty())
        return {};
    return dictionary->suggest(lookupForm(word));
}

void HunspellChecker::learnWord(const QString &word)
{
    const QString form = lookupForm(word);
    if (form.isEmpty() || m_learned.contains(form))
        return;
    m_learned.insert(form);
    // Dictionaries not yet opened are skipped, since load() will hand them the whole set, this
    // word included.
    for (auto &entry : m_dictionaries) {
        if (entry.second->loaded())
            entry.second->add(form);
    }
}

} // namespace corvane::spell
