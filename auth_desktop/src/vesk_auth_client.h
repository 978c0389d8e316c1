#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

#include "auth_desktop/auth_export.h"

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane::auth {

struct VeskAuthUserProfile {
    QString subject; // the stable user id
    std::optional<QString> email{};
    std::optional<QString> name{};
};

struct VeskAuthCredentials {
    QString accessToken;
    QDateTime expiresAt;
    VeskAuthUserProfile user;
};

struct VeskAuthInitializationOptions {
    QString appName;
};

// A sign-in failure. The text never contains a token.
class VeskAuthException : public std::runtime_error {
public:
    explicit VeskAuthException(const QString &message, QString code = {})
        : std::runtime_error(message.toStdString()), m_code(std::move(code))
    {
    }
    // The identity provider's error code ("access_denied", "invalid_grant",
    // ...), or one of the login service's own: "state_mismatch", "timeout",
    // "no_credentials", "browser", "invalid_id_token", "userinfo", or
    // "unavailable" when there is no login service.
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// The sign-in client: interactive browser login and the stored credentials.
class VeskAuthClient {
public:
    virtual ~VeskAuthClient() = default;

    virtual QCoro::Task<void> initialize(VeskAuthInitializationOptions options) = 0;
    // Opens the system browser on the identity provider's login page and
    // waits for its answer on a loopback listener (the host's login service). `redirectUrl` and
    // `scheme` name the custom-scheme redirect of other platforms; here the
    // answer always comes back to the loopback listener. Empty `scopes`:
    // openid, profile, email, offline_access.
    virtual QCoro::Task<VeskAuthCredentials> login(QString audience, QMap<QString, QString> parameters,
                                                   QString redirectUrl, QString scheme, QStringList scopes) = 0;
    // The stored credentials, renewed with the refresh token when the access
    // token has expired. Throws VeskAuthException when there are none.
    virtual QCoro::Task<VeskAuthCredentials> credentials() = 0;
    virtual QCoro::Task<bool> hasValidCredentials() = 0;
    virtual QCoro::Task<bool> clearCredentials() = 0;
};

// `domain`: the identity provider's host (with an optional port), or a full
// base URL; `clientId`: the application's OAuth client id. The client reaches
// the host's browser login service through its channel on `registry` (the
// process-wide registry when null).
CORVANE_AUTH_EXPORT std::shared_ptr<VeskAuthClient> createVeskAuthClient(const QString &domain, const QString &clientId,
                                                     platform::ChannelRegistry *registry = nullptr);

} // namespace corvane::auth
