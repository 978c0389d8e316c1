#include "cloud/http_service.h"

#include "cloud/accept_pause.h"
#include "cloud/fault_injector.h"
#include "cloud/http_wire.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace corvane::cloud {

namespace {

// Sees the bytes of one connection before the HTTP server reads them (it
// keeps a whole request body in memory) and answers 413 for a body over its
// route's limit, discarding the body instead of handing it on. It also
// closes connections that stay idle, or whose request head takes too long.
class BodyGuard : public QObject {
public:
    BodyGuard(QTcpSocket *socket, const HttpService *service)
        : QObject(socket), m_socket(socket), m_service(service)
    {
        connect(socket, &QTcpSocket::readyRead, this, &BodyGuard::inspect);
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyGuard::active);
        m_idle.setSingleShot(true);
        m_head.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, &BodyGuard::idleTimeout);
        connect(&m_head, &QTimer::timeout, this, &BodyGuard::headTimeout);
        active();
    }

private:
    // Bodies up to this size are read to their end after a refusal, so the
    // client sees the answer instead of a reset connection.
    static constexpr qint64 kDrainLimit = 64 * 1024 * 1024;

    void active()
    {
        if (m_upgraded)
            return;
        if (m_service->idleTimeoutMs() > 0)
            m_idle.start(m_service->idleTimeoutMs());
    }

    void idleTimeout()
    {
        // A streaming answer or one still being made is not idle.
        if (HttpService::isHeld(m_socket))
            return active();
        m_socket->abort();
    }

    void headTimeout() { m_socket->abort(); }

    void inspect()
    {
        if (m_upgraded)
            return;
        active();
        if (m_refused) {
            m_drainLeft -= m_socket->read(m_socket->bytesAvailable()).size();
            if (m_drainLeft <= 0)
                m_socket->disconnectFromHost();
            return;
        }
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        qsizetype pos = 0;
        for (;;) {
            const bool wasInHead = m_framing.inHead();
            const auto event = m_framing.feed(data, &pos);
            if (event == RequestFraming::Event::Error)
                return refuse(400, "malformed request", 0);
            if (event == RequestFraming::Event::HeadTooLarge)
                return refuse(431, "request head too large", 0);
            if (event == RequestFraming::Event::None) {
                // The head must arrive whole within its time from its first byte.
                if (m_framing.inHead() && !wasInHead && !m_head.isActive() && m_service->headerTimeoutMs() > 0)
                    m_head.start(m_service->headerTimeoutMs());
                break;
            }
            m_head.stop();
            const RequestHead &head = m_framing.head();
            const QString path = QUrl::fromPercentEncoding(head.path());
            if (!head.header("upgrade").isEmpty()) {
                // Only a WebSocket handshake (a GET without a body) on a port
                // that serves one switches protocols; any other upgrade is
                // refused, so no body escapes the limits below.
                const bool webSocket = head.method == "GET" && head.header("upgrade").toLower().contains("websocket") &&
                                       m_framing.declaredLength() <= 0 && !head.chunked();
                if (!webSocket || !m_service->upgradeHandler())
                    return refuse(400, "protocol upgrade not supported", m_framing.declaredLength() - (data.size() - pos));
                m_upgraded = true; // what follows is another protocol (a WebSocket), not HTTP requests
                m_idle.stop();
                // The switch is served here, not by the HTTP server: no slot after us runs.
                m_socket->disconnect();
                m_service->upgradeHandler()(m_socket);
                return;
            }
            m_limit = m_service->maxBodyFor(path);
            const qint64 declared = m_framing.declaredLength();
            if (declared > m_limit)
                return refuse(413, "request body too large", declared - (data.size() - pos));
        }
        if (m_framing.bodySeen() > m_limit)
            refuse(413, "request body too large", 0);
    }

    void refuse(int status, const char *why, qint64 drain)
    {
        m_refused = true;
        m_head.stop();
        m_socket->read(m_socket->bytesAvailable());
        const QByteArray body = QByteArray(R"({"error":")") + why + "\"}";
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        m_drainLeft = drain <= kDrainLimit ? drain : 0;
        if (m_drainLeft <= 0)
            m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    const HttpService *m_service;
    RequestFraming m_framing;
    QTimer m_idle;
    QTimer m_head;
    qint64 m_limit = HttpService::kDefaultMaxBody;
    bool m_refused = false;
    bool m_upgraded = false;
    qint64 m_drainLeft = 0;
};

class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const HttpService *service, QObject *parent)
        : QTcpServer(parent), m_service(service), m_pause(new AcceptPause(this, service->name()))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Its descriptor is free again once it goes: a paused port can accept.
        connect(socket, &QObject::destroyed, m_pause, &AcceptPause::connectionClosed);
        new BodyGuard(socket, m_service); // connects before the HTTP server does
        addPendingConnection(socket);
    }

public:
    QTcpSocket *nextPendingConnection() override
    {
        // Taking a connection turns accepting back on: a pause for want of
        // descriptors is decided after it.
        QTcpSocket *socket = QTcpServer::nextPendingConnection();
        if (socket)
            m_pause->accepted(socket->socketDescriptor());
        return socket;
    }

private:
    const HttpService *m_service;
    AcceptPause *m_pause;
};

} // namespace

