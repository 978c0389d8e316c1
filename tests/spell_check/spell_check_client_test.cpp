/*
 * Exercises the spell-check client and the caching service above it, mostly against a fake channel
 * handler that records calls and gives scripted replies. A test sets the fake's replies, runs a
 * request to its end with runTask, then checks both the result and the calls that reached the
 * channel. Fake, client and service share one registry, which has to exist before them. The last
 * test puts the real plugin in place of the fake and follows the whole path down to Hunspell.
 */
#include "platform/channels/channel_registry.h"
#include "run_task.h"
#include "spell_check/vesk_spell_check.h"
#include "spell_check/vesk_spell_check_service.h"

#include "host/spell/vesk_spell_check_plugin.h"

#include <coroutine>
#include <deque>
#include <functional>

#include <gtest/gtest.h>

using corvane::MalformedSpellReply;
using corvane::SpellError;
using corvane::SuggestionSpan;
using corvane::VeskSpellCheck;
using corvane::VeskSpellCheckService;
using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Keeps a channel call waiting until the test lets it go.
struct Hold {
    // Set only while a call is suspended here; release() clears it before resuming, so a second
    // release() cannot resume the same handle again.
    std::coroutine_handle<> waiter;
    bool released = false;

    // The awaiter points back at this Hold, so the Hold must stay at its address while a call
    // waits. If release() came first, await_ready() is true and the call goes on without
    // suspending.
    auto wait()
    {
        struct Awaiter {
            Hold *hold;
            bool await_ready() const { return hold->released; }
            void await_suspend(std::coroutine_handle<> h) { hold->waiter = h; }
            void await_resume() const {}
        };
        return Awaiter{this};
    }
    void release()
    {
        released = true;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

struct Call {
    QString method;
    QVariantMap args;
};

// A stand-in for the spell-check service that records every call.
class FakeSpellChannel {
public:
    explicit FakeSpellChannel(ChannelRegistry &registry)
    {
        // The handler captures this, so the fake must still exist whenever a call arrives through
        // the registry.
        registry.registerChannel("VeskSpellCheckPlugin", "vesk_spell_check",
                                 [this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                                     const QVariantMap args = arguments.toMap();
                                     // Recorded before any waiting or throwing, so held and
                                     // failing checks are counted too.
                                     calls.push_back({method, args});
                                     if (method == "check" && holdChecks) {
                                         // The reference is used across the suspension while later
                                         // checks may append more entries. A deque keeps
                                         // references to its elements valid when it grows at the
                                         // end; a vector could move them.
                                         Hold &hold = holds.emplace_back();
                                         co_await hold.wait();
                                     }
                                     // The reply is worked out after the hold, so a held check
                                     // uses the reply functions as they are at its release. An
                                     // exception from answer() passes through the coroutine to the
                                     // caller awaiting it.
                                     co_return answer(method, args);
                                 });
    }

    QVariant answer(const QString &method, const QVariantMap &args)
    {
        if (method == "isAvailable") {
            // A missing key and a null value both read as null here, so the available function
            // sees std::nullopt for either.
            const QVariant language = args.value("language");
            return available(language.isNull() ? std::optional<QString>() : language.toString());
        }
        if (method == "check") {
            const QString text = args.value("text").toString();
            if (failingTexts.contains(text))
                throw ChannelError("bad-args", "check requires 'text'");
            return checkReply(text);
        }
        // A word with no entry gets an empty list, not an error.
        if (method == "suggest")
            return suggestions.value(args.value("word").toString());
        ChannelRegistry::notImplemented("vesk_spell_check", method);
    }

    QStringList methods() const
    {
        QStringList names;
        for (const auto &c : calls)
            names << c.method;
        return names;
    }
    int count(const QString &method) const { return static_cast<int>(methods().count(method)); }

    // By default every language is available and no text has misspellings, so a test overrides
    // only the replies it cares about.
    std::function<bool(std::optional<QString>)> available = [](auto) { return true; };
    std::function<QVariant(const QString &)> checkReply = [](const QString &) { return QVariantList{}; };
    QHash<QString, QStringList> suggestions;
    QSet<QString> failingTexts;
    bool holdChecks = false;
    // One entry per held check in order of arrival, so holds[0] belongs to the first.
    std::deque<Hold> holds;
    std::vector<Call> calls;
};

// Builds one item of a "check" reply. The "replacement" key is left out when there is none, rather
// than sent as null.
QVariantMap misspelling(int start, int length, const QVariant &replacement = {})
{
    QVariantMap map{{"start", start}, {"length", length}};
    if (!replacement.isNull())
        map.insert("replacement", replacement);
    return map;
}

TEST(VeskSpellCheckClient, ParsesRepliesAndSendsTheLanguage)
{
    ChannelRegistry registry;
    FakeSpellChannel fake(registry);
    VeskSpellCheck client(registry);
    fake.checkReply = [](const QString &) {
        // The string and the number are not maps and are skipped, so four items yield two errors.
        return QVariantList{"not a map", misspelling(1, 2), misspelling(3, 1, "fix"), 7};
    };
    fake.suggestions["wrold"] = {"world", "wold"};

    const QList<SpellError> errors = runTask(client.check("x wrold", std::nullopt));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], (SpellError{1, 2, std::nullopt}));
    // The end is exclusive: start 3 plus length 1.
    EXPECT_EQ(errors[1].end(), 4);
    EXPECT_EQ(errors[0].toString(), "SpellError(start: 1, length: 2)");
    EXPECT_EQ(errors[1].toString(), "SpellError(start: 3, length: 1, replacement: fix)");
    EXPECT_EQ(runTask(client.suggest("wrold", QString("en-US"))), (QStringList{"world", "wold"}));
    EXPECT_TRUE(runTask(client.isAvailable()));

