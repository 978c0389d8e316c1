#include "platform/crash/crash_transport.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace corvane::platform {

std::optional<CrashProjectAddress> parseCrashProjectAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    static const QRegularExpression keyPattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    static const QRegularExpression projectPattern(QStringLiteral("^/([0-9]+)$"));
    if (!keyPattern.match(url.userName()).hasMatch() || url.host().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    const auto project = projectPattern.match(url.path());
    if (!project.hasMatch() || url.hasQuery() || url.hasFragment())
        return std::nullopt;

    CrashProjectAddress result;
    result.publicKey = url.userName();
    result.projectId = project.captured(1);
    QUrl events;
    events.setScheme(url.scheme());
    events.setHost(url.host());
    events.setPort(url.port());
    events.setPath(QStringLiteral("/api/%1/events").arg(result.projectId));
    result.eventsUrl = events;
    return result;
}

HttpCrashTransport::HttpCrashTransport(CrashProjectAddress address)
    : m_address(std::move(address)), m_network(std::make_unique<QNetworkAccessManager>())
{
}

HttpCrashTransport::~HttpCrashTransport() = default;

QCoro::Task<void> HttpCrashTransport::send(CrashEvent event)
{
    QNetworkRequest request(m_address.eventsUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Crash-Key", m_address.publicKey.toUtf8());
    const QByteArray body = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);

    std::unique_ptr<QNetworkReply> reply(m_network->post(request, body));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw CrashTransportError(reply->errorString().toStdString());
    if (status < 200 || status >= 300)
        throw CrashTransportError(QStringLiteral("crash-report sink answered %1").arg(status).toStdString());
}

} // namespace corvane::platform
