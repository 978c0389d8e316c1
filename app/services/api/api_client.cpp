/*
 * Turns backend calls into HTTP requests with JSON bodies and awaits their answers. The calls
 * share one path, send, which asks the sign-in client for a token, issues the request and hands
 * back whatever HTTP status arrived. Each caller then decides which statuses are failures. A
 * connection that breaks or yields no status surfaces as NetworkException from send, so a caller
 * sees either that or an error built from the answer. The default reporting at the end prints to
 * the console.
 */
#include "app/services/api/api_client.h"

#include "auth_desktop/src/vesk_auth_client.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

namespace corvane {

namespace {

// QJsonDocument takes just an array or object at the top, so the value is wrapped in a one-element
// array and the brackets are cut off: x becomes ["x"], then "x" with its quotes and escapes.
QByteArray jsonValue(const QJsonValue &v)
{
    QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Groups Qt's connection errors into the few kinds that errorFingerprint tells apart. A code not
// listed, such as a failed TLS handshake, counts as Client.
NetworkException::Kind kindOf(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::HostNotFoundError:
        return NetworkException::Kind::HostLookup;
    case QNetworkReply::TimeoutError:
        return NetworkException::Kind::Timeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return NetworkException::Kind::Socket;
    default:
        return NetworkException::Kind::Client;
    }
}

// The awaiting coroutine may resume from inside one of the reply's own signals, where deleting it
// directly is not allowed; deleteLater leaves that to the event loop.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

} // namespace

// The base class is initialised before the members, so the message is built while operation and
// body still hold their text. It reads like "Upsert failed: 500 <body>".
ApiException::ApiException(QString operation, int statusCode, QString body)
    : std::runtime_error(QStringLiteral("%1 failed: %2 %3").arg(operation).arg(statusCode).arg(body).toStdString()),
      m_operation(std::move(operation)),
      m_statusCode(statusCode),
      m_body(std::move(body))
{
}

NetworkException::NetworkException(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind)
{
}

QByteArray UploadBody::toJson() const
{
    // Written by hand because QJsonObject sorts its keys and would put "data" before "table".
    // Table notes, id 7 and a title x give {"table":"notes","data":{"id":"7","title":"x"}}.
    QByteArray out = "{\"table\":" + jsonValue(table) + ",\"data\":{\"id\":" + jsonValue(id);
    for (auto it = data.begin(); it != data.end(); ++it) {
        // The id is already written first; a column of that name would repeat the key.
        if (it.key() == QLatin1String("id"))
            continue;
        out += ',' + jsonValue(it.key()) + ':' + jsonValue(it.value());
    }
    return out + "}}";
}

// Reporting is kept by reference and must outlive the client.
ApiClient::ApiClient(QUrl apiBaseUrl, std::shared_ptr<auth::VeskAuthClient> auth, ApiReporting &reporting)
    : m_baseUrl(std::move(apiBaseUrl)),
      m_auth(std::move(auth)),
      m_reporting(reporting)
{
}

ApiClient::~ApiClient() = default;

// Made by the first request: the client is built with the sync session, which
// exists from the first frame, well before it calls anything.
QNetworkAccessManager &ApiClient::network()
{
    // The manager belongs to the thread that creates it, so the first request fixes the thread for
    // later ones.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

QCoro::Task<ApiClient::Answer> ApiClient::send(QByteArray method, QString path, QByteArray body)
{
    QString token;
    try {
        // Asked for on each request rather than kept, so a renewed token is picked up by the next
        // call.
        token = (co_await m_auth->credentials()).accessToken;
    } catch (const std::exception &e) {
        m_reporting.appLoggerError(QStringLiteral("Error getting credentials"), QString::fromUtf8(e.what()));
        throw;
    }
    QUrl url = m_baseUrl;
    // The paths passed in begin with a slash, so one at the end of the base is dropped: "/v1/"
    // plus "/api/x" gives "/v1/api/x".
    QString base = url.path();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network().sendCustomRequest(request, method, body));
    // No time limit of its own (QCoro's default would end the wait after 30 s
    // of real time and read an unfinished reply as the answer).
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));

    // Qt also reports HTTP failure statuses as errors, with codes above 100. Those go on to the
    // status and body below, which the callers need.
    const auto error = reply->error();
    // Codes below 100 are failures of the connection itself, even when part
    // of an answer arrived before it broke.
    if (error != QNetworkReply::NoError && static_cast<int>(error) < 100)
        throw NetworkException(kindOf(error), reply->errorString());
    Answer a;
    // Without an HTTP answer the attribute is invalid and toInt() gives 0, which the check below
    // turns into an exception.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    if (a.status == 0)
        throw NetworkException(NetworkException::Kind::Client, reply->errorString());
    co_return a;
}

