/*
 * Wraps the preferences store for the sync session: reads turn a failure into "not set" or false,
 * and single writes and removals log it and go on. Callers therefore cannot tell an unreadable
 * value from a missing one. The object holds only a pointer to the store, so copies share the same
 * data and the store must outlive them all.
 */
#include "app/services/sync/session_preferences.h"

#include "app/services/app_logger.h"
#include "app/services/preferences/preferences_store.h"

#include <QStringList>

#include <algorithm>
#include <exception>

namespace corvane {

const QString SessionPreferences::kUserId = QStringLiteral("id");

namespace {

const QString kFingerprint = QStringLiteral("auth_config_fingerprint");
const QString kOwner = QStringLiteral("local_data_owner_id");
const QString kProvisionedPrefix = QStringLiteral("account_provisioned_");
const QString kLegacyProvisioned = QStringLiteral("account_provisioned");
const QString kUnavailableReported = QStringLiteral("provisioning_unavailable_reported");
// clearPerUser matches keys by these beginnings: "picker_dir_x" goes, "local_data_owner_id" stays.
// The old "account_provisioned" key lacks the final underscore and is not matched, so
// forgetAccount removes it by name.
const QStringList kPerUserPrefixes = {QStringLiteral("video_source_path_"), QStringLiteral("picker_dir_"),
                                      QStringLiteral("account_provisioned_")};

} // namespace

std::optional<QString> SessionPreferences::readString(const QString &key) const
{
    try {
        return m_store->getString(key);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read preference ") + key, e);
        return std::nullopt;
    }
}

void SessionPreferences::writeString(const QString &key, const QString &value)
{
    // Each write is a synced write of the whole store, and the session writes
    // the owner and the fingerprint again at every start: a value already
    // stored is left as it is.
    std::optional<QString> stored;
    try {
        stored = m_store->getString(key);
    } catch (const std::exception &) {
        // Unreadable or of another type: written anew below.
    }
    // An unset or unreadable key leaves this empty, which equals no value, not even an empty
    // string, so the write goes ahead.
    if (stored == value)
        return;
    try {
        m_store->setString(key, value);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not write preference ") + key, e);
    }
}

void SessionPreferences::writeBool(const QString &key, bool value)
{
    try {
        m_store->setBool(key, value);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not write preference ") + key, e);
    }
}

void SessionPreferences::remove(const QString &key)
{
    try {
        m_store->remove(key);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not remove preference ") + key, e);
    }
}

std::optional<QString> SessionPreferences::userId() const
{
    auto id = readString(kUserId);
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

std::function<QString()> SessionPreferences::userIdReader() const
{
    // Captures the store pointer rather than this object, so the reader may outlive the
    // SessionPreferences it came from, though not the store. The id is looked up on each call, so
    // a later sign-out shows as empty.
    return [store = m_store] {
        try {
            return store->getString(kUserId).value_or(QString());
        } catch (...) {
            return QString();
        }
    };
}

void SessionPreferences::forgetUserId() { remove(kUserId); }

std::optional<QString> SessionPreferences::fingerprint() const { return readString(kFingerprint); }

void SessionPreferences::setFingerprint(const QString &fingerprint) { writeString(kFingerprint, fingerprint); }

void SessionPreferences::forgetFingerprint() { remove(kFingerprint); }

std::optional<QString> SessionPreferences::dataOwner() const { return readString(kOwner); }

void SessionPreferences::setDataOwner(const QString &userId) { writeString(kOwner, userId); }

bool SessionPreferences::isProvisioned(const QString &userId) const
{
    // A failed read counts as not provisioned, the same as a marker that was never written.
    try {
        return m_store->getBool(kProvisionedPrefix + userId).value_or(false);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read preference ") + kProvisionedPrefix + userId, e);
        return false;
    }
}

void SessionPreferences::markProvisioned(const QString &userId) { writeBool(kProvisionedPrefix + userId, true); }

bool SessionPreferences::unavailableProvisioningReported() const
{
    try {
        return m_store->getBool(kUnavailableReported).value_or(false);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read preference ") + kUnavailableReported, e);
        return false;
    }
}

void SessionPreferences::markUnavailableProvisioningReported() { writeBool(kUnavailableReported, true); }

void SessionPreferences::clearPerUser()
{
    // The list is taken before the loop, so removing keys does not disturb the iteration. It
    // stands outside the try: a failure to list reaches the caller, which switchAccount and
    // forgetAccount both catch.
    const QStringList keys = m_store->keys();
    for (const QString &key : keys) {
        if (!std::any_of(kPerUserPrefixes.begin(), kPerUserPrefixes.end(),
                         [&key](const QString &prefix) { return key.startsWith(prefix); }))
            continue;
        // Caught per key, so one that cannot be removed does not keep the others.
        try {
            m_store->remove(key);
        } catch (const std::exception &) {
            AppLogger::warning(QStringLiteral("Failed to clear preference ") + key);
        }
    }
}

void SessionPreferences::forgetAccount()
{
    try {
        // Read before the removal below, since the id is needed to build the name of its
        // provisioned key.
        const auto id = readString(kUserId);
        m_store->remove(kUserId);
        m_store->remove(kFingerprint);
        // clearPerUser would match this key as well, but removing it here does not depend on the
        // store being able to list its keys.
        if (id && !id->isEmpty())
            m_store->remove(kProvisionedPrefix + *id);
        m_store->remove(kOwner);
        m_store->remove(kLegacyProvisioned);
        clearPerUser();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to clear user ID from prefs during cleanup"), e);
    }
}

} // namespace corvane
