/*
 * Checks how queued row changes, credentials and account calls fare against a running CloudServer
 * on which chosen requests are made to fail. A test fills FakeQueue and calls upload(), which runs
 * uploadData() to its end; the changes travel through ApiClient with a token from FakeAuth. The
 * outcome is then read from the server's store, from the queue, which keeps a transaction that
 * wasn't completed, and from the recorded reports. Pauses run on fake timers, so they cost no real
 * waiting. The failure count lives in the connector, so upload() calls on the same connector build
 * on each other.
 */
#include "app/services/api/api_client.h"
#include "app/services/api/django_connector.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/cloud_server.h"
#include "fake_clock.h"
#include "run_task.h"

#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Hands out tokens minted by the double, or fails like a signed-out client.
class FakeAuth final : public auth::VeskAuthClient {
public:
    explicit FakeAuth(cloud::CloudServer &cloud) : m_cloud(cloud) {}
    bool fail = false;
    QString sub = QStringLiteral("alice");

    QCoro::Task<void> initialize(auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString,
                                                 QStringList) override
    {
        co_return co_await credentials();
    }
    // Mints a new token on each call, valid for ten minutes, with the same expiry in the token and
    // in the credentials around it. The `fail` flag is read each time too, so a test can take the
    // sign-in away halfway.
    QCoro::Task<auth::VeskAuthCredentials> credentials() override
    {
        if (fail)
            throw auth::VeskAuthException(QStringLiteral("No credentials stored"), QStringLiteral("no_credentials"));
        const QDateTime exp = QDateTime::currentDateTimeUtc().addSecs(600);
        co_return auth::VeskAuthCredentials{
            QString::fromLatin1(m_cloud.mintAccessToken({sub, sub + "@example.com", sub}, exp)), exp, {sub, {}, {}}};
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return !fail; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }

private:
    cloud::CloudServer &m_cloud;
};

class RecordingReporting final : public ApiReporting {
public:
    struct Line {
        Level level;
        QString logger;
        QString message;
    };
    void appLoggerError(const QString &message, const QString &) override { appErrors << message; }
    void log(Level level, const QString &logger, const QString &message, const QString & = {}) override
    {
        lines.push_back({level, logger, message});
    }
    void crashReport(const QString &message, const QString &level) override { crashes << level + ": " + message; }

    QStringList severe() const
    {
        QStringList out;
        for (const auto &l : lines)
            if (l.level == Level::Severe)
                out << l.message;
        return out;
    }

    QStringList appErrors;
    std::vector<Line> lines;
    QStringList crashes;
};

class FakeQueue final : public CrudUploadQueue {
public:
    QCoro::Task<std::optional<CrudBatch>> getNextCrudTransaction() override
    {
        if (batches.empty())
            co_return std::nullopt;
        // Gives out a copy of the front transaction and leaves the original in place; only the
        // completion callback removes it. An upload that fails before completing thus gets the
        // same transaction again on the next call.
        CrudBatch b{batches.front(), [this]() -> QCoro::Task<void> {
                        batches.pop_front();
                        ++completed;
                        co_return;
                    }};
        co_return b;
    }
    std::deque<QList<CrudOperation>> batches;
    int completed = 0;
};

