/*
 * Offers typed preferences over three backends: an INI file, a map in memory and a platform
 * channel. The typed getters all go through the backend's read(), so a missing key gives none and
 * a value of the wrong kind throws PreferencesError. The file backend stores tagged text under
 * escaped keys, while the channel backend passes QVariants and turns channel errors into
 * PreferencesError. defaultPreferencesStore() hands out one channel store, and its first call also
 * moves over what an earlier preferences file still holds.
 */
#include "app/services/preferences/preferences_store.h"

#include "app/services/preferences/preference_log.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace corvane {

namespace {

// Keys may hold device names, which can contain the settings file's group
// separators; escape them so every key stays one flat entry.
QString escapeKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        // The percent sign is escaped as well, which keeps the mapping reversible: "a/b%" becomes
        // "a%2Fb%25".
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString unescapeKey(const QString &key)
{
    QString out = key;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    // "%25" has to be undone last. The key "%2F" is stored as "%252F"; undoing "%25" first would
    // give "%2F", which would then wrongly turn into "/".
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

QString realToText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // 17 significant digits are enough for any finite double to read back as exactly the same
    // value, at the price of longer text: 0.1 is stored as 0.10000000000000001.
    return QString::number(v, 'g', 17);
}

// Puts the kind in front of the value, because the INI file itself does not keep types: true
// becomes "bool:true", 12.5 becomes "real:12.5" and a list of a and b becomes list:["a","b"]. The
// tags and the special words must stay in step with decode().
QString encode(const PreferenceValue &value)
{
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return QStringLiteral("text:") + v;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
            else if constexpr (std::is_same_v<T, double>)
                return QStringLiteral("real:") + realToText(v);
            else if constexpr (std::is_same_v<T, qint64>)
                return QStringLiteral("int:") + QString::number(v);
            else
                return QStringLiteral("list:")
                    + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(v)).toJson(QJsonDocument::Compact));
        },
        value);
}

PreferenceValue decode(const QString &key, const QString &text)
{
    // Always throws; the declared return type only lets it stand in return statements and in the
    // conditional expressions below.
    const auto fail = [&]() -> PreferenceValue {
        throw PreferencesError(QStringLiteral("Unreadable value under \"%1\"").arg(key));
    };
    // Only the first colon separates kind from payload, so the text "a:b", stored as "text:a:b",
    // comes back whole.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return fail();
    const QString kind = text.left(colon);
    const QString payload = text.mid(colon + 1);
    if (kind == u"text")
        return payload;
    if (kind == u"bool") {
        if (payload == u"true")
            return true;
        if (payload == u"false")
            return false;
        return fail();
    }
    if (kind == u"real") {
        if (payload == u"nan")
            return std::nan("");
        if (payload == u"inf")
            return INFINITY;
        if (payload == u"-inf")
            return -INFINITY;
        bool ok = false;
        // The whole payload must be a number: an empty one or one with trailing letters clears ok
        // and is refused, not read as 0.
        const double d = payload.toDouble(&ok);
        return ok ? PreferenceValue(d) : fail();
    }
    if (kind == u"int") {
        bool ok = false;
        const qint64 n = payload.toLongLong(&ok);
        return ok ? PreferenceValue(n) : fail();
    }
    if (kind == u"list") {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            return fail();
        QStringList list;
        for (const QJsonValue &v : doc.array()) {
            // One element that is not a string rejects the whole list, so a caller never receives
            // a silently shortened one.
            if (!v.isString())
                return fail();
            list << v.toString();
        }
        return list;
    }
    return fail();
}

// Reads a value and insists on its kind, without converting between kinds: getDouble() on an entry
// stored as "int:5" throws, saying that the value is integer, not real. The wanted text is used
// only in that message.
template<typename T>
std::optional<T> typed(PreferencesStore &store, const QString &key, const char *wanted)
{
    const std::optional<PreferenceValue> value = store.read(key);
    if (!value)
        return std::nullopt;
    if (const T *v = std::get_if<T>(&*value))
        return *v;
    throw PreferencesError(QStringLiteral("The value under \"%1\" is %2, not %3")
                               .arg(key, preferenceKindName(*value), QString::fromLatin1(wanted)));
}

} // namespace