    ASSERT_EQ(fake.calls.size(), 3u);
    // The language is always sent, as null when none is wanted.
    EXPECT_TRUE(fake.calls[0].args.contains("language"));
    EXPECT_TRUE(fake.calls[0].args.value("language").isNull());
    EXPECT_EQ(fake.calls[1].args.value("language").toString(), "en-US");

    // Empty input needs no call.
    EXPECT_TRUE(runTask(client.check("", std::nullopt)).isEmpty());
    EXPECT_TRUE(runTask(client.suggest("", std::nullopt)).isEmpty());
    EXPECT_EQ(fake.calls.size(), 3u);

    // A misspelling without integer offsets is a broken reply.
    fake.checkReply = [](const QString &) { return QVariantList{QVariantMap{{"start", 1.5}, {"length", 2}}}; };
    EXPECT_THROW(runTask(client.check("abc", std::nullopt)), MalformedSpellReply);
    // A null reply, unlike one with bad offsets, counts as no misspellings.
    fake.checkReply = [](const QString &) { return QVariant(); };
    EXPECT_TRUE(runTask(client.check("abc", std::nullopt)).isEmpty());
}

// No channel is registered here, and the client answers false or empty instead of throwing. The
// service returns std::nullopt, which callers can tell apart from the empty list that means a
// checked text without mistakes.
TEST(VeskSpellCheckClient, WithoutTheServiceNothingIsAvailable)
{
    ChannelRegistry registry;
    VeskSpellCheck client(registry);
    EXPECT_FALSE(runTask(client.isAvailable(QString("en-US"))));
    EXPECT_TRUE(runTask(client.check("wrold", std::nullopt)).isEmpty());
    EXPECT_TRUE(runTask(client.suggest("wrold", std::nullopt)).isEmpty());

    VeskSpellCheckService service(client);
    EXPECT_EQ(runTask(service.fetchSpellCheckSuggestions(QLocale("en_US"), "wrold")), std::nullopt);
}

class SpellService : public ::testing::Test {
protected:
    std::optional<QList<SuggestionSpan>> fetch(const QString &text, const QLocale &locale = QLocale("en_US"))
    {
        return runTask(service.fetchSpellCheckSuggestions(locale, text));
    }

