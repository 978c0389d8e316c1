/*
 * Checks the app-version check end to end against a cloud server running inside the test process.
 * A test sets the endpoint's answer through the server's control route, then lets the service, or
 * the cubit that polls it, fetch that answer over real HTTP. Because the network is real while the
 * polling interval runs on fake timers, the periodic test advances the timers to start a check and
 * then waits on the event loop for its result.
 */
#include "app/services/version_check/version_check_service.h"
#include "app/state/version_check_cubit.h"
#include "cloud/cloud_server.h"
#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace std::chrono_literals;
using corvane::VersionCheckOutcome;
using corvane::VersionCheckService;
using corvane::VersionCheckStatus;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// The version check against corvane-cloud itself, on free loopback ports; the
// answer of its app-version endpoint is set through its control route.
class VersionCheckCloudTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QTemporaryDir dir = corvane::testing::makeTempDir();
    std::unique_ptr<corvane::cloud::CloudServer> cloud;
    QNetworkAccessManager nam;
    QStringList reported;

    void SetUp() override
    {
        corvane::cloud::CloudSettings s;
        s.ports = corvane::cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.enableControl = true;
        s.dataDir = dir.path();
        cloud = std::make_unique<corvane::cloud::CloudServer>(s);
        QString error;
        ASSERT_TRUE(cloud->start(&error)) << error.toStdString();
    }

    // Returns the HTTP status of the control request. When no HTTP reply came, the attribute is
    // invalid and toInt gives 0, which the callers' comparison with 200 turns into a failure.
    int control(const QString &name, const QJsonObject &body)
    {
        QNetworkRequest request(cloud->apiUrl().resolved(QUrl(QStringLiteral("/_control/") + name)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(nam.post(request, QJsonDocument(body).toJson()));
        waitUntil([&] { return reply->isFinished(); });
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    void answer(const QString &latest, int api, const QString &minimum)
    {
        ASSERT_EQ(control("app-version", {{"latest_app_version", latest}, {"api_version", api},
                                          {"min_app_version", minimum}}),
                  200);
    }

    // The checker is told it runs version 1.4.0, the number the answers in the tests are measured
    // against. Errors it reports land in the fixture's list.
    std::unique_ptr<VersionCheckService> service(const QString &path = QStringLiteral("/api/app-version"))
    {
        return std::make_unique<VersionCheckService>(VersionCheckService::Options{
            cloud->apiUrl().resolved(QUrl(path)),
            []() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0"); },
            [this](const QString &error, const QString &) { reported << error; },
            &timers,
        });
    }
};

TEST_F(VersionCheckCloudTest, EachOutcomeFromTheCloudsAnswer)
{
    struct Case {
        QString latest;
        int api;
        QString minimum;
        VersionCheckOutcome outcome;
        QString offered;
    };
    // A newer release is offered only when nothing blocks. With 1.4.0 running, 1.3.9 offers no
    // downgrade and 1.5.0 is offered; 1.5.0 with api 2 is a mismatch, and with minimum 1.4.1 the
    // app is too old, both without an offer.
    const Case cases[] = {
        {"1.4.0", 1, "", VersionCheckOutcome::ok, {}},
        {"1.3.9", 1, "1.0.0", VersionCheckOutcome::ok, {}},
        {"1.5.0", 1, "", VersionCheckOutcome::updateAvailable, "1.5.0"},
        {"1.5.0", 2, "", VersionCheckOutcome::apiMismatch, {}},
        {"1.5.0", 1, "1.4.1", VersionCheckOutcome::appBelowMin, {}},
    };
    auto checker = service();
    for (const auto &c : cases) {
        answer(c.latest, c.api, c.minimum);
        const auto result = runTask(checker->check());
        EXPECT_EQ(result.outcome, c.outcome) << c.latest.toStdString() << " api " << c.api;
        EXPECT_EQ(result.latestAppVersion, c.offered);
    }
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(VersionCheckCloudTest, MissingOrFailingEndpointCountsAsOk)
{
    // This answer would block 1.4.0, so an ok below can come only from a check that did not get
    // it. The injected 503 counts for one request, which is why the last check sees the answer
    // again.
    answer("9.0.0", 1, "9.0.0");
    EXPECT_EQ(runTask(service("/api/no-such-endpoint")->check()).outcome, VersionCheckOutcome::ok);
    ASSERT_EQ(control("fail", {{"service", "api"}, {"status", 503}, {"count", 1}, {"path", "/api/app-version"}}), 200);
    EXPECT_EQ(runTask(service()->check()).outcome, VersionCheckOutcome::ok);
    EXPECT_EQ(runTask(service()->check()).outcome, VersionCheckOutcome::appBelowMin);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(VersionCheckCloudTest, PeriodicCheckPicksUpANewRelease)
{
    answer("1.4.0", 1, "");
    auto checker = service();
    corvane::VersionCheckCubit cubit(*checker, timers);
    cubit.startPeriodicCheck();
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == VersionCheckStatus::ok; }));

    answer("1.6.0", 1, "");
    // 1799 + 1 reaches the 1800 s period, which pins the interval to the second; the answer
    // changed just above must stay unseen until then.
    timers.advance(1799s);
    QCoreApplication::processEvents();
    EXPECT_EQ(cubit.state().status, VersionCheckStatus::ok);
    timers.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == VersionCheckStatus::softUpdate; }));
    EXPECT_EQ(cubit.state().latestVersion, QString("1.6.0"));

    answer("1.6.0", 2, "");
    timers.advance(1800s);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == VersionCheckStatus::hardBlock; }));
    EXPECT_EQ(cubit.state().reason, corvane::VersionBlockReason::apiMismatch);
    cubit.close();
}

} // namespace
