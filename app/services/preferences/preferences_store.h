#pragma once

// The key-value preferences store: a handful of user choices kept between
// runs. Values have one of a few kinds; reading a key as the wrong kind is a
// read failure. Every failure (unreadable file, failed write, wrong kind)
// surfaces as PreferencesError; the stores and state holders built on top
// catch it and fall back to their defaults.

#include "app/app_export.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

class QSettings;
class QVariant;

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane {

class CORVANE_APP_EXPORT PreferencesError : public std::runtime_error {
public:
    explicit PreferencesError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// One stored value: text, boolean, real, integer or list of text.
using PreferenceValue = std::variant<QString, bool, double, qint64, QStringList>;

// The kind's name as it appears in error texts ("text", "boolean", ...).
QString preferenceKindName(const PreferenceValue &value);

class CORVANE_APP_EXPORT PreferencesStore {
public:
    virtual ~PreferencesStore();

    // The raw operations a store implements. Each throws PreferencesError on
    // failure.
    virtual std::optional<PreferenceValue> read(const QString &key) = 0;
    virtual void write(const QString &key, const PreferenceValue &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual void clear() = 0;
    virtual QStringList keys() = 0;

    // Typed reads: none when the key is missing; PreferencesError when the
    // value is of another kind.
    std::optional<QString> getString(const QString &key);
    std::optional<bool> getBool(const QString &key);
    std::optional<double> getDouble(const QString &key);
    std::optional<QStringList> getStringList(const QString &key);

    void setString(const QString &key, const QString &value) { write(key, value); }
    void setBool(const QString &key, bool value) { write(key, value); }
    void setDouble(const QString &key, double value) { write(key, value); }
    void setStringList(const QString &key, const QStringList &value) { write(key, value); }
};

// The store used in production: the host's key-value preferences service,
// reached through its channel. The service keeps every value with its kind
// in one file; a failure it reports (or a missing service) surfaces as
// PreferencesError.
class CORVANE_APP_EXPORT ChannelPreferencesStore final : public PreferencesStore {
public:
    explicit ChannelPreferencesStore(platform::ChannelRegistry &registry);

    std::optional<PreferenceValue> read(const QString &key) override;
    void write(const QString &key, const PreferenceValue &value) override;
    void remove(const QString &key) override;
    void clear() override;
    QStringList keys() override;

private:
    QVariant call(const QString &method, const QVariantMap &arguments);

    platform::ChannelRegistry &m_registry;
};

// The settings file (INI syntax) that earlier versions kept in the
// application's config folder, with values written under a kind prefix
// ("real:16", "list:[\"a\"]"). Read once to carry its values over.
class CORVANE_APP_EXPORT SettingsFilePreferencesStore final : public PreferencesStore {
public:
    explicit SettingsFilePreferencesStore(const QString &filePath);
    ~SettingsFilePreferencesStore() override;

    std::optional<PreferenceValue> read(const QString &key) override;
    void write(const QString &key, const PreferenceValue &value) override;
    void remove(const QString &key) override;
    void clear() override;
    QStringList keys() override;

    QString filePath() const;

    // Where earlier versions kept the file.
    static QString defaultFilePath();

private:
    void checkReadable() const;
    void syncOrThrow(const char *operation);

    std::unique_ptr<QSettings> m_settings;
};

// Carries the values of the earlier settings file at `legacyPath` over into
// `store` once: keys the store already holds keep their value, and the file
// is deleted when every value has been carried over. Returns the number of
// values written; a failure is logged and leaves the file for the next start.
CORVANE_APP_EXPORT int carryOverLegacyPreferences(const QString &legacyPath, PreferencesStore &store);

// A store held in memory; for tools and tests.
class CORVANE_APP_EXPORT MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<PreferenceValue> read(const QString &key) override;
    void write(const QString &key, const PreferenceValue &value) override;
    void remove(const QString &key) override;
    void clear() override;
    QStringList keys() override;

private:
    std::map<QString, PreferenceValue> m_values;
};

// The process-wide store, a ChannelPreferencesStore on the process-wide
// channel registry, created on first use; the first use also carries over
// the file of earlier versions.
PreferencesStore &defaultPreferencesStore();

} // namespace corvane