    // Members are built from top to bottom and destroyed in reverse, so this order keeps each
    // object alive for those that refer to it.
    ChannelRegistry registry;
    FakeSpellChannel fake{registry};
    VeskSpellCheck client{registry};
    VeskSpellCheckService service{client};
};

TEST_F(SpellService, AnswersRepeatedTextsAndWordsFromItsCaches)
{
    EXPECT_EQ(fetch("all good"), QList<SuggestionSpan>{});
    EXPECT_EQ(fetch("all good"), QList<SuggestionSpan>{});
    // The second fetch added no call at all, so a result without misspellings is cached too.
    EXPECT_EQ(fake.methods(), (QStringList{"isAvailable", "check"}));
    EXPECT_EQ(fake.calls[0].args.value("language").toString(), "en-US");

    fake.checkReply = [](const QString &text) {
        QVariantList list;
        // Reports each occurrence in turn; "wrold wrold" gives starts 0 and 6.
        for (qsizetype at = text.indexOf("wrold"); at >= 0; at = text.indexOf("wrold", at + 1))
            list << misspelling(int(at), 5);
        return list;
    };
    fake.suggestions["wrold"] = {"world"};
    // Spans carry an exclusive end instead of a length, so start 6 with length 5 becomes 6 to 11.
    const QList<SuggestionSpan> twice{{0, 5, {"world"}}, {6, 11, {"world"}}};
    EXPECT_EQ(fetch("wrold wrold"), twice);
    EXPECT_EQ(fetch("a wrold"), (QList<SuggestionSpan>{{2, 7, {"world"}}}));
    // Three occurrences in two different texts cost one "suggest" call, because suggestions are
    // cached by word and not by text.
    EXPECT_EQ(fake.count("suggest"), 1);
    EXPECT_EQ(fake.count("isAvailable"), 1);
}

TEST_F(SpellService, ClampsRangesAndLimitsSuggestions)
{
    fake.checkReply = [](const QString &) {
        // The text below has 11 units. The range 6 to 46 is cut to 6 to 11, and -2 to 1 becomes 0
        // to 1. The item at 30 lies past the end and the last has no length, so neither gives a
        // span.
        return QVariantList{misspelling(0, 5, "Hello"), misspelling(6, 40), misspelling(-2, 3), misspelling(30, 2),
                            misspelling(3, 0)};
    };
    fake.suggestions["wrold"] = {"world", "word", "wold", "would", "rold", "wrote", "old", "weld"};
    fake.suggestions["he"] = {"the"};
    const auto spans = fetch("hallo wrold");
    // Stops the test on std::nullopt, which must not be dereferenced below.
    ASSERT_TRUE(spans);
    EXPECT_EQ(*spans, (QList<SuggestionSpan>{
                          {0, 5, {"Hello"}},
                          {6, 11, {"world", "word", "wold", "would", "rold"}},
                          {0, 1, {}},
                      }));
    // The replacement spares a "suggest" call for its word.
    QStringList asked;
    for (const auto &c : fake.calls)
        if (c.method == "suggest")
            asked << c.args.value("word").toString();
    // The words asked about are cut from the text after clamping, so the item at -2 asks for "h".
    // It has no suggestions, yet its span is kept with an empty list.
    EXPECT_EQ(asked, (QStringList{"wrold", "h"}));
}

TEST_F(SpellService, FallsBackToTheCheckersOwnLanguageChoice)
{
    // Refuses any named language and accepts only a request without one, which forces the service
    // to ask a second time.
    fake.available = [](std::optional<QString> language) { return !language; };
    fake.checkReply = [](const QString &) { return QVariantList{misspelling(0, 3)}; };
    fake.suggestions["abc"] = {"ABC"};
    EXPECT_EQ(fetch("abc"), (QList<SuggestionSpan>{{0, 3, {"ABC"}}}));
    for (const auto &c : fake.calls) {
        if (c.method != "isAvailable") {
            EXPECT_TRUE(c.args.value("language").isNull()) << c.method.toStdString();
        }
    }

    // A new service starts without the answers the fixture's service has already cached.
    VeskSpellCheckService other(client);
    fake.available = [](std::optional<QString>) { return false; };
    fake.calls.clear();
    EXPECT_EQ(runTask(other.fetchSpellCheckSuggestions(QLocale("de_DE"), "abc")), std::nullopt);
    // One refusal for the locale's language and one for no language end the request before any
    // check is sent.
    EXPECT_EQ(fake.methods(), (QStringList{"isAvailable", "isAvailable"}));
}

