/*
 * A small HTTP server that takes one sign-in redirect from the browser. Each connection's bytes
 * collect in `m_buffers` until the request head is complete, and `onReadable` then answers with a
 * page. The first GET for the callback path stores its parameters, stops the listening and emits
 * `answered`; other requests get a 404.
 */
#include "host/services/login/loopback_listener.h"

#include "corvane/url_safe.h"

#include <QTcpSocket>

namespace corvane::host {

namespace {

// A connection that has sent more than these 16384 bytes without ending its request head is
// dropped, which bounds what is buffered for it.
constexpr int kMaxRequestHead = 16 * 1024;

// The length is taken from the encoded body because the header counts bytes, not characters: an
// "é" counts as two.
QByteArray page(int status, const char *reason, const QString &message)
{
    const QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane Studio</title></head>"
                            "<body style=\"font-family:sans-serif;margin:4em\"><p>" +
                            message.toHtmlEscaped().toUtf8() + "</p></body></html>";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

LoopbackListener::LoopbackListener(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::onConnection);
}

LoopbackListener::~LoopbackListener()
{
    // Connections still open belong to the server, which is destroyed after
    // m_buffers; their destroyed() handlers would then write to the freed
    // hash. Cut them loose first: each still sends the page it was given and
    // then deletes itself.
    const auto sockets = m_server.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        // This cuts only the connections to the listener. The socket's own link from
        // `disconnected` to `deleteLater` stays and frees it later.
        socket->disconnect(this);
        socket->setParent(nullptr);
        // A socket that is already closed will not emit `disconnected` again, so it has to be
        // deleted here.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            delete socket;
        else
            socket->disconnectFromHost();
    }
}

bool LoopbackListener::start()
{
    // Port 0 lets the system pick a free port, and the loopback address keeps other machines from
    // connecting.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

// Call this after `start` has succeeded; until then the port is 0.
QUrl LoopbackListener::redirectUri() const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    // The number rather than "localhost", which can resolve to the IPv6 loopback, where nothing
    // listens.
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(m_server.serverPort());
    u.setPath(QStringLiteral("/callback"));
    return u;
}

void LoopbackListener::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void LoopbackListener::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    // TCP may deliver a head in pieces, so the end is searched for in all that has come so far.
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequestHead)
            socket->abort();
        return;
    }
    // "GET /callback?code=abc HTTP/1.1" splits into three parts. With any other number the target
    // stays empty and the request gets the 404.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // From here on `buffer` refers to a removed entry and must not be used; `requestLine` has its
    // own copies.
    m_buffers.remove(socket);
    const QUrl target = requestLine.size() == 3 ? QUrl::fromEncoded(requestLine[1]) : QUrl();
    // The last condition keeps a second callback, on a connection opened earlier, from replacing
    // the first answer.
    if (requestLine.value(0) != "GET" || target.path() != QLatin1String("/callback") || m_answered) {
        socket->write(page(404, "Not Found", QStringLiteral("Nothing here.")));
        socket->disconnectFromHost();
        return;
    }
    // The query is passed on still encoded: decoded too early, a "%26" inside a value would look
    // like the "&" between two parameters.
    m_answer = formDecode(target.query(QUrl::FullyEncoded).toLatin1());
    m_answered = true;
    const bool failed = !formValue(m_answer, QStringLiteral("error")).isEmpty();
    socket->write(page(200, "OK",
                       failed ? QStringLiteral("Sign-in did not complete. You can close this window.")
                              : QStringLiteral("You are signed in. You can close this window and return to "
                                               "Corvane Studio.")));
    socket->disconnectFromHost();
    // This ends the listening only; the socket just answered still sends its page.
    m_server.close();
    emit answered();
}

} // namespace corvane::host
