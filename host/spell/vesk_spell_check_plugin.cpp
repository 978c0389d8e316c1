/*
 * Turns calls on the spell-check channel into HunspellChecker calls, and the results into plain
 * variants. Both registerWith() and the exported C function get their handler from makeHandler(),
 * whose lambda keeps one SpellCheckServer alive. In it, handle() unpacks the arguments and picks
 * the action by method name, throwing ChannelError for a missing argument or an unknown method.
 * Language, learned words and ignored words are state that lasts from one call to the next, for as
 * long as a copy of the handler exists.
 */
#include "host/spell/vesk_spell_check_plugin.h"

#include "host/spell/hunspell_checker.h"
#include "platform/channels/channel_registry.h"

#include <QSet>
#include <QVariant>

#include <memory>
#include <optional>

namespace corvane::spell {

namespace {

const QString kChannel = QStringLiteral("vesk_spell_check");

using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;

// One registration of the service: the checker and the words ignored for
// this registration's lifetime.
class SpellCheckServer {
public:
    explicit SpellCheckServer(const QStringList &dictionaryDirs)
        : m_checker(dictionaryDirs)
    {
    }

    QVariant handle(const QString &method, const QVariant &arguments)
    {
        // Arguments that are not a map become an empty one, so a method that needs a value answers
        // "bad-args".
        const QVariantMap args = argumentMap(arguments);
        if (method == QLatin1String("isAvailable"))
            return isAvailable(stringArgument(args, QStringLiteral("language")));
        if (method == QLatin1String("check")) {
            const auto text = required(args, QStringLiteral("text"), QStringLiteral("check requires 'text'"));
            return check(text, stringArgument(args, QStringLiteral("language")));
        }
        if (method == QLatin1String("suggest")) {
            const auto word = required(args, QStringLiteral("word"), QStringLiteral("suggest requires 'word'"));
            return suggest(word, stringArgument(args, QStringLiteral("language")));
        }
        if (method == QLatin1String("add")) {
            // A learned word reaches hunspell itself, while an ignored one is only skipped by
            // check().
            m_checker.learnWord(required(args, QStringLiteral("word"), QStringLiteral("add requires 'word'")));
            return {};
        }
        if (method == QLatin1String("ignore")) {
            const auto word = required(args, QStringLiteral("word"), QStringLiteral("ignore requires 'word'"));
            // Stored in composed form because the checker compares composed words with this set.
            m_ignored.insert(HunspellChecker::lookupForm(word));
            return {};
        }
        // This call always throws, so the function needs no return value after it.
        ChannelRegistry::notImplemented(kChannel, method);
    }

private:
    static QVariantMap argumentMap(const QVariant &arguments)
    {
        switch (arguments.typeId()) {
        case QMetaType::QVariantMap:
            return arguments.toMap();
        // A hash is copied into a map so that the argument helpers have a single type to search.
        case QMetaType::QVariantHash: {
            const QVariantHash hash = arguments.toHash();
            QVariantMap map;
            for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
                map.insert(it.key(), it.value());
            return map;
        }
        default:
            return {};
        }
    }

    // A key counts only when it holds a string.
    static std::optional<QString> stringArgument(const QVariantMap &args, const QString &key)
    {
        const auto it = args.constFind(key);
        // A number or null under the key counts as absent, but an empty string is present: check
        // with an empty 'text' returns an empty list, not an error.
        if (it == args.constEnd() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    }

    static QString required(const QVariantMap &args, const QString &key, const QString &message)
    {
        auto value = stringArgument(args, key);
        if (!value)
            throw ChannelError(QStringLiteral("bad-args"), message);
        return *value;
    }

    QVariant isAvailable(const std::optional<QString> &language) const
    {
        // Without a language the checker picks one itself, which needs at
        // least one dictionary.
        if (!language)
            return !m_checker.availableLanguages().isEmpty();
        // Names are compared exactly, so "en" is not available when only "en_US" was found.
        return m_checker.hasLanguage(*language);
    }

    void applyLanguage(const std::optional<QString> &language)
    {
        // An unknown language is treated like none: automatic mode goes on and the checker's
        // current language stays. After a call naming "de_DE", a call without a language still
        // uses "de_DE" if that dictionary exists.
        if (language && m_checker.hasLanguage(*language)) {
            m_checker.setAutomaticallyIdentifiesLanguages(false);
            m_checker.setLanguage(*language);
        } else {
            m_checker.setAutomaticallyIdentifiesLanguages(true);
        }
    }

    QVariant check(const QString &text, const std::optional<QString> &language)
    {
        applyLanguage(language);
        QVariantList ranges;
        // Offsets pass through unchanged, in UTF-16 units. If only the first word of "teh cat" is
        // rejected, the list holds one map with start 0 and length 3.
        for (const auto &range : m_checker.check(text, m_ignored))
            ranges.append(QVariantMap{{QStringLiteral("start"), range.start}, {QStringLiteral("length"), range.length}});
        return ranges;
    }

    QVariant suggest(const QString &word, const std::optional<QString> &language)
    {
        applyLanguage(language);
        // The language is passed on as well, and guesses() falls back to the current one if it has
        // no dictionary.
        return m_checker.guesses(word, language);
    }

    HunspellChecker m_checker;
    QSet<QString> m_ignored;
};

ChannelRegistry::SyncHandler makeHandler(const QStringList &dictionaryDirs)
{
    // A std::function must be copyable, and the registry copies handlers for each call. The shared
    // pointer makes those copies use one server, so its words are not lost. Each makeHandler()
    // call creates a separate server with its own sets.
    auto server = std::make_shared<SpellCheckServer>(dictionaryDirs);
    return [server](const QString &method, const QVariant &arguments) { return server->handle(method, arguments); };
}

} // namespace

QStringList VeskSpellCheckPlugin::systemDictionaryDirs()
{
    // The order matters: when a language is found in several of these folders, the earlier one
    // wins. A folder that does not exist simply yields no files.
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
            QStringLiteral("/usr/share/myspell/dicts")};
}

void VeskSpellCheckPlugin::registerWith(ChannelRegistry &registry)
{
    registerWith(registry, systemDictionaryDirs());
}

void VeskSpellCheckPlugin::registerWith(ChannelRegistry &registry, const QStringList &dictionaryDirs)
{
    // Registered as synchronous, so the channel can be reached through both invoke() and
    // invokeNow().
    registry.registerSyncChannel(QStringLiteral("VeskSpellCheckPlugin"), kChannel, makeHandler(dictionaryDirs));
}

} // namespace corvane::spell

// `handler` must point to an existing object, as it is assigned without a test. Nothing is
// registered here; the caller does that with the handler it receives.
void vesk_spell_check_make_handler(const QStringList *dictionaryDirs,
                                   corvane::platform::ChannelRegistry::SyncHandler *handler)
{
    using corvane::spell::VeskSpellCheckPlugin;
    *handler = corvane::spell::makeHandler(dictionaryDirs ? *dictionaryDirs : VeskSpellCheckPlugin::systemDictionaryDirs());
}
