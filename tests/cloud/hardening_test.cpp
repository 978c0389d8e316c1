// What a caller on the same machine must not be able to do to the doubles:
// end the process, make it buffer without limit, or keep using a deleted
// account.
#include "cloud_test_support.h"

#include "run_task.h"

#include <QTcpSocket>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <thread>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;
using corvane::testing::waitUntil;

namespace {

// Sends raw bytes and returns whatever comes back until the server closes,
// driving the event loop the doubles run on.
QByteArray rawExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket s;
    QByteArray answer;
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { answer += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    s.connectToHost(QHostAddress::LocalHost, port);
    waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState || answer.endsWith("}"); });
    return answer;
}

QJsonObject folder(const QString &id, const QString &owner, const QString &title = QStringLiteral("F"))
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("owner_id"), owner}, {QStringLiteral("title"), title}};
}

} // namespace

class HardeningTest : public CloudFixture {
protected:
    void configure(CloudSettings &s) override
    {
        s.storeBusyTimeoutMs = 30;
        s.syncMaxBehindBytes = 4096;
    }
    QString dataFile() const { return m_dir.filePath(QStringLiteral("corvane-cloud.sqlite")); }
};

TEST_F(HardeningTest, OversizedBodiesAreRefusedBeforeTheyAreRead)
{
    const quint16 crash = m_cloud->boundPorts().crash;
    // Declared larger than the crash sink takes: refused on the head alone.
    const QByteArray huge = rawExchange(crash, "POST /report HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
    EXPECT_TRUE(huge.startsWith("HTTP/1.1 413")) << huge.constData();

    // Chunked, no length declared: cut off once past the limit.
    const QByteArray chunk(1024 * 1024, 'x');
    QByteArray chunked = "POST /api/upload_data/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i)
        chunked += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    EXPECT_TRUE(rawExchange(m_cloud->boundPorts().api, chunked).startsWith("HTTP/1.1 413"));

    // A JSON route takes 1 MiB, through an ordinary client too; the service goes on.
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    EXPECT_EQ(call(m_nam, "PUT", api("/api/upload_data/"), QByteArray(2 * 1024 * 1024, ' '), alice).status, 413);
    EXPECT_EQ(upload("PUT", "folders", folder("f1", "alice"), alice).status, 200);
    EXPECT_TRUE(m_cloud->store().crashReports().empty());
}

TEST_F(HardeningTest, ADatabaseFailureAnswers500AndALockHeldBrieflyIsWaitedFor)
{
    {
        SQLite::Database other(dataFile().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        other.exec("INSERT INTO crash_reports(path) VALUES ('held')");
        const Answer locked = call(m_nam, "POST", m_cloud->crashUrl().resolved(QUrl("/r")), R"({"a":1})");
        EXPECT_EQ(locked.status, 500);
        EXPECT_EQ(locked.json().value("error").toString(), QStringLiteral("internal error"));
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(call(m_nam, "POST", m_cloud->crashUrl().resolved(QUrl("/r")), R"({"a":2})").status, 200);

    // A lock released within the busy timeout only delays the write.
    m_cloud->store().setBusyTimeout(5000);
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        SQLite::Database other(dataFile().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        other.exec("COMMIT");
    });
    while (!locked)
        std::this_thread::yield();
    const Answer waited = call(m_nam, "POST", m_cloud->crashUrl().resolved(QUrl("/r")), R"({"a":3})");
    holder.join();
    EXPECT_EQ(waited.status, 200);
    EXPECT_EQ(m_cloud->store().crashReports().size(), 2u);
}

TEST_F(HardeningTest, AStreamThatFallsTooFarBehindIsDroppedAndResumesFromItsCheckpoint)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    ASSERT_EQ(upload("PUT", "folders", folder("f0", "alice"), alice).status, 200);
    QNetworkRequest req(sync(QStringLiteral("/sync/stream?after=0")));
    req.setRawHeader("Authorization", "Bearer " + alice);
    std::unique_ptr<QNetworkReply> stream(m_nam.get(req));
    QByteArray seen;
    QObject::connect(stream.get(), &QIODevice::readyRead, [&] { seen += stream->readAll(); });
    ASSERT_TRUE(waitUntil([&] { return seen.contains("\"checkpoint\":1"); }));

    // While nothing reaches the client, 8 KiB of changes pile up past the 4 KiB bound.
    ASSERT_EQ(call(m_nam, "POST", api("/_control/stream"), R"({"action":"pause"})").status, 200);
    const QString big(1000, QLatin1Char('x'));
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(upload("PUT", "folders", folder(QStringLiteral("f%1").arg(i), "alice", big), alice).status, 200);
    ASSERT_TRUE(waitUntil([&] { return stream->isFinished(); }));
    ASSERT_EQ(call(m_nam, "POST", api("/_control/stream"), R"({"action":"resume"})").status, 200);

    // Back from checkpoint 1: everything after it, nothing lost.
    req.setUrl(sync(QStringLiteral("/sync/stream?after=1")));
    std::unique_ptr<QNetworkReply> again(m_nam.get(req));
    QByteArray resumed;
    QObject::connect(again.get(), &QIODevice::readyRead, [&] { resumed += again->readAll(); });
    ASSERT_TRUE(waitUntil([&] { return resumed.contains("\"checkpoint\":9"); }));
    EXPECT_TRUE(resumed.contains("\"id\":\"f1\"") && resumed.contains("\"id\":\"f8\""));
    EXPECT_FALSE(resumed.contains("\"id\":\"f0\""));
}

TEST_F(HardeningTest, ATokenDiesWithItsAccount)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    ASSERT_EQ(upload("PUT", "folders", folder("f1", "alice"), alice).status, 200);
    ASSERT_EQ(call(m_nam, "POST", api("/api/delete-account/"), {}, alice).status, 200);

    EXPECT_EQ(upload("PUT", "folders", folder("f2", "alice"), alice).status, 401);
    EXPECT_EQ(call(m_nam, "GET", sync("/sync/write-checkpoint"), {}, alice).status, 401);
    EXPECT_TRUE(m_cloud->store().rowsOf(QStringLiteral("alice")).empty());
    // Other accounts are untouched.
    EXPECT_EQ(upload("PUT", "folders", folder("b1", "bob"), tokenFor(QStringLiteral("bob"))).status, 200);
}
