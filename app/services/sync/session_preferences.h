#pragma once

#include "app/app_export.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane {

class PreferencesStore;

// The sync session's preferences (who is signed in, with which sign-in
// configuration, who owns the local data, which accounts are provisioned),
// read and written so that a failing store is logged and never throws.
class CORVANE_APP_EXPORT SessionPreferences {
public:
    static const QString kUserId;

    explicit SessionPreferences(PreferencesStore &store) : m_store(&store) {}

    PreferencesStore &store() const { return *m_store; }

    // Reads the stored user id at call time, quietly: empty when unset or
    // unreadable. For work that may outlive the session.
    std::function<QString()> userIdReader() const;
    // The signed-in user's id; none when unset, empty or unreadable.
    std::optional<QString> userId() const;
    void forgetUserId();
    std::optional<QString> fingerprint() const;
    void setFingerprint(const QString &fingerprint);
    void forgetFingerprint();
    std::optional<QString> dataOwner() const;
    void setDataOwner(const QString &userId);
    bool isProvisioned(const QString &userId) const;
    void markProvisioned(const QString &userId);
    bool unavailableProvisioningReported() const;
    void markUnavailableProvisioningReported();

    // Removes the per-user keys (video sources, picker folders, provisioned
    // markers). Throws when the store cannot list its keys.
    void clearPerUser();
    // The sign-out: the user, the fingerprint, the owner, the provisioned
    // markers and every per-user key. Stops at the first failure and logs it.
    void forgetAccount();

private:
    std::optional<QString> readString(const QString &key) const;
    void writeString(const QString &key, const QString &value);
    void writeBool(const QString &key, bool value);
    void remove(const QString &key);

    PreferencesStore *m_store;
};

} // namespace corvane
