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
    const QRegularExpression ports(QStringLiteral("api (\\d+), sync (\\d+)"));
    QRegularExpressionMatch m;
    for (int i = 0; i < 100 && !(m = ports.match(QString::fromUtf8(banner))).hasMatch(); ++i) {
        cloud.waitForReadyRead(100);
        banner += cloud.readAll();
    }
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
    EXPECT_FALSE(banner.contains("development signing key"));

    QNetworkAccessManager nam;
    const QUrl api(QStringLiteral("http://127.0.0.1:%1").arg(m.captured(1)));
    EXPECT_EQ(call(nam, "GET", api.resolved(QUrl("/app-version"))).status, 200);
    EXPECT_EQ(call(nam, "POST", api.resolved(QUrl("/_control/reset")), "{}").status, 404); // control is off
    EXPECT_EQ(call(nam, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/sync/write-checkpoint").arg(m.captured(2))))
                  .status,
              401);
    cloud.terminate();
    EXPECT_TRUE(cloud.waitForFinished(5000));

    QProcess bad;
    bad.start(QStringLiteral(CORVANE_CLOUD_BIN), {"--api-port", "nope"});
    ASSERT_TRUE(bad.waitForFinished(5000));
    EXPECT_EQ(bad.exitCode(), 2);
}
