/*
 * Turns a project address into the URL and key for reporting, and posts events there as JSON.
 * Parsing is strict and yields nothing for any deviation, which leaves the client without an HTTP
 * transport. Each send() either completes on a 2xx answer or throws, and the client relies on that
 * to decide whether an event leaves its queue.
 */
#include "platform/crash/crash_transport.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cctype>

namespace corvane::platform {

std::optional<CrashProjectAddress> parseCrashProjectAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    // Plain character checks: the address is read at start, before the
    // first frame, where compiling a pattern is not worth its cost.
    const auto allOf = [](const QString &text, auto accepts) {
        // Empty text is refused explicitly because all_of accepts it. The range check comes before
        // the cast to char, which would otherwise cut U+0130 down to 0x30, the digit 0.
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [&](QChar c) {
            return c.unicode() < 0x80 && accepts(char(c.unicode()));
        });
    };
    const QString key = url.userName();
    if (key.size() != 32 || !allOf(key, [](char c) { return std::isxdigit((unsigned char)c) != 0; })
        || url.host().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    const QString path = url.path();
    // Drops the leading slash: "/42" gives "42", while "/a/42" gives "a/42" and fails the digit
    // check. An empty path fails too.
    const QString projectId = path.mid(1);
    if (!path.startsWith(QLatin1Char('/')) || !allOf(projectId, [](char c) { return c >= '0' && c <= '9'; })
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;

    CrashProjectAddress result;
    result.publicKey = url.userName();
    result.projectId = projectId;
    // Built from single parts, so the key in the user name is not carried into the URL.
    QUrl events;
    events.setScheme(url.scheme());
    events.setHost(url.host());
    // port() is -1 when the address names none, and setting -1 leaves the port out again.
    events.setPort(url.port());
    events.setPath(QStringLiteral("/api/%1/events").arg(result.projectId));
    result.eventsUrl = events;
    return result;
}

HttpCrashTransport::HttpCrashTransport(CrashProjectAddress address)
    : m_address(std::move(address))
{
}

HttpCrashTransport::~HttpCrashTransport() = default;

// The event is taken by value, so the coroutine holds its own copy while suspended.
QCoro::Task<void> HttpCrashTransport::send(CrashEvent event)
{
    QNetworkRequest request(m_address.eventsUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Crash-Key", m_address.publicKey.toUtf8());
    const QByteArray body = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);

    // The network access is made with the first report: most runs send none.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply(m_network->post(request, body));
    co_await qCoro(reply.get()).waitForFinished();
    // The attribute is unset when no HTTP answer arrived, and toInt() then gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt also reports an error for answers such as 404. Those have a status and fall through to
    // the next check, so the message names the code; only failures without an answer use Qt's
    // text.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw CrashTransportError(reply->errorString().toStdString());
    if (status < 200 || status >= 300)
        throw CrashTransportError(QStringLiteral("crash-report sink answered %1").arg(status).toStdString());
}

} // namespace corvane::platform
