#pragma once

#include "app/app_export.h"
#include "app/services/sync/session_preferences.h"
#include "corvane/live_guard.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace corvane::auth {
class VeskAuthClient;
}

namespace corvane {

// Whether the stored sign-in still holds (a user id, saved under the current
// sign-in configuration, with credentials that can still be renewed); what
// no longer holds is cleared.
class CORVANE_APP_EXPORT StoredSignIn {
public:
    StoredSignIn(SessionPreferences preferences, std::shared_ptr<auth::VeskAuthClient> auth, QString fingerprint);

    QString fingerprint() const { return m_fingerprint; }
    // Never throws.
    QCoro::Task<bool> check();
    // The current access token (renewed when due); throws without credentials.
    QCoro::Task<QString> accessToken();
    // Whether the credentials can still be renewed; false on any failure.
    QCoro::Task<bool> credentialsValid();

private:
    SessionPreferences m_prefs;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    QString m_fingerprint;
    LifeToken m_life;
};

} // namespace corvane