PreferencesError::PreferencesError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString preferenceKindName(const PreferenceValue &value)
{
    // The numbers follow the order of the alternatives in PreferenceValue, so reordering that
    // variant would silently change these names.
    switch (value.index()) {
    case 0: return QStringLiteral("text");
    case 1: return QStringLiteral("boolean");
    case 2: return QStringLiteral("real");
    case 3: return QStringLiteral("integer");
    default: return QStringLiteral("list of text");
    }
}

PreferencesStore::~PreferencesStore() = default;

std::optional<QString> PreferencesStore::getString(const QString &key) { return typed<QString>(*this, key, "text"); }
std::optional<bool> PreferencesStore::getBool(const QString &key) { return typed<bool>(*this, key, "boolean"); }
std::optional<double> PreferencesStore::getDouble(const QString &key) { return typed<double>(*this, key, "real"); }
std::optional<QStringList> PreferencesStore::getStringList(const QString &key)
{
    return typed<QStringList>(*this, key, "list of text");
}

// --- SettingsFilePreferencesStore -------------------------------------------

SettingsFilePreferencesStore::SettingsFilePreferencesStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

SettingsFilePreferencesStore::~SettingsFilePreferencesStore() = default;

QString SettingsFilePreferencesStore::filePath() const { return m_settings->fileName(); }

QString SettingsFilePreferencesStore::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("preferences.ini"));
}

// Called before writes as well as reads, so a file that QSettings could not parse is not modified
// by write() or remove(). Other error states pass here and are reported by syncOrThrow().
void SettingsFilePreferencesStore::checkReadable() const
{
    if (m_settings->status() == QSettings::FormatError)
        throw PreferencesError(QStringLiteral("The preferences file \"%1\" is unreadable").arg(m_settings->fileName()));
}

void SettingsFilePreferencesStore::syncOrThrow(const char *operation)
{
    // QSettings holds changes back and writes them later; syncing at once makes a failed write
    // surface in the call that caused it. The status has to be read after the sync to include its
    // outcome.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        throw PreferencesError(QStringLiteral("Could not %1 the preferences file \"%2\"")
                                   .arg(QString::fromLatin1(operation), m_settings->fileName()));
    }
}

std::optional<PreferenceValue> SettingsFilePreferencesStore::read(const QString &key)
{
    checkReadable();
    const QVariant raw = m_settings->value(escapeKey(key));
    if (!raw.isValid())
        return std::nullopt;
    // encode() always stores a single string. QSettings reads an unquoted value with commas as a
    // string list, so an entry edited by hand can arrive here with another type.
    if (raw.typeId() != QMetaType::QString)
        throw PreferencesError(QStringLiteral("Unreadable value under \"%1\"").arg(key));
    return decode(key, raw.toString());
}

void SettingsFilePreferencesStore::write(const QString &key, const PreferenceValue &value)
{
    checkReadable();
    m_settings->setValue(escapeKey(key), encode(value));
    syncOrThrow("write");
}

void SettingsFilePreferencesStore::remove(const QString &key)
{
    checkReadable();
    m_settings->remove(escapeKey(key));
    syncOrThrow("write");
}

void SettingsFilePreferencesStore::clear()
{
    // Unlike write() and remove(), this does not call checkReadable() before changing the
    // settings; a bad status still makes syncOrThrow() throw.
    m_settings->clear();
    syncOrThrow("clear");
}

QStringList SettingsFilePreferencesStore::keys()
{
    checkReadable();
    QStringList out;
    for (const QString &k : m_settings->allKeys())
        out << unescapeKey(k);
    return out;
}

// --- MemoryPreferencesStore -------------------------------------------------

std::optional<PreferenceValue> MemoryPreferencesStore::read(const QString &key)
{
    // Uses find() because operator[] would insert an entry for a missing key, which keys() would
    // then list.
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryPreferencesStore::write(const QString &key, const PreferenceValue &value) { m_values[key] = value; }
void MemoryPreferencesStore::remove(const QString &key) { m_values.erase(key); }
void MemoryPreferencesStore::clear() { m_values.clear(); }

QStringList MemoryPreferencesStore::keys()
{
    QStringList out;
    for (const auto &[k, v] : m_values)
        out << k;
    return out;
}

// --- ChannelPreferencesStore ------------------------------------------------

namespace {

// Maps a channel value to one of the preference kinds, widening Int to qint64 and Float to double.
// Any other type, including an invalid QVariant, throws.
PreferenceValue fromVariant(const QString &key, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::Int:
    case QMetaType::LongLong: return static_cast<qint64>(v.toLongLong());
    case QMetaType::QStringList: return v.toStringList();
    default: throw PreferencesError(QStringLiteral("Unreadable value under \"%1\"").arg(key));
    }
}

QVariant toVariant(const PreferenceValue &value)
{
    // Each alternative keeps its own type inside the QVariant, so a value handed back unchanged
    // passes fromVariant() with the same kind.
    return std::visit([](const auto &v) { return QVariant::fromValue(v); }, value);
}

} // namespace

