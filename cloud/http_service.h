#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <vector>

class QTcpSocket;

namespace corvane::cloud {

class FaultInjector;

struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpReply json(int status, const QJsonObject &body);
    static HttpReply error(int status, const QString &message);
    static HttpReply redirect(const QUrl &to);
};

// One loopback HTTP service of the doubles: exact-path routes, a hook for
// handlers that keep the connection (streams), and the injected faults.
class HttpService : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Method = QHttpServerRequest::Method;
    using Handler = std::function<HttpReply(const QHttpServerRequest &)>;
    // Takes over the socket; the handler writes the whole answer itself.
    using StreamHandler = std::function<void(const QHttpServerRequest &, QTcpSocket *)>;

    // Largest request body a route takes unless it says otherwise; a larger
    // one is answered 413 before it is read.
    static constexpr qint64 kDefaultMaxBody = 1024 * 1024;

    HttpService(QString name, FaultInjector &faults, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    void route(Method method, const QString &path, Handler handler, qint64 maxBody = kDefaultMaxBody);
    void streamRoute(Method method, const QString &path, StreamHandler handler);
    // Serves every path below `prefix` not matched by an exact route.
    void prefixRoute(Method method, const QString &prefix, Handler handler, qint64 maxBody = kDefaultMaxBody);
    // Takes over each connection that asks to switch protocols (a WebSocket
    // handshake) before the HTTP server reads it. Without one, every upgrade
    // is refused (400).
    void setUpgradeHandler(std::function<void(QTcpSocket *)> handler) { m_upgradeHandler = std::move(handler); }
    const std::function<void(QTcpSocket *)> &upgradeHandler() const { return m_upgradeHandler; }

    // A connection on which nothing moves for `idleMs` is closed, and so is
    // one whose request head has not arrived whole `headerMs` after its first
    // byte; 0 turns either off. A streaming answer is never idle.
    void setTimeouts(int idleMs, int headerMs)
    {
        m_idleTimeoutMs = idleMs;
        m_headerTimeoutMs = headerMs;
    }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    int headerTimeoutMs() const { return m_headerTimeoutMs; }
    static constexpr int kListenBacklog = 1024;

    // A held connection has an answer in the making (a stream, or one written
    // later): no other request on it is answered before it, and it is not idle.
    static void setHeld(QTcpSocket *socket, bool held);
    static bool isHeld(const QTcpSocket *socket);
    // The body limit of a request to `path` (the largest of its routes).
    qint64 maxBodyFor(const QString &path) const;

    // Binds to 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listenLoopback(quint16 port);
    quint16 port() const { return m_port; }

    static void writeReply(const QHttpServerRequest &request, QTcpSocket *socket, const HttpReply &reply);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        Method method;
        QString path;
        bool prefix = false;
        Handler handler;
        StreamHandler stream;
        qint64 maxBody = kDefaultMaxBody;
    };
    const Route *findRoute(const QString &path, Method method, bool *pathKnown) const;
    QString m_name;
    FaultInjector &m_faults;
    std::vector<Route> m_routes;
    std::function<void(QTcpSocket *)> m_upgradeHandler;
    int m_idleTimeoutMs = 0;
    int m_headerTimeoutMs = 0;
    quint16 m_port = 0;
};

// The bearer token of a request, empty when there is none.
QByteArray bearerToken(const QHttpServerRequest &request);
// The token of an Authorization header value, empty when it is not a bearer one.
QByteArray bearerToken(const QByteArray &authorization);

} // namespace corvane::cloud
