/*
 * Tests the spell-check plugin from outside by sending method names and arguments through a
 * registry and reading the raw replies. The fixture registers the plugin anew for each test, so
 * words added or ignored in one do not carry over to the next. Its tests use the dictionaries the
 * plugin finds by itself, while the last test writes a small Latin-1 dictionary and passes its
 * directory in.
 */
#include "host/spell/vesk_spell_check_plugin.h"
#include "platform/channels/channel_registry.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QFile>
#include <QStringConverter>

#include <gtest/gtest.h>

using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
using corvane::spell::VeskSpellCheckPlugin;
using corvane::testing::runTask;

namespace {

// A reported misspelling in UTF-16 units. The defaulted equality lets whole vectors of ranges be
// compared at once.
struct Range {
    int start;
    int length;
    bool operator==(const Range &) const = default;
};

// GoogleTest picks this up to print readable ranges when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Range &r) { return os << "{" << r.start << "," << r.length << "}"; }

class SpellServer : public ::testing::Test {
protected:
    void SetUp() override { VeskSpellCheckPlugin::registerWith(registry); }

    // A channel error comes out of runTask as an exception, so tests of failures have to catch it.
    QVariant call(const QString &method, const QVariant &args)
    {
        return runTask(registry.invoke("vesk_spell_check", method, args));
    }

    // Without a language the key is still sent, holding a null value.
    std::vector<Range> check(const QString &text, const QVariant &language = {})
    {
        std::vector<Range> ranges;
        const QVariant reply = call("check", QVariantMap{{"text", text}, {"language", language}});
        for (const QVariant &item : reply.toList()) {
            const QVariantMap map = item.toMap();
            // QVariantMap keeps its keys sorted, hence "length" before "start". Comparing the full
            // list also shows that the plugin sends no "replacement".
            EXPECT_EQ(map.keys(), (QStringList{"length", "start"}));
            ranges.push_back({map.value("start").toInt(), map.value("length").toInt()});
        }
        return ranges;
    }

