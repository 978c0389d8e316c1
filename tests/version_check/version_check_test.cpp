/*
 * Checks the version comparison, the service that asks an endpoint for the newest version, and the
 * cubit that turns the outcomes into states for the UI. The service tests send real HTTP requests
 * to loopback servers, while timeouts run on fake timers that the tests advance by hand. The cubit
 * tests leave the network out: a scripted checker hands over queued results, and the tests compare
 * the states that follow or count the checks started. runTask drives a coroutine to its end, so
 * its result can be compared in place.
 */
#include "app/services/version_check/version_check_service.h"
#include "app/state/version_check_cubit.h"
#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>

using namespace std::chrono_literals;
using corvane::compareSemver;
using corvane::VersionCheckCubit;
using corvane::VersionCheckOutcome;
using corvane::VersionCheckResult;
using corvane::VersionCheckService;
using corvane::VersionCheckState;
using corvane::VersionCheckStatus;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

TEST(CompareSemver, OrdersVersions)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    // The rows fix these rules: a leading v, outer blanks, a "+" suffix and a fourth number are
    // ignored, and an unreadable or missing part counts as 0. A pre-release ranks below its
    // release. Pre-release parts compare one by one, numbers by value (rc.2 before rc.10) and
    // below words, and when all shared parts are equal the shorter list ranks first.
    const Case cases[] = {
        {"1.4.0", "1.4.0", 0},       {"1.4.0", "1.4.1", -1},         {"2.0.0", "1.9.9", 1},
        {"v1.5", "1.5.0", 0},        {" V1.5.0 ", "1.5.0", 0},       {"1.5.0+42", "1.5.0", 0},
        {"1.5.0-rc.1", "1.5.0", -1}, {"1.5.0-rc.1", "1.5.0-beta", 1}, {"1.5.0-rc.2", "1.5.0-rc.10", -1},
        {"1.5.0-1", "1.5.0-alpha", -1}, {"1.2.3.9", "1.2.3", 0},     {"1.x.3", "1.0.3", 0},
        {"1.5.0-rc", "1.5.0-rc.1", -1}, {"1.10.0", "1.9.0", 1},      {"", "0.0.0", 0},
    };
    for (const auto &c : cases) {
        const int r = compareSemver(c.a, c.b);
        // Only the sign counts: a result of 7 becomes 1 - 0 = 1, and -7 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so an ordering that favours one side fails
        // even where the first check passes.
        const int back = compareSemver(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

// The app-version endpoint double: answers each request with the next queued
// status and body, and remembers the User-Agent it was sent.
class VersionServiceTest : public ::testing::Test {
protected:
    FakeClock clock;
    // Built from clock, so it has to stay declared after it.
    FakeTimerFactory timers{clock};
    QHttpServer server;
    quint16 port = 0;
    QByteArray body = R"({"latest_app_version":"1.4.0","api_version":1})";
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
    QByteArray userAgent;
    // Error texts the service passed to its report callback; failures that are expected in daily
    // use must leave it empty.
    QStringList reported;

    void SetUp() override
    {
        // The handler reads body and status when a request arrives, so a test can change them
        // between checks without setting the route again.
        server.route("/api/app-version", [this](const QHttpServerRequest &request) {
            userAgent = request.value("User-Agent");
            return QHttpServerResponse("application/json", body, status);
        });
        // Port 0 lets the system pick a free port, so parallel runs don't collide; a result of 0
        // means that listening failed.
        port = server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
    }

    // An empty url stands for the fixture's own endpoint, whose port is known only after SetUp.
    // The service gets a pointer to timers and a callback that captures this, so it must not
    // outlive the fixture.
    VersionCheckService makeService(QUrl url = {})
    {
        if (url.isEmpty())
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/app-version").arg(port));
        return VersionCheckService({url, []() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0"); },
                                    [this](const QString &error, const QString &) { reported << error; }, &timers});
    }

    // Makes a new service for each answer, so nothing carries over from one case to the next. The
    // status is left alone, which lets a test choose a failing one first.
    VersionCheckResult checkWith(const QByteArray &answer)
    {
        body = answer;
        auto service = makeService();
        return runTask(service.check());
    }
};

TEST_F(VersionServiceTest, AnswersGiveEachOutcome)
{
    struct Case {
        QByteArray body;
        VersionCheckOutcome outcome;
        QString latest;
    };
    // The running app is 1.4.0. An api_version of 2 wins over the newer 1.5.0, but without a
    // latest version it has no effect. An api_version of 1.7 passes as a match and the text "2"
    // causes no mismatch. A minimum of 1.4.1 blocks 1.4.0, while a minimum equal to the running
    // version does not.
    const Case cases[] = {
        {R"({"latest_app_version":"1.4.0","api_version":1})", VersionCheckOutcome::ok, {}},
        {R"({"latest_app_version":"1.5.0","api_version":1})", VersionCheckOutcome::updateAvailable, "1.5.0"},
        {R"({"latest_app_version":"1.5.0","api_version":2})", VersionCheckOutcome::apiMismatch, {}},
        {R"({"api_version":2})", VersionCheckOutcome::ok, {}},
        {R"({"latest_app_version":"1.5.0","api_version":1.7})", VersionCheckOutcome::updateAvailable, "1.5.0"},
        {R"({"latest_app_version":"1.5.0","api_version":"2"})", VersionCheckOutcome::updateAvailable, "1.5.0"},
        {R"({"latest_app_version":"1.3.0","min_app_version":"1.4.1"})", VersionCheckOutcome::appBelowMin, {}},
        {R"({"latest_app_version":"1.4.0","min_app_version":"1.4.0"})", VersionCheckOutcome::ok, {}},
        {R"({"latest_app_version":null,"api_version":1})", VersionCheckOutcome::ok, {}},
        {R"(["1.5.0"])", VersionCheckOutcome::ok, {}},
    };
    for (const auto &c : cases) {
        const auto result = checkWith(c.body);
        EXPECT_EQ(result.outcome, c.outcome) << c.body.constData();
        EXPECT_EQ(result.latestAppVersion, c.latest) << c.body.constData();
    }
    // Holds the header of the last request; its version is the one the callback in makeService
    // returns.
    EXPECT_EQ(userAgent, "CorvaneStudio/1.4.0");
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(VersionServiceTest, FailingEndpointCountsAsOk)
{
    status = QHttpServerResponse::StatusCode::NotFound;
    // Read as a normal answer, this body would put 1.4.0 below the minimum of 9.0.0, so an ok
    // outcome shows that the 404 keeps the body from counting.
    EXPECT_EQ(checkWith(R"({"latest_app_version":"9.0.0","min_app_version":"9.0.0"})").outcome,
              VersionCheckOutcome::ok);
    status = QHttpServerResponse::StatusCode::Ok;

    // Nothing listens on this port any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port has to be read before close(), because a server that isn't listening gives 0.
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/api/app-version").arg(closed.serverPort()));
    closed.close();
    auto service = makeService(refused);
    EXPECT_EQ(runTask(service.check()).outcome, VersionCheckOutcome::ok);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(VersionServiceTest, NonJsonBodyIsOkAndReported)
{
    // Unlike an error status or a refused connection, a successful answer that isn't JSON is
    // reported, yet it still doesn't hold up the user.
    EXPECT_EQ(checkWith("<html>maintenance</html>").outcome, VersionCheckOutcome::ok);
    ASSERT_EQ(reported.size(), 1);
}

TEST_F(VersionServiceTest, SilentEndpointTimesOutAfterTenSeconds)
{
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.push_back(silent.nextPendingConnection()); });
    auto service = makeService(QUrl(QStringLiteral("http://127.0.0.1:%1/api/app-version").arg(silent.serverPort())));
    bool done = false;
    // Both pointers are parameters because a coroutine copies those into its frame. Captures would
    // live in the temporary lambda, which is gone after this statement while the check is still
    // suspended.
    auto task = [](VersionCheckService *service, bool *done) -> QCoro::Task<VersionCheckResult> {
        auto r = co_await service->check();
        *done = true;
        co_return r;
    }(&service, &done);
    // Waits for the connection, so the fake time below runs against a request that is already
    // under way.
    ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));
    // One millisecond short of the limit; the next step reaches 9999 + 1 = 10000 ms.
    timers.advance(9999ms);
    EXPECT_FALSE(done);
    timers.advance(1ms);
    EXPECT_EQ(runTask(std::move(task)).outcome, VersionCheckOutcome::ok);
    EXPECT_TRUE(reported.isEmpty());
}

