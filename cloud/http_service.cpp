#include "cloud/http_service.h"

#include "cloud/fault_injector.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

namespace corvane::cloud {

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
    // The scheme name is case-insensitive (RFC 7235 section 2.1).
    const QByteArray value = request.value("Authorization").trimmed();
    if (value.size() < 7 || qstrnicmp(value.constData(), "bearer ", 7) != 0)
        return {};
    return value.mid(7).trimmed();
}

HttpService::HttpService(QString name, FaultInjector &faults, QObject *parent)
    : QAbstractHttpServer(parent), m_name(std::move(name)), m_faults(faults)
{
}

void HttpService::route(Method method, const QString &path, Handler handler)
{
    m_routes.push_back({method, path, false, std::move(handler), {}});
}

void HttpService::streamRoute(Method method, const QString &path, StreamHandler handler)
{
    m_routes.push_back({method, path, false, {}, std::move(handler)});
}

void HttpService::prefixRoute(Method method, const QString &prefix, Handler handler)
{
    m_routes.push_back({method, prefix, true, std::move(handler), {}});
}

quint16 HttpService::listenLoopback(quint16 port)
{
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port;
}

void HttpService::writeReply(const QHttpServerRequest &request, QTcpSocket *socket, const HttpReply &reply)
{
    auto responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto &h : reply.headers)
        responder.writeHeader(h.first, h.second);
    responder.writeBody(reply.body);
}

bool HttpService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (!request.remoteAddress().isLoopback()) {
        socket->abort();
        return true;
    }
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
    const Route *match = nullptr;
    for (const auto &r : m_routes) {
        if (r.prefix ? path.startsWith(r.path) : path == r.path) {
            pathKnown = true;
            if (r.method == request.method()) {
                match = &r;
                break;
            }
        }
    }
    if (!match) {
        writeReply(request, socket,
                   pathKnown ? HttpReply::error(405, QStringLiteral("method not allowed"))
                             : HttpReply::error(404, QStringLiteral("not found")));
        return true;
    }
    if (match->stream) {
        match->stream(request, socket);
        return true;
    }
    writeReply(request, socket, match->handler(request));
    return true;
}

void HttpService::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    writeReply(request, socket, HttpReply::error(404, QStringLiteral("not found")));
}

} // namespace corvane::cloud
