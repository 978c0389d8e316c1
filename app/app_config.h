#pragma once

// Deployment environments and their endpoints.
//
// The environment is fixed at build time: CMake cache variable CORVANE_ENV
// (dev, staging, prod or local; builds default to local, the shipped build
// uses prod).
//
// The `local` environment talks to the cloud doubles (corvane-cloud) on
// loopback, over plain http, on these default ports (each can be moved, see
// LocalCloudPorts below):
//
// | service                     | address                                            |
// |-----------------------------|----------------------------------------------------|
// | identity provider           | http://127.0.0.1:18080 (identity domain "127.0.0.1:18080") |
// | REST API                    | http://127.0.0.1:18081                             |
// | speech service              | under the REST API base, http://127.0.0.1:18081    |
// | sync service                | http://127.0.0.1:18082                             |
// | upload (presign) service    | http://127.0.0.1:18083                             |
// | assistant (WebSocket, HTTP) | ws/http://127.0.0.1:12501                          |
// | app-version endpoint        | http://127.0.0.1:18081/api/app-version             |
// | crash-report sink           | http://127.0.0.1:18085 (project address            |
// |                             | http://<key>@127.0.0.1:18085/1, events POSTed to   |
// |                             | /api/1/events)                                     |
//
// Identity: `local` uses the production client id and audience; `staging`
// shares the development tenant, client id and audience.

#include "app/app_export.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace auth {
class VeskAuthClient;
}

enum class Env { dev, staging, prod, local };

// The ports of the cloud doubles that the `local` environment talks to: the
// defaults of the table above, each replaced by the variable
// CORVANE_CLOUD_<SERVICE>_PORT when that is set (the same names the doubles
// read; the run command hands over the ports its own doubles listen on).
// Only the ports move: the host is always 127.0.0.1.
struct LocalCloudPorts {
    int identity = 18080;
    int api = 18081;
    int sync = 18082;
    int upload = 18083;
    int assistant = 12501;
    int crash = 18085;
    bool operator==(const LocalCloudPorts &) const = default;
};

// The ports from these variables of `environment`. A value that is not a
// port number (1 to 65535) gives nothing and `error` names the variable.
CORVANE_APP_EXPORT std::optional<LocalCloudPorts> localCloudPorts(const QProcessEnvironment &environment,
                                                                  QString *error = nullptr);

// "dev", "staging", "prod", "local".
CORVANE_APP_EXPORT QString envName(Env env);
// Nothing for an unknown name.
CORVANE_APP_EXPORT std::optional<Env> envFromName(const QString &name);

class CORVANE_APP_EXPORT AppConfig {
private:
    struct Auth0Config {
        QString domain;
        QString clientId;
        QString audience;
        QString scheme;
        QString bundleId;
        QStringList scopes;
    };

    struct EnvConfig {
        QString apiBaseUrl;
        QString syncUrl;
        QString assistantUrl;
        QString uploadUrl;
        QString appVersionUrl;
        Auth0Config auth;
        // Where crash reports go: "<scheme>://<key>@<host>[:<port>]/<project id>".
        QString crashReportAddress;
    };

    friend struct AppConfigTable;
    static const EnvConfig &active();

public:
    // The environment compiled in; resolved once, on first use.
    static Env environment();

    static QString apiBaseUrl() { return apiBaseUrl(environment()); }
    static QString powersyncUrl() { return powersyncUrl(environment()); }
    static QString assistantUrl() { return assistantUrl(environment()); }
    static QString presignUrl() { return presignUrl(environment()); }
    static QString versionUrl() { return versionUrl(environment()); }
    static QString auth0Domain() { return auth0Domain(environment()); }
    static QString auth0ClientId() { return auth0ClientId(environment()); }
    static QString auth0Audience() { return auth0Audience(environment()); }
    static QString auth0Scheme() { return auth0Scheme(environment()); }
    static QStringList auth0Scopes() { return auth0Scopes(environment()); }
    static QString auth0RedirectUrl() { return auth0RedirectUrl(environment()); }
    static QString authConfigFingerprint() { return authConfigFingerprint(environment()); }
    static QString crashReportAddress() { return crashReportAddress(environment()); }
    // The application's one sign-in client, for the active environment's
    // identity provider; created on first use.
    static std::shared_ptr<auth::VeskAuthClient> auth();

    // The same values for any environment of the table.
    static QString apiBaseUrl(Env env);
    static QString powersyncUrl(Env env);
    static QString assistantUrl(Env env);
    static QString presignUrl(Env env);
    static QString versionUrl(Env env);
    static QString auth0Domain(Env env);
    static QString auth0ClientId(Env env);
    static QString auth0Audience(Env env);
    static QString auth0Scheme(Env env);
    static QString auth0BundleId(Env env);
    static QStringList auth0Scopes(Env env);
    static QString auth0RedirectUrl(Env env);
    static QString authConfigFingerprint(Env env);
    static QString crashReportAddress(Env env);

private:
    static const EnvConfig &entry(Env env);
};

// The application's own version (the marketing version of the package), read
// once per process.
class CORVANE_APP_EXPORT AppVersion {
public:
    // The version; reads it on the first successful call only. A failure of
    // the read reaches the caller and nothing is cached.
    static QCoro::Task<QString> ensure();
    // ensure(), or nothing when that fails.
    static QCoro::Task<std::optional<QString>> tryGet();

    using Reader = std::function<QCoro::Task<QString>()>;
    // Replaces the platform read and forgets the cached value. For tests.
    static void setReaderForTesting(Reader reader);
};

} // namespace corvane