// A checker whose answers the test releases one by one.
class ScriptedChecker final : public corvane::VersionChecker {
public:
    std::deque<VersionCheckResult> answers;
    int calls = 0;
    QCoro::Task<VersionCheckResult> check() override
    {
        ++calls;
        // Copied before pop_front destroys the element. An empty queue gives a default result,
        // which the cubit treats as ok.
        VersionCheckResult r = answers.empty() ? VersionCheckResult{} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        co_return r;
    }
};

TEST(VersionCheckCubit, MapsOutcomesToStates)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ScriptedChecker checker;
    VersionCheckCubit cubit(checker, timers);
    EXPECT_EQ(cubit.state().status, VersionCheckStatus::initial);
    std::vector<VersionCheckStatus> seen;
    QObject::connect(&cubit, &VersionCheckCubit::stateChanged,
                     [&](const VersionCheckState &s) { seen.push_back(s.status); });

    // With no answers queued, both checks get the same default result; only userInitiated decides
    // whether the state is ok or noUpdateNeeded.
    runTask(cubit.check());
    EXPECT_EQ(cubit.state().status, VersionCheckStatus::ok);
    runTask(cubit.check(/*userInitiated=*/true));
    EXPECT_EQ(cubit.state().status, VersionCheckStatus::noUpdateNeeded);
    EXPECT_FALSE(cubit.state().hasUpdateUi());

    checker.answers = {{VersionCheckOutcome::apiMismatch, {}}, {VersionCheckOutcome::appBelowMin, {}},
                       {VersionCheckOutcome::updateAvailable, "2.0.0"}};
    runTask(cubit.check());
    EXPECT_EQ(cubit.state(), (VersionCheckState{VersionCheckStatus::hardBlock, corvane::VersionBlockReason::apiMismatch, {}}));
    runTask(cubit.check());
    EXPECT_EQ(cubit.state().reason, corvane::VersionBlockReason::appBelowMin);
    runTask(cubit.check(true));
    EXPECT_EQ(cubit.state(), (VersionCheckState{VersionCheckStatus::softUpdate, {}, QString("2.0.0")}));
    EXPECT_TRUE(cubit.state().hasUpdateUi());
    // Five checks give ten entries, since each passes through loading first. That is also why two
    // hard blocks in a row both show up.
    EXPECT_EQ(seen, (std::vector<VersionCheckStatus>{VersionCheckStatus::loading, VersionCheckStatus::ok,
                                                     VersionCheckStatus::loading, VersionCheckStatus::noUpdateNeeded,
                                                     VersionCheckStatus::loading, VersionCheckStatus::hardBlock,
                                                     VersionCheckStatus::loading, VersionCheckStatus::hardBlock,
                                                     VersionCheckStatus::loading, VersionCheckStatus::softUpdate}));
}

TEST(VersionCheckCubit, ChecksAtStartEvery1800sAndOnResume)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ScriptedChecker checker;
    VersionCheckCubit cubit(checker, timers);
    cubit.startPeriodicCheck();
    QCoreApplication::processEvents();
    EXPECT_EQ(checker.calls, 1);
    timers.advance(1799s);
    EXPECT_EQ(checker.calls, 1);
    timers.advance(1s);
    EXPECT_EQ(checker.calls, 2);
    // 3600 s holds two periods of 1800 s, so the count goes from 2 to 4.
    timers.advance(3600s);
    EXPECT_EQ(checker.calls, 4);

    cubit.didChangeAppLifecycleState(Qt::ApplicationActive); // first activation: the start itself
    cubit.didChangeAppLifecycleState(Qt::ApplicationInactive);
    // Taken after the first activation, so the comparison below concerns the resume alone.
    const int before = checker.calls;
    cubit.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(checker.calls, before + 1);

    // After closing, neither two more periods nor an activation may start a check, and no timer
    // may stay active.
    cubit.close();
    timers.advance(3600s);
    cubit.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(checker.calls, before + 1);
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

} // namespace
