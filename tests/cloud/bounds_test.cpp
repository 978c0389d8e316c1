// Limits that keep the doubles' disk, memory and event loop bounded whatever
// a caller on the same machine sends: request heads, protocol upgrades,
// connections left idle or half-sent, and the assistant's WebSocket.
#include "cloud_test_support.h"

#include "cloud/assistant_service.h"
#include "run_task.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <chrono>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;
using corvane::testing::waitUntil;

namespace {

// Sends raw bytes in one write and returns what comes back until the server
// closes (or `wait` ends), driving the event loop the doubles run on.
QByteArray rawExchange(quint16 port, const QByteArray &request, std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    // A new socket is already in UnconnectedState, so connectToHost() has to come before the wait,
    // or the wait would end at once. The handlers are connected earlier still, so that no signal
    // is missed.
    QTcpSocket s;
    QByteArray answer;
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { answer += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    s.connectToHost(QHostAddress::LocalHost, port);
    // The result is ignored on purpose of the callers: when the time runs out, what has arrived so
    // far is returned, which suits a connection that stays open.
    waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, wait);
    return answer;
}

// A WebSocket frame from the client: masked (with a zero key), FIN set.
QByteArray clientFrame(const QByteArray &payload, quint8 opcode = 0x1)
{
    QByteArray f;
    f.append(char(0x80 | opcode));
    // The length takes one of three forms: up to 125 it fits in the second byte, 126 announces two
    // more bytes and 127 eight, high byte first. A payload of 300 bytes gives 0xFE 0x01 0x2C.
    const quint64 n = quint64(payload.size());
    if (n < 126) {
        f.append(char(0x80 | n));
    } else if (n < 65536) {
        f.append(char(0x80 | 126));
        f.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        f.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.append(char((n >> (8 * i)) & 0xff));
    }
    // The four mask bytes go between the length and the payload; the 0x80 bit set in the length
    // byte announces them.
    f.append(QByteArray(4, '\0'));
    return f + payload;
}

QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

} // namespace

// Runs the doubles with very short timeouts, so that the tests can wait them out, and builds the
// two ways to reach the assistant's socket: a URL for QWebSocket and a raw handshake for a bare
// TCP socket.
class BoundsTest : public CloudFixture {
protected:
    void configure(CloudSettings &s) override
    {
        // The waits below depend on these: 3 s for a connection to be closed is ample, and 900 ms
        // for the stream is three idle times.
        s.idleTimeoutMs = 300;
        s.headerTimeoutMs = 200;
    }
    QUrl assistantSocket(const QString &query) const
    {
        // Host and port come from the running service; the scheme, path and query are replaced.
        QUrl url = m_cloud->assistantUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/ws/editor"));
        url.setQuery(query);
        return url;
    }
    // The blank line at the end completes the head; without it the server would go on waiting for
    // more headers.
    QByteArray handshake(const QByteArray &token, const QByteArray &query = "recording_id=r1")
    {
        return "GET /ws/editor?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
               token + "\r\n\r\n";
    }
};

TEST_F(BoundsTest, HeadsOverTheLimitAnswer431HoweverTheyArrive)
{
    // The two requests go over the limit in different places: here the request line alone is 100
    // KiB, below a short request line is followed by a 70 KiB header.
    const QByteArray longLine = "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray longHeader = "GET /app-version HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(70 * 1024, 'b') + "\r\n\r\n";
    const CloudPorts &ports = m_cloud->boundPorts();
    for (const quint16 port : {quint16(ports.api), quint16(ports.identity), quint16(ports.upload)}) {
        for (const QByteArray &request : {longLine, longHeader}) {
            const QByteArray answer = rawExchange(port, request);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 431")) << port << ": " << answer.left(80).constData();
        }
    }
    // After the refusals an ordinary request is still answered, so the service has survived them.
    EXPECT_EQ(call(m_nam, "GET", api("/app-version")).status, 200);
}

TEST_F(BoundsTest, UpgradesAreRefusedWhereNoRouteUpgradesSoEveryBodyIsMeasured)
{
    // A huge body behind "Upgrade: h2c" is refused on its head, on every port.
    const CloudPorts &ports = m_cloud->boundPorts();
    for (const int port : {ports.identity, ports.api, ports.sync, ports.crash, ports.assistant}) {
        // The head announces 536870912 bytes (512 MiB) but just 64 KiB follow, so an answer can't
        // depend on the whole body having arrived.
        const QByteArray answer = rawExchange(quint16(port), "POST /api/upload_data/ HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\n"
                                                             "Connection: Upgrade, HTTP2-Settings\r\n"
                                                             "Content-Length: 536870912\r\n\r\n" +
                                                                 QByteArray(64 * 1024, 'x'));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400")) << port << ": " << answer.left(80).constData();
    }
    // The assistant's WebSocket still switches.
    const QByteArray switched =
        rawExchange(quint16(ports.assistant), handshake(tokenFor(QStringLiteral("alice"))), std::chrono::milliseconds(500));
    EXPECT_TRUE(switched.startsWith("HTTP/1.1 101")) << switched.left(80).constData();
}