HttpReply HttpReply::json(int status, const QJsonObject &body)
{
    HttpReply r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply HttpReply::error(int status, const QString &message)
{
    return json(status, QJsonObject{{QStringLiteral("error"), message}});
}

HttpReply HttpReply::redirect(const QUrl &to)
{
    HttpReply r;
    r.status = 302;
    r.contentType = "text/plain";
    r.headers.append({"Location", to.toEncoded()});
    return r;
}

QByteArray bearerToken(const QHttpServerRequest &request)
{
    return bearerToken(request.value("Authorization"));
}

QByteArray bearerToken(const QByteArray &authorization)
{
    // The scheme name is case-insensitive (RFC 7235 section 2.1).
    const QByteArray value = authorization.trimmed();
    if (value.size() < 7 || qstrnicmp(value.constData(), "bearer ", 7) != 0)
        return {};
    return value.mid(7).trimmed();
}

HttpService::HttpService(QString name, FaultInjector &faults, QObject *parent)
    : QAbstractHttpServer(parent), m_name(std::move(name)), m_faults(faults)
{
}

void HttpService::route(Method method, const QString &path, Handler handler, qint64 maxBody)
{
    m_routes.push_back({method, path, false, std::move(handler), {}, maxBody});
}

void HttpService::streamRoute(Method method, const QString &path, StreamHandler handler)
{
    m_routes.push_back({method, path, false, {}, std::move(handler)});
}

void HttpService::prefixRoute(Method method, const QString &prefix, Handler handler, qint64 maxBody)
{
    m_routes.push_back({method, prefix, true, std::move(handler), {}, maxBody});
}

qint64 HttpService::maxBodyFor(const QString &path) const
{
    qint64 limit = -1;
    for (const auto &r : m_routes)
        if (r.prefix ? path.startsWith(r.path) : path == r.path)
            limit = std::max(limit, r.maxBody);
    return limit < 0 ? kDefaultMaxBody : limit;
}

quint16 HttpService::listenLoopback(quint16 port)
{
    auto *server = new GuardedTcpServer(this, this);
    // Many clients connecting at once are queued, not reset.
    server->setListenBacklogSize(kListenBacklog);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        delete server;
        return 0;
    }
    bind(server);
    m_port = server->serverPort();
    return m_port;
}

const HttpService::Route *HttpService::findRoute(const QString &path, Method method, bool *pathKnown) const
{
    *pathKnown = false;
    for (const auto &r : m_routes) {
        if (r.prefix ? path.startsWith(r.path) : path == r.path) {
            *pathKnown = true;
            if (r.method == method)
                return &r;
        }
    }
    return nullptr;
}

void HttpService::writeReply(const QHttpServerRequest &request, QTcpSocket *socket, const HttpReply &reply)
{
    setHeld(socket, false); // the answer is whole
    auto responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto &h : reply.headers)
        responder.writeHeader(h.first, h.second);
    responder.writeBody(reply.body);
}

void HttpService::setHeld(QTcpSocket *socket, bool held)
{
    socket->setProperty("corvaneHeld", held);
}

bool HttpService::isHeld(const QTcpSocket *socket)
{
    return socket->property("corvaneHeld").toBool();
}

bool HttpService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (!request.remoteAddress().isLoopback()) {
        socket->abort();
        return true;
    }
    // A request sent behind one whose answer is still being made is not
    // answered out of turn: that answer closes the connection, and the
    // client sends this one again on a new connection (RFC 9112 9.3.2).
    if (isHeld(socket))
        return true;
    const QString path = request.url().path();
    const bool control = path.startsWith(QLatin1String("/_control/"));
    if (const auto injected = control ? std::nullopt : m_faults.take(m_name, path)) {
        if (*injected == 0) {
            // The connection breaks in the middle of the answer, as with a
            // reset peer. (Without any answer bytes, HTTP clients quietly
            // resend the request on a fresh connection.)
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{");
            socket->flush();
            socket->abort();
        } else {
            writeReply(request, socket, HttpReply::error(*injected, QStringLiteral("injected fault")));
        }
        return true;
    }
    bool pathKnown = false;
    const Route *match = findRoute(path, request.method(), &pathKnown);
    if (!match) {
        writeReply(request, socket,
                   pathKnown ? HttpReply::error(405, QStringLiteral("method not allowed"))
                             : HttpReply::error(404, QStringLiteral("not found")));
        return true;
    }
    if (request.body().size() > match->maxBody) { // a body the guard could not measure ahead
        writeReply(request, socket, HttpReply::error(413, QStringLiteral("request body too large")));
        return true;
    }
    // A failing handler (a database error, a full disk) answers 500 and the
    // service goes on serving.
    try {
        if (match->stream) {
            setHeld(socket, true); // the handler owns the connection from here on
            match->stream(request, socket);
        }
        else
            writeReply(request, socket, match->handler(request));
    } catch (const std::exception &e) {
        qWarning("corvane-cloud: %s %s failed: %s", qPrintable(m_name), qPrintable(path), e.what());
        writeReply(request, socket, HttpReply::error(500, QStringLiteral("internal error")));
    } catch (...) {
        qWarning("corvane-cloud: %s %s failed", qPrintable(m_name), qPrintable(path));
        writeReply(request, socket, HttpReply::error(500, QStringLiteral("internal error")));
    }
    return true;
}

void HttpService::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    writeReply(request, socket, HttpReply::error(404, QStringLiteral("not found")));
}

} // namespace corvane::cloud
