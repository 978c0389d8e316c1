/*
 * Carries sync traffic over HTTP with a bearer token on its requests. openStream starts a GET
 * whose body is newline-delimited JSON and wraps the reply in a connection object, which cuts the
 * body into lines and emits them one by one; unless aborted, it ends with a closed signal holding
 * the error text and the status. writeCheckpoint is a single awaited GET that yields a number or
 * throws SyncError. Both build their requests with the same two helpers and share one network
 * manager.
 */
#include "corvane/live_guard.h"
#include "platform/sync/sync_transport.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

namespace corvane::sync {

namespace {

QUrl endpointUrl(const SyncCredentials &credentials, const QString &path)
{
    QUrl url = credentials.endpoint;
    QString base = url.path();
    // The paths passed in start with a slash, so one trailing slash of the endpoint is dropped:
    // "/api/" plus "/sync/stream" gives "/api/sync/stream", not "/api//sync/stream".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

QNetworkRequest authorizedRequest(const QUrl &url, const SyncCredentials &credentials)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + credentials.token.toUtf8());
    // Redirects are not followed, so the token goes only to the configured endpoint; a 3xx answer
    // finishes as it is and counts as a failure, being other than 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

class HttpStreamConnection final : public SyncStreamConnection {
public:
    explicit HttpStreamConnection(QNetworkReply *reply) : m_reply(reply)
    {
        QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        QObject::connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }
    ~HttpStreamConnection() override { abort(); }

    void abort() override
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before the abort, because QNetworkReply::abort() emits
        // finished() itself and would otherwise run onFinished() and emit closed().
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

private:
    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void onReadyRead()
    {
        if (!m_reply)
            return;
        if (status() != 200)
            return; // the error body is read when the reply finishes
        if (!m_opened) {
            m_opened = true;
            emit opened();
        }
        m_buffer += m_reply->readAll();
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n', start);
            if (end < 0)
                break;
            const QByteArray line = m_buffer.mid(start, end - start).trimmed();
            start = end + 1;
            if (!line.isEmpty()) {
                const LiveGuard guard(this);
                emit lineReceived(line);
                // A receiver may abort or destroy this connection while handling the line; neither
                // the buffer nor the reply may be touched after that.
                if (!guard || !m_reply)
                    return;
            }
        }
        // Keeps the unfinished tail for the next read: from "a\nb\nc" the lines "a" and "b" are
        // emitted and "c" stays.
        m_buffer.remove(0, start);
    }

    void onFinished()
    {
        if (!m_reply)
            return;
        // Takes in what arrived with the end of the reply, so that its lines are emitted before
        // closed().
        onReadyRead();
        if (!m_reply)
            return;
        const int code = status();
        QString error;
        if (m_reply->error() != QNetworkReply::NoError || code != 200) {
            error = QStringLiteral("Sync stream failed");
            // The status is 0 when no HTTP answer came, as on a refused connection; the text then
            // leaves it out.
            if (code)
                error += QStringLiteral(" (HTTP %1)").arg(code);
            error += QStringLiteral(": ") + m_reply->errorString();
        }
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->deleteLater();
        emit closed(error, code);
    }

    QNetworkReply *m_reply;
    QByteArray m_buffer;
    bool m_opened = false;
};

} // namespace

HttpSyncTransport::HttpSyncTransport() = default;

HttpSyncTransport::~HttpSyncTransport() = default;

// Made by the first request, not with the transport: the transport exists
// from the moment the local database opens, long before it goes online.
QNetworkAccessManager &HttpSyncTransport::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

std::unique_ptr<SyncStreamConnection> HttpSyncTransport::openStream(const SyncCredentials &credentials,
                                                                    qint64 afterCheckpoint)
{
    QUrl url = endpointUrl(credentials, QStringLiteral("/sync/stream"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("after"), QString::number(afterCheckpoint));
    url.setQuery(query);
    QNetworkRequest request = authorizedRequest(url, credentials);
    request.setRawHeader("Accept", "application/x-ndjson");
    return std::make_unique<HttpStreamConnection>(network().get(request));
}

QCoro::Task<qint64> HttpSyncTransport::writeCheckpoint(const SyncCredentials &credentials)
{
    QNetworkReply *reply = network().get(
        authorizedRequest(endpointUrl(credentials, QStringLiteral("/sync/write-checkpoint")), credentials));
    co_await qCoro(reply).waitForFinished();
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || code != 200)
        throw SyncError(QStringLiteral("Write checkpoint failed (HTTP %1): %2").arg(code).arg(reply->errorString()).toStdString());
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    if (!body.value(QStringLiteral("checkpoint")).isDouble())
        throw SyncError("Write checkpoint answer has no checkpoint");
    co_return qint64(body.value(QStringLiteral("checkpoint")).toDouble());
}

} // namespace corvane::sync
