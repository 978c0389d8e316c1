/*
 * Asks the spell-check channel about languages, texts and words, and turns its untyped replies
 * into typed results. A request packs its arguments into a map and goes through call, which turns
 * a missing handler into a null value; the request then answers false or an empty list. A non-null
 * reply of the wrong overall shape ends in MalformedSpellReply. The client holds no state besides
 * its reference to the channel registry, so one request does not affect the next.
 */
#include "spell_check/vesk_spell_check.h"

#include "platform/channels/channel_registry.h"

#include <limits>

namespace corvane {

namespace {

const QString kIsAvailable = QStringLiteral("isAvailable");
const QString kCheck = QStringLiteral("check");
const QString kSuggest = QStringLiteral("suggest");
const QString kLanguage = QStringLiteral("language");
const QString kText = QStringLiteral("text");
const QString kWord = QStringLiteral("word");
const QString kStart = QStringLiteral("start");
const QString kLength = QStringLiteral("length");
const QString kReplacement = QStringLiteral("replacement");

// Without a language the key is still sent, holding a null value.
QVariant languageArgument(const std::optional<QString> &language)
{
    return language ? QVariant(*language) : QVariant();
}

// The value of an integer reply field; floating-point and text values are
// not integers.
std::optional<int> integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        // The range is tested on the 64-bit value, before the cast: 2147483648 fits a qlonglong
        // but not an int, so it gives nullopt instead of a wrapped negative number.
        if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    default:
        return std::nullopt;
    }
}

[[noreturn]] void malformed(const char *what)
{
    throw MalformedSpellReply(what);
}

bool isList(const QVariant &value)
{
    // Either list type will do, since toList() turns a QStringList into variants holding strings
    // and both are then walked alike.
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace

const QString VeskSpellCheck::channelName = QStringLiteral("vesk_spell_check");

QString SpellError::toString() const
{
    QString text = QStringLiteral("SpellError(start: %1, length: %2").arg(start).arg(length);
    // Appended after the arg() calls, so a "%1" inside the replacement stays as it is.
    if (replacement)
        text += QStringLiteral(", replacement: ") + *replacement;
    return text + QLatin1Char(')');
}

VeskSpellCheck::VeskSpellCheck(const corvane::platform::ChannelRegistry &registry)
    : m_registry(registry)
{
}

VeskSpellCheck &VeskSpellCheck::instance()
{
    static VeskSpellCheck client(corvane::platform::ChannelRegistry::instance());
    return client;
}

QCoro::Task<QVariant> VeskSpellCheck::call(QString method, QVariantMap arguments) const
{
    try {
        co_return co_await m_registry.invoke(channelName, method, arguments);
    } catch (const corvane::platform::MissingChannelError &) {
        // The requests read null as "not installed", so a handler that itself replies null is
        // treated the same way.
        co_return QVariant();
    }
}

QCoro::Task<bool> VeskSpellCheck::isAvailable(std::optional<QString> language) const
{
    QVariantMap arguments;
    arguments.insert(kLanguage, languageArgument(language));
    const QVariant reply = co_await call(kIsAvailable, arguments);
    if (reply.isNull())
        co_return false;
    // toBool() alone would also accept the number 1 or the text "yes" as true, so the type is
    // compared first.
    if (reply.typeId() != QMetaType::Bool)
        malformed("isAvailable: the reply is not a boolean");
    co_return reply.toBool();
}

QCoro::Task<QList<SpellError>> VeskSpellCheck::check(QString text, std::optional<QString> language) const
{
    QList<SpellError> errors;
    if (text.isEmpty())
        co_return errors;
    QVariantMap arguments;
    arguments.insert(kText, text);
    arguments.insert(kLanguage, languageArgument(language));
    const QVariant reply = co_await call(kCheck, arguments);
    if (reply.isNull())
        co_return errors;
    if (!isList(reply))
        malformed("check: the reply is not a list");
    for (const QVariant &item : reply.toList()) {
        // An entry that is not a map is passed over, while a map without usable offsets fails the
        // whole check and drops the errors gathered so far.
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = item.toMap();
        const auto start = integerValue(map.value(kStart));
        const auto length = integerValue(map.value(kLength));
        if (!start || !length)
            malformed("check: a misspelling lacks an integer start or length");
        SpellError error{*start, *length, std::nullopt};
        const QVariant replacement = map.value(kReplacement);
        // With the key absent or holding something other than text, the error is kept without a
        // replacement.
        if (replacement.typeId() == QMetaType::QString)
            error.replacement = replacement.toString();
        errors.append(error);
    }
    co_return errors;
}

QCoro::Task<QStringList> VeskSpellCheck::suggest(QString word, std::optional<QString> language) const
{
    QStringList suggestions;
    if (word.isEmpty())
        co_return suggestions;
    QVariantMap arguments;
    arguments.insert(kWord, word);
    arguments.insert(kLanguage, languageArgument(language));
    const QVariant reply = co_await call(kSuggest, arguments);
    if (reply.isNull())
        co_return suggestions;
    if (!isList(reply))
        malformed("suggest: the reply is not a list");
    for (const QVariant &item : reply.toList()) {
        // Stricter than check: a single entry of another type rejects the whole reply.
        if (item.typeId() != QMetaType::QString)
            malformed("suggest: a suggestion is not a text");
        suggestions.append(item.toString());
    }
    co_return suggestions;
}

} // namespace corvane
