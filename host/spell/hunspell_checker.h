#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace corvane::spell {

// The spell checker behind the channel: hunspell dictionaries found in a list
// of folders, one per language (the name of the .aff/.dic pair, such as
// "en_US"), loaded on first use.
//
// Words are cut from the text here and handed to hunspell in the dictionary's
// own encoding; every offset this class reports is in UTF-16 code units of
// the text it was given.
class HunspellChecker {
public:
    struct Range {
        int start = 0;
        int length = 0;
    };

    explicit HunspellChecker(const QStringList &dictionaryDirs);
    ~HunspellChecker();
    HunspellChecker(const HunspellChecker &) = delete;
    HunspellChecker &operator=(const HunspellChecker &) = delete;

    // The languages a dictionary was found for, sorted.
    QStringList availableLanguages() const;
    bool hasLanguage(const QString &language) const;

    // The language used while automatic identification is on, and for every
    // call when it is off. Only a language from availableLanguages() is taken.
    bool setLanguage(const QString &language);
    QString language() const { return m_language; }
    void setAutomaticallyIdentifiesLanguages(bool on) { m_automatic = on; }
    bool automaticallyIdentifiesLanguages() const { return m_automatic; }

    // The misspelled words of `text`, in order; words in `ignored` are skipped.
    QList<Range> check(const QString &text, const QSet<QString> &ignored);
    // Corrections for `word`, best first. `language` picks the dictionary
    // when one exists for it; otherwise the current language is used.
    QStringList guesses(const QString &word, const std::optional<QString> &language);
    // Accepts `word` in every language from now on.
    void learnWord(const QString &word);

    // The form under which a word is looked up and remembered: composed
    // (NFC), so that "e" + combining acute and "é" are the same word.
    static QString lookupForm(const QString &word);

private:
    class Dictionary;
    Dictionary *dictionaryFor(const QString &language);
    Dictionary *currentDictionary();

    std::map<QString, std::unique_ptr<Dictionary>> m_dictionaries;
    QString m_language;
    bool m_automatic = true;
    QSet<QString> m_learned;
};

} // namespace corvane::spell
