#include "cloud_test_support.h"

#include <QProcess>
#include <QRegularExpression>

using namespace corvane::cloud::testing;

TEST(CloudExecutableTest, StartsOnFreePortsAndServesWithAConfiguredKey)
{
    QProcess cloud;
    cloud.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_CLOUD_SIGNING_KEY"), QStringLiteral("a-key-from-the-environment"));
    cloud.setProcessEnvironment(env);
    cloud.start(QStringLiteral(CORVANE_CLOUD_BIN),
                {"--identity-port", "0", "--api-port", "0", "--sync-port", "0", "--crash-port", "0", "--upload-port",
                 "0", "--assistant-port", "0", "--speech-port", "0"});
    ASSERT_TRUE(cloud.waitForStarted());
    QByteArray banner;
    // The readiness line names every port, also those given as 0.
    const QRegularExpression ports(QStringLiteral("listening on 127\\.0\\.0\\.1: identity (\\d+), api (\\d+), sync (\\d+), "
                                                  "upload (\\d+), assistant (\\d+), crash (\\d+), speech (\\d+)"));
    QRegularExpressionMatch m;
    for (int i = 0; i < 100 && !(m = ports.match(QString::fromUtf8(banner))).hasMatch(); ++i) {
        cloud.waitForReadyRead(100);
        banner += cloud.readAll();
    }
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
    EXPECT_FALSE(banner.contains("development signing key"));

    QNetworkAccessManager nam;
    for (int i = 1; i <= 7; ++i)
        EXPECT_GT(m.captured(i).toInt(), 0) << i;
    EXPECT_EQ(m.captured(7), m.captured(2)) << "speech is served on the api port";
    const QUrl api(QStringLiteral("http://127.0.0.1:%1").arg(m.captured(2)));
    EXPECT_EQ(call(nam, "GET", api.resolved(QUrl("/app-version"))).status, 200);
    EXPECT_EQ(call(nam, "POST", api.resolved(QUrl("/_control/reset")), "{}").status, 404); // control is off
    EXPECT_EQ(call(nam, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/sync/write-checkpoint").arg(m.captured(3))))
                  .status,
              401);
    // The assistant answers on the port the line names.
    EXPECT_EQ(call(nam, "DELETE", QUrl(QStringLiteral("http://127.0.0.1:%1/sessions/r1").arg(m.captured(5)))).status,
              401);
    cloud.terminate();
    EXPECT_TRUE(cloud.waitForFinished(5000));

    QProcess help;
    help.start(QStringLiteral(CORVANE_CLOUD_BIN), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    const QString usage = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *option : {"--identity-port", "--api-port", "--sync-port", "--upload-port", "--crash-port",
                               "--assistant-port", "--speech-port"})
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;

    QProcess bad;
    bad.start(QStringLiteral(CORVANE_CLOUD_BIN), {"--api-port", "nope"});
    ASSERT_TRUE(bad.waitForFinished(5000));
    EXPECT_EQ(bad.exitCode(), 2);
}
