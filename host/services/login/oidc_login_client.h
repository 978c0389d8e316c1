#pragma once

#include "host/services/login/credentials_file.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace corvane {
class Clock;
class TimerFactory;
} // namespace corvane

namespace corvane::host {

// A sign-in failure. The text never contains a token.
class LoginError : public std::runtime_error {
public:
    explicit LoginError(const QString &message, QString code = {})
        : std::runtime_error(message.toStdString()), m_code(std::move(code))
    {
    }
    // The identity provider's error code ("access_denied", "invalid_grant",
    // ...), or one of our own: "state_mismatch", "timeout", "no_credentials",
    // "browser", "invalid_id_token", "userinfo", "network", "storage".
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// What can be swapped in a test; defaults are the real ones.
struct LoginClientOptions {
    // File holding the credentials (only the user can read it). Empty: the
    // application's data folder.
    QString storagePath;
    // Opens the login page; default: the system browser (xdg-open where
    // there is one). false: no browser could be opened.
    std::function<bool(const QUrl &)> openBrowser;
    // Told when no browser could be opened for the login page, at once or
    // when xdg-open reports failure later. true: the user was shown the
    // address and the login keeps waiting for the browser's answer; false
    // (or unset): the login fails with the "browser" error.
    std::function<bool(const QUrl &)> onBrowserUnavailable;
    Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
    // How long login waits for the browser's answer.
    std::chrono::seconds loginTimeout{300};
};

class OidcLoginClientImpl;

// The login client for one identity provider (`domain`: its host with an
// optional port, or a full base URL; loopback hosts are reached over plain
// http, others over https) and one OAuth client id.
class OidcLoginClient {
public:
    OidcLoginClient(const QString &domain, const QString &clientId, LoginClientOptions options = {});
    ~OidcLoginClient();

    // Interactive login in the browser; stores and returns the credentials.
    QCoro::Task<StoredCredentials> login(QString audience, QMap<QString, QString> parameters, QStringList scopes);
    // The stored credentials, renewed with the refresh token when the access
    // token has expired. A refresh token the provider rejects is dropped with
    // the credentials.
    QCoro::Task<StoredCredentials> credentials();
    bool hasValidCredentials(qint64 minTtlSec) const;
    bool clearCredentials() const;

private:
    std::unique_ptr<OidcLoginClientImpl> m_impl;
};

} // namespace corvane::host
