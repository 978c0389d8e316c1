/*
 * Checks the settings of each build environment, the ports used by the local one, and the reading
 * of the application version. Most settings are compared across environments, to pin which are
 * shared and which must differ, and the local addresses are compared with the ports found in the
 * process environment. The version test swaps in its own reader, which is shared state, and puts
 * the built-in one back at the end.
 */
#include "app/app_config.h"
#include "platform/crash/crash_transport.h"

#include "run_task.h"

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;
using corvane::testing::runTask;

namespace {

TEST(AppConfig, CompiledEnvironmentIsTheActiveEntry)
{
    // An assertion that stops the test, because the next line dereferences the result.
    ASSERT_TRUE(envFromName(CORVANE_ENV_NAME));
    const Env env = *envFromName(CORVANE_ENV_NAME);
    EXPECT_EQ(AppConfig::environment(), env);
    // The overload without an argument must agree with the one given the compiled environment.
    EXPECT_EQ(AppConfig::apiBaseUrl(), AppConfig::apiBaseUrl(env));
    EXPECT_EQ(AppConfig::authConfigFingerprint(), AppConfig::authConfigFingerprint(env));
    // Names must match exactly: the entry is called "prod", and the longer word is no alias for
    // it.
    EXPECT_FALSE(envFromName("production"));
}

TEST(AppConfig, StagingAndProdDifferInServicesAndIdentityOnly)
{
    const Env a = Env::prod;
    const Env b = Env::staging;
    // Equal values here would mean that staging talks to a production service or signs in with its
    // identity.
    EXPECT_NE(AppConfig::apiBaseUrl(a), AppConfig::apiBaseUrl(b));
    EXPECT_NE(AppConfig::powersyncUrl(a), AppConfig::powersyncUrl(b));
    EXPECT_NE(AppConfig::assistantUrl(a), AppConfig::assistantUrl(b));
    EXPECT_NE(AppConfig::presignUrl(a), AppConfig::presignUrl(b));
    EXPECT_NE(AppConfig::auth0Domain(a), AppConfig::auth0Domain(b));
    EXPECT_NE(AppConfig::auth0ClientId(a), AppConfig::auth0ClientId(b));
    EXPECT_NE(AppConfig::auth0Audience(a), AppConfig::auth0Audience(b));
    EXPECT_NE(AppConfig::authConfigFingerprint(a), AppConfig::authConfigFingerprint(b));
    EXPECT_EQ(AppConfig::versionUrl(a), AppConfig::versionUrl(b));
    EXPECT_EQ(AppConfig::auth0RedirectUrl(a), AppConfig::auth0RedirectUrl(b));
}

TEST(AppConfig, SharedIdentitySettings)
{
    // Anchored at both ends, so an id passes with exactly 32 letters or digits and nothing around
    // them.
    const QRegularExpression clientId("^[A-Za-z0-9]{32}$");
    for (Env env : {Env::dev, Env::staging, Env::prod, Env::local}) {
        // Names the environment in failure messages, which would otherwise not tell the passes of
        // the loop apart.
        SCOPED_TRACE(envName(env).toStdString());
        EXPECT_EQ(AppConfig::auth0Scheme(env), "com.marsk.studio");
        EXPECT_EQ(AppConfig::auth0BundleId(env), "com.marsk.studio");
        EXPECT_EQ(AppConfig::auth0Scopes(env), QStringList({"openid", "profile", "email", "offline_access"}));
        EXPECT_EQ(AppConfig::auth0RedirectUrl(env), "com.marsk.studio:///macos/com.marsk.studio/callback");
        EXPECT_TRUE(clientId.match(AppConfig::auth0ClientId(env)).hasMatch());
        // Four values joined by bars, in this order. A change to any one of them changes the
        // fingerprint.
        EXPECT_EQ(AppConfig::authConfigFingerprint(env),
                  AppConfig::auth0Domain(env) + "|" + AppConfig::auth0ClientId(env) + "|" +
                      AppConfig::auth0Audience(env) + "|" + AppConfig::powersyncUrl(env));
        EXPECT_TRUE(QUrl(AppConfig::versionUrl(env)).path() == "/api/app-version");
        EXPECT_TRUE(platform::parseCrashProjectAddress(AppConfig::crashReportAddress(env)));
    }
    // dev and staging share a tenant but not a sync service.
    EXPECT_EQ(AppConfig::auth0Domain(Env::dev), AppConfig::auth0Domain(Env::staging));
    EXPECT_EQ(AppConfig::auth0ClientId(Env::dev), AppConfig::auth0ClientId(Env::staging));
    // The sync address is part of the fingerprint, which keeps the two apart even with the same
    // domain and client id.
    EXPECT_NE(AppConfig::authConfigFingerprint(Env::dev), AppConfig::authConfigFingerprint(Env::staging));
    // local signs in with the production client against the loopback identity double.
    EXPECT_EQ(AppConfig::auth0ClientId(Env::local), AppConfig::auth0ClientId(Env::prod));
    EXPECT_EQ(AppConfig::auth0Audience(Env::local), AppConfig::auth0Audience(Env::prod));
}

TEST(AppConfig, LocalPointsAtLoopback)
{
    for (const QString &url : {AppConfig::apiBaseUrl(Env::local), AppConfig::powersyncUrl(Env::local),
                               AppConfig::assistantUrl(Env::local), AppConfig::presignUrl(Env::local),
                               AppConfig::versionUrl(Env::local)}) {
        EXPECT_EQ(QUrl(url).host(), "127.0.0.1") << url.toStdString();
        EXPECT_EQ(QUrl(url).scheme(), "http") << url.toStdString();
    }
    // Reads the variables the application reads, so the test also holds when it is run with moved
    // ports. If they cannot be parsed, the defaults are used.
    const LocalCloudPorts ports = localCloudPorts(QProcessEnvironment::systemEnvironment()).value_or(LocalCloudPorts{});
    EXPECT_EQ(QUrl(AppConfig::assistantUrl(Env::local)).port(), ports.assistant);
    EXPECT_EQ(QUrl(AppConfig::apiBaseUrl(Env::local)).port(), ports.api);
    // The version endpoint has no port of its own; it is served on the API port.
    EXPECT_EQ(QUrl(AppConfig::versionUrl(Env::local)).port(), ports.api);
    EXPECT_EQ(QUrl(AppConfig::powersyncUrl(Env::local)).port(), ports.sync);
    EXPECT_EQ(QUrl(AppConfig::presignUrl(Env::local)).port(), ports.upload);
    // The domain is a bare host and port, with no scheme in front.
    EXPECT_EQ(AppConfig::auth0Domain(Env::local), QString("127.0.0.1:%1").arg(ports.identity));
    EXPECT_TRUE(AppConfig::crashReportAddress(Env::local).endsWith(QString("@127.0.0.1:%1/1").arg(ports.crash)));
    for (Env env : {Env::dev, Env::staging, Env::prod})
        EXPECT_EQ(QUrl(AppConfig::apiBaseUrl(env)).scheme(), "https");
}

// The run command hands the application the ports its own doubles listen on.
TEST(AppConfig, LocalPortsComeFromTheEnvironment)
{
    QProcessEnvironment none;
    EXPECT_EQ(localCloudPorts(none), LocalCloudPorts{});
    // The default port can be checked only when the surrounding environment does not override it.
    if (!QProcessEnvironment::systemEnvironment().contains("CORVANE_CLOUD_IDENTITY_PORT")) {
        EXPECT_EQ(AppConfig::auth0Domain(Env::local), "127.0.0.1:18080");
    }

    QProcessEnvironment moved;
    moved.insert("CORVANE_CLOUD_IDENTITY_PORT", "41000");
    // Spaces around the number are trimmed, so this gives 41005.
    moved.insert("CORVANE_CLOUD_ASSISTANT_PORT", " 41005 ");
    // Shares the prefix of the port variables but is not one of them, so its text must not cause a
    // parse error.
    moved.insert("CORVANE_CLOUD_SIGNING_KEY", "not a port variable");
    // Ports that were not set keep their defaults, so only the two moved ones are filled in.
    LocalCloudPorts expected;
    expected.identity = 41000;
    expected.assistant = 41005;
    EXPECT_EQ(localCloudPorts(moved), expected);

    // Valid ports run from 1 to 65535, so 0 and 65536 are the nearest misses. A variable that is
    // set but empty is an error too and does not fall back to the default, and "80 81" shows that
    // a space inside the number is not trimmed away.
    for (const char *bad : {"", "0", "65536", "-1", "18o80", "80 81"}) {
        QProcessEnvironment env;
        env.insert("CORVANE_CLOUD_SYNC_PORT", bad);
        QString error;
        EXPECT_FALSE(localCloudPorts(env, &error)) << bad;
        EXPECT_TRUE(error.startsWith("CORVANE_CLOUD_SYNC_PORT is not a port number")) << error.toStdString();
    }
}

TEST(AppVersion, ReadsOnceAndDoesNotCacheFailures)
{
    int reads = 0;
    bool fail = true;
    // The reader is a coroutine, so its exception surfaces when the task is awaited and not when
    // the reader is called.
    AppVersion::setReaderForTesting([&]() -> QCoro::Task<QString> {
        ++reads;
        if (fail)
            throw std::runtime_error("no package info");
        co_return QStringLiteral("2.3.1");
    });

    EXPECT_THROW(runTask(AppVersion::ensure()), std::runtime_error);
    // Where ensure() passes the error on, tryGet() turns it into an empty result. It also reads
    // again, making two reads, because the first failure was not kept.
    const std::optional<QString> missing = runTask(AppVersion::tryGet());
    EXPECT_FALSE(missing.has_value());
    EXPECT_EQ(reads, 2);

    fail = false;
    EXPECT_EQ(runTask(AppVersion::ensure()), "2.3.1");
    EXPECT_EQ(runTask(AppVersion::ensure()), "2.3.1");
    const std::optional<QString> cached = runTask(AppVersion::tryGet());
    EXPECT_EQ(cached.value_or("<none>"), "2.3.1");
    // The third read is the one that succeeded; the second ensure() and tryGet() were answered
    // from the cache.
    EXPECT_EQ(reads, 3);

    // The test reader refers to local variables, so it must be gone before the test returns.
    // Resetting it also drops the cached 2.3.1, or the next line would not see the compiled
    // version.
    AppVersion::setReaderForTesting(nullptr);
    EXPECT_EQ(runTask(AppVersion::ensure()), CORVANE_APP_VERSION);
}

} // namespace