ChannelPreferencesStore::ChannelPreferencesStore(platform::ChannelRegistry &registry) : m_registry(registry) {}

// The single way to the channel for this store. It translates both channel exceptions, so that
// code catching PreferencesError, such as the per-entry handling of callers, works with this
// backend too.
QVariant ChannelPreferencesStore::call(const QString &method, const QVariantMap &arguments)
{
    try {
        return m_registry.invokeNow(platform::channels::preferences, method, arguments);
    } catch (const platform::ChannelError &e) {
        throw PreferencesError(e.message());
    } catch (const platform::MissingChannelError &e) {
        throw PreferencesError(QString::fromUtf8(e.what()));
    }
}

std::optional<PreferenceValue> ChannelPreferencesStore::read(const QString &key)
{
    const QVariantMap values = call(QStringLiteral("getAll"), {{QStringLiteral("prefix"), key}}).toMap();
    // The request goes by prefix, so the reply may also hold longer keys with the same beginning;
    // asking for a device "A" may bring "AB" along. The exact lookup picks the right one. A reply
    // that is not a map converts to an empty one and reads as missing.
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    return fromVariant(key, *it);
}

void ChannelPreferencesStore::write(const QString &key, const PreferenceValue &value)
{
    call(QStringLiteral("setValue"), {{QStringLiteral("key"), key}, {QStringLiteral("value"), toVariant(value)}});
}

void ChannelPreferencesStore::remove(const QString &key)
{
    call(QStringLiteral("remove"), {{QStringLiteral("key"), key}});
}

void ChannelPreferencesStore::clear() { call(QStringLiteral("clear"), {}); }

QStringList ChannelPreferencesStore::keys()
{
    return call(QStringLiteral("getAll"), {{QStringLiteral("prefix"), QString()}}).toMap().keys();
}

// Copies the entries of an earlier settings file into the store, then deletes the file, and
// returns how many were written. A failure of the store ends the copying but leaves the file in
// place, so a later call can go on; keys already carried over are then skipped as present.
int carryOverLegacyPreferences(const QString &legacyPath, PreferencesStore &store)
{
    if (!QFile::exists(legacyPath))
        return 0;
    int carried = 0;
    try {
        // Lives only inside this try block, so the settings object is gone before its file is
        // removed below.
        SettingsFilePreferencesStore legacy(legacyPath);
        const QStringList present = store.keys();
        for (const QString &key : legacy.keys()) {
            // A value already in the store wins over the one in the file, so newer choices are not
            // overwritten.
            if (present.contains(key))
                continue;
            std::optional<PreferenceValue> value;
            try {
                value = legacy.read(key);
            } catch (const PreferencesError &e) {
                // One unreadable value is not worth keeping the whole file for.
                logPreferenceWarning(QStringLiteral("Dropping unreadable earlier preference \"%1\"").arg(key), e.message());
                continue;
            }
            if (!value)
                continue;
            store.write(key, *value);
            ++carried;
        }
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to carry over earlier preferences"), QString::fromUtf8(e.what()));
        return carried;
    }
    if (!QFile::remove(legacyPath))
        logPreferenceWarning(QStringLiteral("Failed to remove the earlier preferences file"), legacyPath);
    return carried;
}

PreferencesStore &defaultPreferencesStore()
{
    // The initialiser runs once, and other threads calling meanwhile wait for it, so nobody gets
    // the store before the carry-over has ended. Nothing called from it may call
    // defaultPreferencesStore(), because re-entering the initialisation of a static is undefined
    // behaviour.
    static ChannelPreferencesStore store = [] {
        ChannelPreferencesStore s(platform::ChannelRegistry::instance());
        carryOverLegacyPreferences(SettingsFilePreferencesStore::defaultFilePath(), s);
        return s;
    }();
    return store;
}

} // namespace corvane
