/*
 * Runs the HTTP sync transport against a real socket on the loopback address. RawServer collects
 * the request and writes back fixed bytes, so the tests can check both the request line and how an
 * answer is split into lines. The first test follows a stream from opening through a line cut in
 * two to a normal close; the second covers a refused stream and the single-value checkpoint
 * request. A response has to be set before the transport connects.
 */
#include "platform/sync/sync_transport.h"

#include "run_task.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

using namespace corvane::sync;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// A loopback server that records each request and answers with a canned
// response, leaving the connection open for more writes.
class RawServer {
public:
    // No port is given, so the system picks a free one and url() reads it back.
    RawServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                request += socket->readAll();
                // A request may arrive in several pieces, so the answer waits for the blank line
                // that ends the headers. The flag keeps later data from being answered a second
                // time.
                if (request.contains("\r\n\r\n") && !answered) {
                    answered = true;
                    client = socket;
                    socket->write(response);
                }
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }

    QTcpServer server;
    QByteArray request;
    QByteArray response;
    bool answered = false;
    // The accepted socket, owned by the server; set once the request has been answered.
    QTcpSocket *client = nullptr;
};

} // namespace

TEST(HttpSyncTransportTest, StreamsLinesWithTheTokenAndPosition)
{
    RawServer server;
    // Without a Content-Length the body lasts until the connection closes. It holds one whole line
    // and the start of a second, so one line is expected at first.
    server.response = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n"
                      "{\"type\":\"data\",\"id\":\"a\"}\n{\"type\":\"chec";
    HttpSyncTransport transport;
    SyncCredentials credentials{server.url(), QStringLiteral("tok123"), {}, QStringLiteral("u1")};
    auto stream = transport.openStream(credentials, 42);
    bool opened = false;
    QList<QByteArray> lines;
    QString closedError = QStringLiteral("<open>");
    QObject::connect(stream.get(), &SyncStreamConnection::opened, [&] { opened = true; });
    QObject::connect(stream.get(), &SyncStreamConnection::lineReceived, [&](const QByteArray &l) { lines << l; });
    QObject::connect(stream.get(), &SyncStreamConnection::closed, [&](const QString &e, int) { closedError = e; });

    ASSERT_TRUE(waitUntil([&] { return lines.size() == 1; }));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(server.request.startsWith("GET /sync/stream?after=42 HTTP/1.1"));
    EXPECT_TRUE(server.request.contains("Authorization: Bearer tok123"));
    // A line split across writes arrives whole.
    server.client->write("kpoint\",\"checkpoint\":7}\n");
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines[1], "{\"type\":\"checkpoint\",\"checkpoint\":7}");
    // The server ends the body by closing, which the transport reports as closed with no error
    // text.
    server.client->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return closedError != "<open>"; }));
    EXPECT_TRUE(closedError.isEmpty());
}

TEST(HttpSyncTransportTest, RefusedStreamAndWriteCheckpoint)
{
    RawServer refused;
    // The body is 21 bytes long, as the header says.
    refused.response = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 21\r\nConnection: close\r\n\r\n{\"error\":\"bad token\"}";
    HttpSyncTransport transport;
    auto stream = transport.openStream(SyncCredentials{refused.url(), QStringLiteral("x"), {}, {}}, 0);
    bool opened = false;
    int status = 0;
    QObject::connect(stream.get(), &SyncStreamConnection::opened, [&] { opened = true; });
    QObject::connect(stream.get(), &SyncStreamConnection::closed, [&](const QString &, int s) { status = s; });
    // The closed signal carries the HTTP status, so any value but 0 shows that it was emitted.
    ASSERT_TRUE(waitUntil([&] { return status != 0; }));
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(opened);

    RawServer head;
    // The 17 bytes of the body hold the number that the task returns.
    head.response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                    "{\"checkpoint\":93}";
    EXPECT_EQ(runTask(transport.writeCheckpoint(SyncCredentials{head.url(), QStringLiteral("t"), {}, {}})), 93);
    EXPECT_TRUE(head.request.startsWith("GET /sync/write-checkpoint HTTP/1.1"));
}