CrudOperation putFolder(const QString &id, const QString &owner = QStringLiteral("alice"))
{
    return {QStringLiteral("PUT"), QStringLiteral("folders"), id,
            QJsonObject{{"owner_id", owner}, {"title", "Folder " + id}}};
}

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud::CloudSettings s;
        s.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        m_cloud = std::make_unique<cloud::CloudServer>(s);
        // The server has to run before the clients are built, as they take their addresses from it
        // and FakeAuth mints its tokens there. A failed ASSERT here keeps the test body from
        // running.
        ASSERT_TRUE(m_cloud->start());
        m_auth = std::make_shared<FakeAuth>(*m_cloud);
        m_api = std::make_shared<ApiClient>(m_cloud->apiUrl(), m_auth, m_reporting);
        m_connector = createDjangoConnector(
            m_api, m_auth, {m_cloud->syncUrl(), [] { return QStringLiteral("alice"); }, &m_timers, &m_reporting});
    }

    // Runs one uploadData call on the fake clock; returns whether it threw
    // and the pause it took before giving the failure back.
    std::pair<bool, qint64> upload()
    {
        bool done = false;
        bool threw = false;
        // A named lambda, because the coroutine reaches its captures through it and would read a
        // destroyed object if it were a temporary. It catches everything, so a failure ends up in
        // `threw` and not in the task.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await m_connector->uploadData(m_queue);
            } catch (...) {
                threw = true;
            }
            done = true;
        };
        const qint64 start = m_clock.steadyMs();
        auto task = run();
        while (!done) {
            // The request itself runs in real time and only the pause is on the fake clock. The
            // clock therefore waits for an active timer and then moves one second at a time, so a
            // pause of 2 s is measured as exactly 2000 ms.
            EXPECT_TRUE(waitUntil([&] { return done || m_timers.activeTimerCount() > 0; }));
            if (!done)
                m_timers.advance(std::chrono::seconds(1));
        }
        return {threw, m_clock.steadyMs() - start};
    }

    void inject(int status, int count = 1)
    {
        // Only the upload path is hit, for the next `count` requests, so other API calls are
        // unaffected. Status 0 resets the connection instead of answering.
        m_cloud->faults().failNext(QStringLiteral("api"), status, count, QStringLiteral("/api/upload_data/"));
    }

    // Declaration order matters: members are destroyed in reverse, so the connector, the API
    // client and the auth double go before the server, and the clock, timers and reporting outlive
    // them all.
    corvane::testing::FakeClock m_clock;
    corvane::testing::FakeTimerFactory m_timers{m_clock};
    RecordingReporting m_reporting;
    std::unique_ptr<cloud::CloudServer> m_cloud;
    std::shared_ptr<FakeAuth> m_auth;
    std::shared_ptr<ApiClient> m_api;
    std::unique_ptr<UploadConnector> m_connector;
    FakeQueue m_queue;
};

} // namespace