TEST_F(SpellService, RunsOneRequestAtATimeEvenWhenOneFails)
{
    fake.holdChecks = true;
    fake.failingTexts = {"first"};
    // Both requests are started before either can finish, since the first check stays held.
    auto first = service.fetchSpellCheckSuggestions(QLocale("en_US"), "first");
    auto second = service.fetchSpellCheckSuggestions(QLocale("en_US"), "second");
    ASSERT_TRUE(waitUntil([&] { return fake.holds.size() == 1; }));
    // Gives a second request that did not wait its turn the chance to reach the channel; otherwise
    // the count below could be 1 merely because no events had run.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("check"), 1) << "the second request started before the first finished";

    fake.holds[0].release();
    EXPECT_THROW(runTask(std::move(first)), ChannelError);
    // The second check arrives only now, which shows that a failed request still lets the next one
    // run.
    ASSERT_TRUE(waitUntil([&] { return fake.holds.size() == 2; }));
    fake.holds[1].release();
    EXPECT_EQ(runTask(std::move(second)), QList<SuggestionSpan>{});

    QStringList checked;
    for (const auto &c : fake.calls)
        if (c.method == "check")
            checked << c.args.value("text").toString();
    EXPECT_EQ(checked, (QStringList{"first", "second"}));
}

TEST_F(SpellService, DropsTheOldestResultPastTheCacheLimit)
{
    // The loop includes the limit itself, so it fetches one distinct text more than the cache
    // holds and pushes out "text 0".
    for (int i = 0; i <= VeskSpellCheckService::cacheLimit; ++i)
        fetch(QString("text %1").arg(i));
    EXPECT_EQ(fake.count("check"), VeskSpellCheckService::cacheLimit + 1);
    // This is the oldest text still held, so no new check is made; "text 0" below needs one.
    fetch("text 1");
    EXPECT_EQ(fake.count("check"), VeskSpellCheckService::cacheLimit + 1);
    fetch("text 0");
    EXPECT_EQ(fake.count("check"), VeskSpellCheckService::cacheLimit + 2);
}

TEST(SpellCheckEndToEnd, UnderlinesMisspellingsFromHunspell)
{
    ChannelRegistry registry;
    corvane::spell::VeskSpellCheckPlugin::registerWith(registry);
    VeskSpellCheck client(registry);
    VeskSpellCheckService service(client);

    // "en-US" is not a dictionary name, so the checker picks the language.
    const QString text = QString::fromUtf8("Thé 🎧 hte wrold");
    const auto spans = runTask(service.fetchSpellCheckSuggestions(QLocale("en_US"), text));
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 3);
    EXPECT_EQ(text.mid((*spans)[0].start, (*spans)[0].end - (*spans)[0].start), QString::fromUtf8("Thé"));
    // Offsets count UTF-16 units: "Thé" takes 0 to 2, a space 3, the emoji 4 and 5, and another
    // space 6.
    EXPECT_EQ((*spans)[1].start, 7);
    EXPECT_EQ((*spans)[1].end, 10);
    EXPECT_EQ((*spans)[2].start, 11);
    EXPECT_EQ((*spans)[2].end, 16);
    EXPECT_TRUE((*spans)[2].suggestions.contains("world"));
    // Hunspell offers many more corrections for "hte" than are shown.
    EXPECT_GT(runTask(client.suggest("hte", std::nullopt)).size(), VeskSpellCheckService::maxSuggestions);
    EXPECT_EQ((*spans)[1].suggestions.size(), VeskSpellCheckService::maxSuggestions);
    EXPECT_EQ((*spans)[1].suggestions.first(), "the");
}

} // namespace
