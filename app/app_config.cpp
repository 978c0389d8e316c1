/*
 * Maps the environment compiled into the build to its endpoints and identity settings, and hands
 * out the sign-in client and the application's version. The endpoint getters go through entry(),
 * which indexes a table built whole on first use; its local row alone takes ports from the process
 * environment. The version has a path of its own: ensure() awaits a replaceable reader and keeps
 * the result in a cache that the test hook can clear.
 */
#include "app/app_config.h"

#include "auth_desktop/src/vesk_auth_client.h"

#include <array>

#include <stdexcept>

#ifndef CORVANE_APP_VERSION
#define CORVANE_APP_VERSION ""
#endif

#ifndef CORVANE_ENV_NAME
#define CORVANE_ENV_NAME "local"
#endif

namespace corvane {

namespace {

// Usable in the static_assert below, at compile time. The loop stops at the first difference or at
// the end of a, so the last characters match only when both texts ended: "dev" against
// "development" stops at a terminator and an 'e'.
constexpr bool sameText(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Without this check a misspelt name would still build: envFromName() would find nothing and
// environment() would quietly choose local.
static_assert(sameText(CORVANE_ENV_NAME, "dev") || sameText(CORVANE_ENV_NAME, "staging") ||
                  sameText(CORVANE_ENV_NAME, "prod") || sameText(CORVANE_ENV_NAME, "local"),
              "CORVANE_ENV must be dev, staging, prod or local");

} // namespace

struct AppConfigTable {
    using Auth0Config = AppConfig::Auth0Config;
    using EnvConfig = AppConfig::EnvConfig;

    static QStringList scopes()
    {
        return {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"),
                QStringLiteral("offline_access")};
    }

    static Auth0Config identity(const QString &domain, const QString &clientId, const QString &audience)
    {
        return {domain, clientId, audience, QStringLiteral("com.marsk.studio"), QStringLiteral("com.marsk.studio"),
                scopes()};
    }

    static Auth0Config development()
    {
        return identity(QStringLiteral("corvane-dev.auth.corvane.example"),
                        QStringLiteral("q7Rk2VfN8xLm4TcB1sWz6HdJ0yPa3GeU"),
                        QStringLiteral("https://api.dev.corvane.example"));
    }

    // The domain is a parameter because two rows share this client id and audience: prod passes
    // its own domain, local the loopback host with the identity port.
    static Auth0Config production(const QString &domain)
    {
        return identity(domain, QStringLiteral("Xb4Nw9LcT2hQ7mVe5RpK1zYs8DgA3uFj"),
                        QStringLiteral("https://api.corvane.example"));
    }

    // Filled on the first call, so port variables changed later have no effect. Rows must keep the
    // order of Env: dev 0, staging 1, prod 2, local 3. One bad port variable puts the whole local
    // row on the defaults: with 19000 for the API and "x" for sync, value_or() replaces the full
    // struct and the API is back on 18081.
    static const std::array<EnvConfig, 4> &entries()
    {
        static const QString versionUrl = QStringLiteral("https://www.corvane.example/api/app-version");
        static const QString crashAddress =
            QStringLiteral("https://4f1c9e2ab7d84c05a3e6b1d07c92f5e8@crash.corvane.example/4507");
        // Indexed by Env.
        static const std::array<EnvConfig, 4> table = {
            EnvConfig{
                QStringLiteral("https://api.dev.corvane.example"),
                QStringLiteral("https://sync.dev.corvane.example"),
                QStringLiteral("https://assistant.dev.corvane.example"),
                QStringLiteral("https://upload.dev.corvane.example"),
                versionUrl,
                development(),
                crashAddress,
            },
            EnvConfig{
                QStringLiteral("https://api.staging.corvane.example"),
                QStringLiteral("https://sync.staging.corvane.example"),
                QStringLiteral("https://assistant.staging.corvane.example"),
                QStringLiteral("https://upload.staging.corvane.example"),
                versionUrl,
                development(),
                crashAddress,
            },
            EnvConfig{
                QStringLiteral("https://api.corvane.example"),
                QStringLiteral("https://sync.corvane.example"),
                QStringLiteral("https://assistant.corvane.example"),
                QStringLiteral("https://upload.corvane.example"),
                versionUrl,
                production(QStringLiteral("login.corvane.example")),
                crashAddress,
            },
            local(localCloudPorts(QProcessEnvironment::systemEnvironment()).value_or(LocalCloudPorts{})),
        };
        return table;
    }