    ChannelRegistry registry;
};

TEST_F(SpellServer, ReportsMisspellingsInUtf16UnitsAroundEmojiAndAccents)
{
    struct Case {
        QString text;
        std::vector<Range> expected;
    };
    // In the accent case the thumb and its skin tone fill units 6 to 9, so the composed "café"
    // starts at 11 with 4 units; the decomposed one starts at 20 with 5, as its accent is a unit
    // of its own. In the apostrophe case the quotes around "wrold" stay outside its range, 13 to
    // 18, while "wrold's" counts as 7 units.
    const std::vector<Case> cases = {
        {"", {}},
        {"The quick brown fox.", {}},
        // The emoji counts as two units; "wrold" starts after it.
        {QString::fromUtf8("😀 wrold"), {{3, 5}}},
        // Accented words are whole words (the English dictionary knows none of
        // them), composed or decomposed alike; emoji with skin tone between them.
        {QString::fromUtf8("naïve 👍🏽 caf\u00e9 and cafe\u0301 wrold"), {{0, 5}, {11, 4}, {20, 5}, {26, 5}}},
        // Apostrophes inside a word belong to it, typographic ones too;
        // numbers and words with digits are not checked.
        {QString::fromUtf8("don't don’t 'wrold' 3rd 42 wrold's"), {{13, 5}, {27, 7}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check(c.text), c.expected) << c.text.toStdString();
}

TEST_F(SpellServer, AnswersTheLanguagesItHasADictionaryFor)
{
    EXPECT_TRUE(call("isAvailable", QVariant()).toBool());
    EXPECT_TRUE(call("isAvailable", QVariantMap{{"language", QVariant()}}).toBool());
    // A language that is not a string is treated as if none was given, and so are arguments that
    // are not a map, as in the next check.
    EXPECT_TRUE(call("isAvailable", QVariantMap{{"language", 7}}).toBool());
    EXPECT_TRUE(call("isAvailable", QVariantList{"en_US"}).toBool());
    EXPECT_TRUE(call("isAvailable", QVariantMap{{"language", "en_US"}}).toBool());
    // Names must match exactly, so a hyphen for the underscore or different case is enough to be
    // refused.
    for (const char *other : {"en-US", "EN_US", "xx_YY", ""})
        EXPECT_FALSE(call("isAvailable", QVariantMap{{"language", other}}).toBool()) << other;
    // A language it cannot check still gets the default dictionary's answer.
    EXPECT_EQ(check("wrold", "xx_YY"), (std::vector<Range>{{0, 5}}));
}

TEST_F(SpellServer, SuggestsCorrections)
{
    const QStringList guesses = call("suggest", QVariantMap{{"word", "wrold"}, {"language", "en_US"}}).toStringList();
    // Only membership is checked, because the rest of the list and its order depend on the
    // dictionary.
    EXPECT_TRUE(guesses.contains("world")) << guesses.join(",").toStdString();
    EXPECT_TRUE(call("suggest", QVariantMap{{"word", ""}}).toStringList().isEmpty());
}

TEST_F(SpellServer, AddedAndIgnoredWordsAreAccepted)
{
    const QString text = QString::fromUtf8("Zorblat 🎙 Brünnhax");
    // The microphone takes units 8 and 9, so the second word starts at 11.
    EXPECT_EQ(check(text), (std::vector<Range>{{0, 7}, {11, 8}}));
    // Success is answered with a null value.
    EXPECT_TRUE(call("add", QVariantMap{{"word", "Zorblat"}}).isNull());
    EXPECT_EQ(check(text), (std::vector<Range>{{11, 8}}));
    // Ignoring the composed form also covers the decomposed spelling.
    EXPECT_TRUE(call("ignore", QVariantMap{{"word", QString::fromUtf8("Brünnhax")}}).isNull());
    EXPECT_TRUE(check(text).empty());
    EXPECT_TRUE(check(QString::fromUtf8("Bru\u0308nnhax")).empty());
    // Both last as long as the registration.
    EXPECT_TRUE(check("Zorblat", "en_US").empty());
}

TEST_F(SpellServer, MissingArgumentsAnswerBadArgs)
{
    struct Case {
        QString method;
        QVariant args;
        QString message;
    };
    // Arguments of the wrong type count as missing: the number 5 is refused, although QVariant
    // could convert it to a string.
    const std::vector<Case> cases = {
        {"check", QVariantMap{{"word", "x"}}, "check requires 'text'"},
        {"check", QVariantMap{{"text", 5}}, "check requires 'text'"},
        {"check", QVariantList{"text"}, "check requires 'text'"},
        {"suggest", QVariantMap{{"text", "x"}}, "suggest requires 'word'"},
        {"suggest", QVariant(), "suggest requires 'word'"},
        {"add", QVariantMap{{"word", QVariant()}}, "add requires 'word'"},
        {"ignore", QString("word"), "ignore requires 'word'"},
    };
    for (const auto &c : cases) {
        try {
            call(c.method, c.args);
            // Reached only when the call did not throw.
            ADD_FAILURE() << c.method.toStdString() << " succeeded";
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.code(), "bad-args");
            EXPECT_EQ(e.message(), c.message);
            EXPECT_TRUE(e.details().isNull());
        }
    }
    try {
        // Method names are case-sensitive, and an unknown one gets a different code from bad
        // arguments.
        call("Check", QVariantMap{{"text", "x"}});
        ADD_FAILURE() << "an unknown method succeeded";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code(), "not-implemented");
    }
}

TEST(SpellServerDictionaries, ConvertsToAndFromTheDictionaryCharacterSet)
{
    auto dir = corvane::testing::makeTempDir();
    // ASSERT_TRUE needs a function returning void and leaves only this lambda on failure, not the
    // test. The file is closed when the lambda ends, so its content is on disk before the plugin
    // is registered.
    auto write = [&](const QString &name, const QString &content) {
        QFile file(dir.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes must agree with the SET line of the .aff file; in Latin-1 "é" is a single
        // byte.
        file.write(QStringEncoder(QStringConverter::Latin1).encode(content));
    };
    write("xx_LATIN.aff", "SET ISO8859-1\nTRY aefé\n");
    // The first line of a .dic file gives the number of words that follow.
    write("xx_LATIN.dic", QString::fromUtf8("2\ncafé\nnaïve\n"));

    ChannelRegistry registry;
    VeskSpellCheckPlugin::registerWith(registry, {dir.path()});
    auto call = [&](const QString &method, const QVariantMap &args) {
        return runTask(registry.invoke("vesk_spell_check", method, args));
    };
    EXPECT_TRUE(call("isAvailable", {{"language", "xx_LATIN"}}).toBool());
    // Passing a directory list replaces the default search, so the English dictionary is not found
    // here.
    EXPECT_FALSE(call("isAvailable", {{"language", "en_US"}}).toBool());

    const QVariantList misspelled =
        call("check", {{"text", QString::fromUtf8("café 😀 naïve cafe cafe\u0301 ☕")}, {"language", "xx_LATIN"}}).toList();
    ASSERT_EQ(misspelled.size(), 1);
    // Only the plain "cafe" is wrong: "café" takes 0 to 3, the emoji 5 and 6, and "naïve" 8 to 12,
    // so it starts at 14. The decomposed spelling passes although Latin-1 has no combining accent,
    // so it has to be composed before conversion.
    EXPECT_EQ(misspelled[0].toMap().value("start").toInt(), 14);
    EXPECT_EQ(misspelled[0].toMap().value("length").toInt(), 4);
    EXPECT_TRUE(call("suggest", {{"word", "cafe"}, {"language", "xx_LATIN"}}).toStringList().contains(
        QString::fromUtf8("café")));

    // A word the character set cannot hold is reported, and can still be added.
    const QString greek = QString::fromUtf8("καφές");
    EXPECT_EQ(call("check", {{"text", greek}}).toList().size(), 1);
    call("add", {{"word", greek}});
    // Latin-1 has no Greek letters, so the added word has to be recognised without converting it
    // to the dictionary's character set.
    EXPECT_TRUE(call("check", {{"text", greek}}).toList().isEmpty());
}

} // namespace
