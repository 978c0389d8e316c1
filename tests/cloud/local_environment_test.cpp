// The application's `local` environment must point where corvane-cloud
// listens by default.
#include "app/app_config.h"
#include "cloud/cloud_ports.h"

#include <gtest/gtest.h>

#include <QUrl>

using corvane::AppConfig;
using corvane::Env;

TEST(LocalEnvironment, PointsAtTheCloudDoublesDefaultPorts)
{
    // A default-constructed CloudPorts carries the ports corvane-cloud takes when none are given,
    // so the expected numbers come from the server's own type and are not repeated here as
    // literals.
    const corvane::cloud::CloudPorts ports;
    EXPECT_EQ(QUrl(AppConfig::apiBaseUrl(Env::local)).port(), ports.api);
    EXPECT_EQ(QUrl(AppConfig::powersyncUrl(Env::local)).port(), ports.sync);
    EXPECT_EQ(QUrl(AppConfig::presignUrl(Env::local)).port(), ports.upload);
    EXPECT_EQ(QUrl(AppConfig::assistantUrl(Env::local)).port(), ports.assistant);
    // The version address is checked in full, since it shares the api port and a port check alone
    // could not tell it from the api base address.
    const QUrl version(AppConfig::versionUrl(Env::local));
    EXPECT_EQ(version.port(), ports.api);
    EXPECT_EQ(version.host(), "127.0.0.1");
    EXPECT_EQ(version.path(), "/api/app-version");
    EXPECT_EQ(QUrl(AppConfig::crashReportAddress(Env::local)).port(), ports.crash);
}

TEST(LocalEnvironment, IdentityDomainIsTheCloudIdentityPort)
{
    const corvane::cloud::CloudPorts ports;
    // The domain is compared as plain host:port text because it has no scheme.
    EXPECT_EQ(AppConfig::auth0Domain(Env::local), QStringLiteral("127.0.0.1:%1").arg(ports.identity));
}

TEST(LocalEnvironment, PortsTheApplicationCanBeHandedDefaultToTheDoubles)
{
    const corvane::cloud::CloudPorts cloud;
    const corvane::LocalCloudPorts app;
    // LocalCloudPorts and CloudPorts are separate types with their own defaults, so changing a
    // port in one of them without the other fails here.
    EXPECT_EQ(app.identity, cloud.identity);
    EXPECT_EQ(app.api, cloud.api);
    EXPECT_EQ(app.sync, cloud.sync);
    EXPECT_EQ(app.upload, cloud.upload);
    EXPECT_EQ(app.assistant, cloud.assistant);
    EXPECT_EQ(app.crash, cloud.crash);
}