    // The cloud doubles on loopback; see the table in app_config.h.
    static EnvConfig local(const LocalCloudPorts &ports)
    {
        // The port is part of the text, for the identity domain too, since Auth0Config has no
        // field for it.
        const auto at = [](int port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); };
        return EnvConfig{
            at(ports.api),
            at(ports.sync),
            at(ports.assistant),
            at(ports.upload),
            at(ports.api) + QStringLiteral("/api/app-version"),
            production(QStringLiteral("127.0.0.1:%1").arg(ports.identity)),
            QStringLiteral("http://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@127.0.0.1:%1/1").arg(ports.crash),
        };
    }
};

// Starts from the defaults and overwrites a port only when its variable is set. The first bad
// value ends the search, so the ports read before it are dropped; on success `error` is left
// untouched.
std::optional<LocalCloudPorts> localCloudPorts(const QProcessEnvironment &environment, QString *error)
{
    LocalCloudPorts ports;
    // Pairs a variable with a pointer to the member it sets; a new port needs a row here as well
    // as a field in LocalCloudPorts.
    const struct {
        const char *name;
        int LocalCloudPorts::*port;
    } variables[] = {{"CORVANE_CLOUD_IDENTITY_PORT", &LocalCloudPorts::identity},
                     {"CORVANE_CLOUD_API_PORT", &LocalCloudPorts::api},
                     {"CORVANE_CLOUD_SYNC_PORT", &LocalCloudPorts::sync},
                     {"CORVANE_CLOUD_UPLOAD_PORT", &LocalCloudPorts::upload},
                     {"CORVANE_CLOUD_ASSISTANT_PORT", &LocalCloudPorts::assistant},
                     {"CORVANE_CLOUD_CRASH_PORT", &LocalCloudPorts::crash}};
    for (const auto &v : variables) {
        const QString name = QString::fromLatin1(v.name);
        if (!environment.contains(name))
            continue;
        const QString text = environment.value(name);
        bool ok = false;
        // Surrounding spaces are accepted: " 19000 " gives 19000. "80a" clears ok, as does a
        // variable that is set but blank, and 70000 parses but fails the range test.
        const int port = text.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            if (error)
                *error = QStringLiteral("%1 is not a port number (1 to 65535): \"%2\"").arg(name, text);
            return std::nullopt;
        }
        ports.*v.port = port;
    }
    return ports;
}

QString envName(Env env)
{
    switch (env) {
    case Env::dev: return QStringLiteral("dev");
    case Env::staging: return QStringLiteral("staging");
    case Env::prod: return QStringLiteral("prod");
    case Env::local: return QStringLiteral("local");
    }
    return QStringLiteral("local");
}

// Searches through envName(), so both directions agree. The match is exact: "prod" is found,
// "Prod" is not. A new enumerator has to join this list.
std::optional<Env> envFromName(const QString &name)
{
    for (Env env : {Env::dev, Env::staging, Env::prod, Env::local}) {
        if (envName(env) == name)
            return env;
    }
    return std::nullopt;
}

Env AppConfig::environment()
{
    static const Env env = envFromName(QStringLiteral(CORVANE_ENV_NAME)).value_or(Env::local);
    return env;
}

// There is no range check, so env must be one of the enumerators. The reference points into the
// static table.
const AppConfig::EnvConfig &AppConfig::entry(Env env)
{
    return AppConfigTable::entries()[static_cast<size_t>(env)];
}