TEST_F(ConnectorTest, DropAndRetryRulesAgainstInjectedStatuses)
{
    struct Case {
        int status; // 0: connection reset
        bool dropped;
    } cases[] = {{400, true}, {403, true},  {404, true},  {409, true}, {401, false},
                 {408, false}, {429, false}, {500, false}, {0, false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        m_connector = createDjangoConnector(m_api, m_auth, {m_cloud->syncUrl(), {}, &m_timers, &m_reporting});
        m_reporting = RecordingReporting();
        const QString id = QStringLiteral("f%1").arg(++n);
        m_queue.batches = {{putFolder(id)}};
        inject(c.status);
        const auto [threw, pause] = upload();
        EXPECT_EQ(pause, 0);
        if (c.dropped) {
            EXPECT_FALSE(threw);
            EXPECT_TRUE(m_queue.batches.empty()) << "the transaction completes";
            ASSERT_EQ(m_reporting.crashes.size(), 1);
            EXPECT_EQ(m_reporting.crashes[0],
                      QStringLiteral("error: PowerSync dropped permanently-rejected upload op (table=folders, id=%1, "
                                     "op=PUT, status=%2)")
                          .arg(id)
                          .arg(c.status));
            EXPECT_FALSE(m_cloud->store().row(QStringLiteral("folders"), id));
        } else {
            EXPECT_TRUE(threw);
            EXPECT_EQ(m_queue.batches.size(), 1u) << "the transaction stays queued";
            EXPECT_TRUE(m_reporting.crashes.isEmpty());
            EXPECT_EQ(m_connector->consecutiveFailures(), 1);
            // The injected failure was good for one request, so this attempt reaches the server.
            // The same transaction is sent, as the failed call left it in the queue.
            EXPECT_FALSE(upload().first); // the retry goes through
            EXPECT_TRUE(m_cloud->store().row(QStringLiteral("folders"), id));
        }
        EXPECT_EQ(m_connector->consecutiveFailures(), 0);
    }
}

TEST_F(ConnectorTest, PausesGrowToSixtySecondsAndSevereLogsAreThrottled)
{
    m_queue.batches = {{putFolder(QStringLiteral("f1"))}};
    inject(0, 12);
    std::vector<qint64> pauses;
    for (int i = 0; i < 12; ++i) {
        const auto [threw, pause] = upload();
        EXPECT_TRUE(threw);
        pauses.push_back(pause / 1000);
    }
    // The pause doubles with each failure after the second and is capped: the 6th failure waits 32
    // s, and the 7th would wait 64 s but gets 60.
    EXPECT_EQ(pauses, (std::vector<qint64>{0, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60}));
    // Repeats of the same fingerprint are held back: of these twelve failures only the 1st and the
    // 11th are logged as severe.
    EXPECT_EQ(m_reporting.severe(),
              QStringList({"Error uploading data (fingerprint=socket_error, consecutiveFailures=1)",
                           "Error uploading data (fingerprint=socket_error, consecutiveFailures=11)"}));

    inject(500); // another error logs at once
    EXPECT_TRUE(upload().first);
    EXPECT_EQ(m_reporting.severe().size(), 3);
    EXPECT_TRUE(m_reporting.severe().last().contains("fingerprint=Upsert failed: 500"));

    m_reporting.lines.clear();
    EXPECT_FALSE(upload().first);
    ASSERT_EQ(m_reporting.lines.size(), 1u);
    EXPECT_EQ(m_reporting.lines[0].level, ApiReporting::Level::Info);
    EXPECT_EQ(m_reporting.lines[0].logger, QStringLiteral("PowerSyncCubit"));
    // Twelve resets and one 500 make 13; the attempt that succeeds isn't counted.
    EXPECT_EQ(m_reporting.lines[0].message, QStringLiteral("Upload recovered after 13 attempt(s)"));
    // Counting starts again: the next failure has no pause.
    m_queue.batches = {{putFolder(QStringLiteral("f2"))}};
    inject(503);
    EXPECT_EQ(upload().second, 0);
}

TEST_F(ConnectorTest, TransactionOpsGoInOrderAndDeletesOfMissingRowsSucceed)
{
    ASSERT_EQ(m_cloud->store().put("alice", "recordings", "r1", QJsonObject{{"owner_id", "alice"}, {"title", "Old"}}),
              cloud::WriteStatus::Ok);
    // The log position after r1 is stored, so that changesAfter() below returns only what the
    // upload did.
    const qint64 before = m_cloud->store().head("alice");
    m_queue.batches = {{putFolder("f1"),
                        {"PATCH", "recordings", "r1", QJsonObject{{"title", "New"}}},
                        {"DELETE", "folders", "gone", {}},
                        {"PATCH", "recordings", "missing", QJsonObject{{"title", "X"}}}}};
    EXPECT_FALSE(upload().first);
    EXPECT_EQ(m_queue.completed, 1);
    const auto log = m_cloud->store().changesAfter("alice", before);
    // Four operations leave two changes: the DELETE of a row that isn't there succeeds without
    // one, and the PATCH of "missing" is rejected. The transaction still completes once as a
    // whole.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, QStringLiteral("f1"));
    EXPECT_EQ(log[1].id, QStringLiteral("r1"));
    EXPECT_EQ(log[1].data.value("title").toString(), QStringLiteral("New"));
    EXPECT_EQ(log[1].data.value("owner_id").toString(), QStringLiteral("alice"));
    // The PATCH of a missing row is dropped (404 is final except for deletes).
    ASSERT_EQ(m_reporting.crashes.size(), 1);
    EXPECT_TRUE(m_reporting.crashes[0].contains("id=missing, op=PATCH, status=404"));

    const UploadBody patch{"recordings", "r1", QJsonObject{{"title", "New"}, {"duration", 1.5}}};
    // The id moves into `data`, where QJsonObject keeps its keys sorted: duration comes before
    // title although it was given second. "table" stands before "data", so the outer object
    // doesn't follow that order.
    EXPECT_EQ(patch.toJson(), QByteArray(R"({"table":"recordings","data":{"id":"r1","duration":1.5,"title":"New"}})"));
}

TEST_F(ConnectorTest, CredentialFailures)
{
    const SyncStreamCredentials ok = runTask(m_connector->fetchCredentials());
    EXPECT_EQ(ok.endpoint, m_cloud->syncUrl());
    EXPECT_EQ(ok.userId, QStringLiteral("alice"));
    EXPECT_FALSE(ok.token.isEmpty());

    m_auth->fail = true;
    try {
        runTask(m_connector->fetchCredentials());
        FAIL();
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Failed to get valid access token");
    }
    EXPECT_EQ(m_reporting.appErrors, QStringList({"Error getting credentials"}));

    // Uploads without credentials are retried like any transient failure.
    m_queue.batches = {{putFolder("f1")}};
    EXPECT_TRUE(upload().first);
    EXPECT_EQ(m_queue.batches.size(), 1u);
    // One, not two: the failed fetchCredentials() above doesn't count as an upload failure.
    EXPECT_EQ(m_connector->consecutiveFailures(), 1);
}

TEST_F(ConnectorTest, AccountCallsAndTheirFailures)
{
    // Values that aren't given are left out of the body, not sent as null.
    EXPECT_EQ(ApiClient::provisionBody({}, "a@x.org"), QByteArray(R"({"email":"a@x.org"})"));
    EXPECT_EQ(ApiClient::provisionBody({}, {}), QByteArray("{}"));
    runTask(m_api->provisionAccount({}, "a@x.org"));
    EXPECT_TRUE(m_cloud->store().isProvisioned("alice"));

    m_cloud->faults().failNext("api", 500, 1, "/api/provision-account/");
    try {
        runTask(m_api->provisionAccount("Alice", {}));
        FAIL();
    } catch (const ApiException &e) {
        EXPECT_EQ(e.operation(), QStringLiteral("provisionAccount"));
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("provisionAccount failed: 500 ") + e.body());
    }

    m_cloud->faults().failNext("api", 503, 1, "/api/delete-account/");
    try {
        runTask(m_api->deleteAccount());
        FAIL();
    } catch (const ApiException &) {
        FAIL() << "deleteAccount fails with a plain error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("deleteAccount failed: 503 "));
    }
    // The injected fault is used up, so this deletion reaches the server and undoes the
    // provisioning done at the start of the test.
    runTask(m_api->deleteAccount());
    EXPECT_FALSE(m_cloud->store().isProvisioned("alice"));
}

// Network errors are named by their kind and their text is ignored. Other errors are known by
// their text, cut to 80 characters, so the 100 letters here come out as 80 and "short" stays
// whole.
TEST(ErrorFingerprintTest, KindsAndLongTexts)
{
    EXPECT_EQ(errorFingerprint(NetworkException(NetworkException::Kind::HostLookup, "x")), "dns_failure");
    EXPECT_EQ(errorFingerprint(NetworkException(NetworkException::Kind::Socket, "x")), "socket_error");
    EXPECT_EQ(errorFingerprint(NetworkException(NetworkException::Kind::Client, "x")), "client_error");
    EXPECT_EQ(errorFingerprint(NetworkException(NetworkException::Kind::Timeout, "x")), "timeout");
    const std::string longText(100, 'e');
    EXPECT_EQ(errorFingerprint(std::runtime_error(longText)), QString(80, 'e'));
    EXPECT_EQ(errorFingerprint(std::runtime_error("short")), "short");
}