QCoro::Task<void> ApiClient::upsert(UploadBody body)
{
    const Answer a = co_await send("PUT", QStringLiteral("/api/upload_data/"), body.toJson());
    // send returns failure statuses as ordinary answers. The exception carries the status because
    // uploadCrudOps uses it to choose between dropping the operation and failing the batch.
    if (a.status >= 400)
        throw ApiException(QStringLiteral("Upsert"), a.status, QString::fromUtf8(a.body));
}

QCoro::Task<void> ApiClient::update(UploadBody body)
{
    const Answer a = co_await send("PATCH", QStringLiteral("/api/upload_data/"), body.toJson());
    if (a.status >= 400)
        throw ApiException(QStringLiteral("Update"), a.status, QString::fromUtf8(a.body));
}

QCoro::Task<void> ApiClient::remove(UploadBody body)
{
    const Answer a = co_await send("DELETE", QStringLiteral("/api/upload_data/"), body.toJson());
    if (a.status >= 400 && a.status != 404)
        throw ApiException(QStringLiteral("Delete"), a.status, QString::fromUtf8(a.body));
}

QByteArray ApiClient::provisionBody(const QString &displayName, const QString &email)
{
    // An empty name or email leaves its key out instead of sending an empty string; with both
    // empty the body is {}.
    QJsonObject o;
    if (!displayName.isEmpty())
        o.insert(QStringLiteral("displayName"), displayName);
    if (!email.isEmpty())
        o.insert(QStringLiteral("email"), email);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QCoro::Task<void> ApiClient::provisionAccount(QString displayName, QString email)
{
    const Answer a =
        co_await send("POST", QStringLiteral("/api/provision-account/"), provisionBody(displayName, email));
    if (a.status >= 400)
        throw ApiException(QStringLiteral("provisionAccount"), a.status, QString::fromUtf8(a.body));
}

QCoro::Task<void> ApiClient::deleteAccount()
{
    const Answer a = co_await send("POST", QStringLiteral("/api/delete-account/"), {});
    // A plain runtime_error, so a handler for ApiException does not catch it and the status is
    // found in the text alone.
    if (a.status >= 400)
        throw std::runtime_error(
            QStringLiteral("deleteAccount failed: %1 %2").arg(a.status).arg(QString::fromUtf8(a.body)).toStdString());
}

void ApiReporting::appLoggerError(const QString &message, const QString &error)
{
    qWarning().noquote() << message << "Error:" << error;
}

void ApiReporting::log(Level level, const QString &logger, const QString &message, const QString &error)
{
    // The three values are filled in one pass, so a "%2" inside a message is not taken for a
    // placeholder. Logger Sync, message lost and error eof give "[Sync] lost: eof"; without an
    // error the colon goes too.
    const QString line = QStringLiteral("[%1] %2%3").arg(logger, message, error.isEmpty() ? QString() : QStringLiteral(": ") + error);
    // Warning and Severe both print as Qt warnings.
    if (level == Level::Info)
        qInfo().noquote() << line;
    else
        qWarning().noquote() << line;
}

void ApiReporting::crashReport(const QString &message, const QString &level)
{
    qWarning().noquote() << "crash report (" + level + "):" << message;
}

ApiReporting &ApiReporting::console()
{
    // Created on first use and kept until the program exits, so clients may hold a reference to
    // it.
    static ApiReporting reporting;
    return reporting;
}

} // namespace corvane