TEST_F(BoundsTest, IdleAndHalfSentConnectionsAreClosedButAStreamIsNot)
{
    const CloudPorts &ports = m_cloud->boundPorts();
    struct Case {
        const char *what;
        int port;
        QByteArray sent;
    };
    // Covers silence from the start, a head that stops in the middle, and silence after a complete
    // exchange. The empty entries write nothing at all.
    const Case cases[] = {
        {"silent api", ports.api, {}},
        {"half-sent head, api", ports.api, "GET /app-version HTTP/1.1\r\nHost"},
        {"silent upload", ports.upload, {}},
        {"half-sent head, upload", ports.upload, "POST /presign HTTP/1.1\r\n"},
        {"after an answer (keep-alive), api", ports.api, "GET /app-version HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const Case &c : cases) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(c.port));
        // Without this wait the check for UnconnectedState could not tell a connection that was
        // closed from one that was never made.
        ASSERT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
        s.write(c.sent);
        EXPECT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(3)))
            << c.what;
    }

    // A sync stream with nothing to send for longer than the idle time stays open.
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, quint16(ports.sync));
    ASSERT_TRUE(waitUntil([&] { return stream.state() == QAbstractSocket::ConnectedState; }));
    stream.write("GET /sync/stream?after=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + tokenFor("alice") + "\r\n\r\n");
    // Here the wait has to fail: 900 ms is three times the idle timeout, and the stream must still
    // be connected.
    EXPECT_FALSE(waitUntil([&] { return stream.state() == QAbstractSocket::UnconnectedState; },
                           std::chrono::milliseconds(900)));
    // Shows that the stream was really accepted, and that it was not just an unanswered connection
    // left hanging.
    EXPECT_TRUE(stream.readAll().startsWith("HTTP/1.1 200"));
}

TEST_F(BoundsTest, TheAssistantClosesOversizedMessagesWith1009AndBoundsWhatItKeeps)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    QWebSocket ws;
    QNetworkRequest req(assistantSocket(QStringLiteral("recording_id=r1")));
    req.setRawHeader("Authorization", "Bearer " + alice);
    ws.open(req);
    ASSERT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
    // Many messages: the thread keeps only its newest entries, received() its newest messages.
    for (int i = 0; i < AssistantService::kMaxThreadEntries; ++i)
        ws.sendTextMessage(QString::fromUtf8(json({{"type", "user_message"}, {"content", QStringLiteral("hello %1").arg(i)}})));
    // Both conditions are needed: the count shows that all messages have arrived, the last role
    // that the newest has its reply. Checking earlier would look at a thread still growing.
    ASSERT_TRUE(waitUntil([&] {
        const QJsonArray t = m_cloud->assistant().thread("alice", "r1", "base");
        return !t.isEmpty() && t.last().toObject().value("role") == QLatin1String("assistant") &&
               m_cloud->assistant().received().size() == AssistantService::kMaxThreadEntries;
    }));
    const QJsonArray thread = m_cloud->assistant().thread("alice", "r1", "base");
    // Replies share the thread with the user's messages, so this many messages make more entries
    // than the limit and the oldest have to go.
    EXPECT_EQ(thread.size(), AssistantService::kMaxThreadEntries);
    EXPECT_EQ(thread.last().toObject().value("role").toString(), QStringLiteral("assistant"));
    // The entry before the final reply is the newest message; numbering starts at 0, so it carries
    // the limit minus one.
    EXPECT_EQ(thread.at(thread.size() - 2).toObject().value("content").toString(),
              QStringLiteral("hello %1").arg(AssistantService::kMaxThreadEntries - 1));

    // One message over the limit closes the connection with 1009 (too big).
    ws.sendTextMessage(QString(int(AssistantService::kMaxMessageBytes) + 10, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(ws.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

TEST_F(BoundsTest, AnAssistantClientThatNeverReadsIsDropped)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    QTcpSocket s;
    // Qt stops taking data from the system once its own buffer holds 4 KiB, so the server's output
    // backs up on the server's side.
    s.setReadBufferSize(4096); // this client reads (almost) nothing
    s.connectToHost(QHostAddress::LocalHost, quint16(m_cloud->boundPorts().assistant));
    ASSERT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    s.write(handshake(alice));
    // The frames must follow the completed switch, and the count has to reach 1 first, or the
    // final wait for 0 would succeed at once.
    ASSERT_TRUE(waitUntil([&] { return m_cloud->assistant().openConnections() == 1; }));
    // A thread of large entries, then its history asked for again and again.
    const QString big(900 * 1024, QLatin1Char('w'));
    s.write(clientFrame(json({{"type", "set_commit"}, {"commit_id", 7}})));
    for (int i = 0; i < 2; ++i)
        s.write(clientFrame(json({{"type", "user_message"}, {"content", big}})));
    // The same commit id as above, so that the requests concern the thread just filled.
    for (int i = 0; i < 80; ++i)
        s.write(clientFrame(json({{"type", "set_commit"}, {"commit_id", 7}})));
    EXPECT_TRUE(waitUntil([&] { return m_cloud->assistant().openConnections() == 0; }, std::chrono::seconds(20)));
}