const AppConfig::EnvConfig &AppConfig::active()
{
    return entry(environment());
}

QString AppConfig::apiBaseUrl(Env env) { return entry(env).apiBaseUrl; }
QString AppConfig::powersyncUrl(Env env) { return entry(env).syncUrl; }
QString AppConfig::assistantUrl(Env env) { return entry(env).assistantUrl; }
QString AppConfig::presignUrl(Env env) { return entry(env).uploadUrl; }
QString AppConfig::versionUrl(Env env) { return entry(env).appVersionUrl; }
QString AppConfig::auth0Domain(Env env) { return entry(env).auth.domain; }
QString AppConfig::auth0ClientId(Env env) { return entry(env).auth.clientId; }
QString AppConfig::auth0Audience(Env env) { return entry(env).auth.audience; }
QString AppConfig::auth0Scheme(Env env) { return entry(env).auth.scheme; }
QString AppConfig::auth0BundleId(Env env) { return entry(env).auth.bundleId; }
QStringList AppConfig::auth0Scopes(Env env) { return entry(env).auth.scopes; }
QString AppConfig::crashReportAddress(Env env) { return entry(env).crashReportAddress; }

// The static keeps a reference of its own, so the client stays alive when callers drop theirs. If
// creation throws, the next call tries again.
std::shared_ptr<auth::VeskAuthClient> AppConfig::auth()
{
    static const std::shared_ptr<auth::VeskAuthClient> client = auth::createVeskAuthClient(auth0Domain(), auth0ClientId());
    return client;
}

// The three slashes leave the host empty. An identity provider compares this text with its
// registered callbacks, so a change here is needed there too.
QString AppConfig::auth0RedirectUrl(Env env)
{
    const auto &auth = entry(env).auth;
    return auth.scheme + QStringLiteral(":///macos/") + auth.bundleId + QStringLiteral("/callback");
}

// Dev and staging share the three identity values and differ here only by sync URL; prod and local
// share client id and audience but not the domain. Moving the local API port from 18081 to 19000
// leaves the text as it was, while moving the identity or sync port changes it.
QString AppConfig::authConfigFingerprint(Env env)
{
    const auto &e = entry(env);
    return e.auth.domain + QLatin1Char('|') + e.auth.clientId + QLatin1Char('|') + e.auth.audience +
           QLatin1Char('|') + e.syncUrl;
}

namespace {

// An empty version becomes an exception, which the task holds and raises again where it is
// awaited.
QCoro::Task<QString> readPackageVersion()
{
    const QString version = QStringLiteral(CORVANE_APP_VERSION);
    if (version.isEmpty())
        throw std::runtime_error("the package carries no version");
    co_return version;
}

struct VersionCache {
    AppVersion::Reader reader = readPackageVersion;
    std::optional<QString> value;
};

VersionCache &versionCache()
{
    static VersionCache cache;
    return cache;
}

} // namespace

QCoro::Task<QString> AppVersion::ensure()
{
    auto &cache = versionCache();
    if (cache.value) {
        // A copy: co_return must not move out of the cache.
        QString cached = *cache.value;
        co_return cached;
    }
    // If the reader throws, the assignment below is not reached, so the next call reads again.
    const QString version = co_await cache.reader();
    cache.value = version;
    co_return version;
}

QCoro::Task<std::optional<QString>> AppVersion::tryGet()
{
    std::optional<QString> version;
    try {
        version = co_await ensure();
    } catch (...) {
        version.reset();
    }
    co_return version;
}

void AppVersion::setReaderForTesting(Reader reader)
{
    auto &cache = versionCache();
    // Passing nullptr brings the built-in reader back. The value is cleared with it, so that the
    // next ensure() asks the new reader.
    cache.reader = reader ? std::move(reader) : Reader(readPackageVersion);
    cache.value.reset();
}

} // namespace corvane
