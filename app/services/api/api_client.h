#pragma once

#include "app/app_export.h"
#include "app/services/api/api_reporting.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace corvane::auth {
class VeskAuthClient;
}

namespace corvane {

// A REST call answered with a failure status.
class ApiException : public std::runtime_error {
public:
    ApiException(QString operation, int statusCode, QString body);
    const QString &operation() const { return m_operation; }
    int statusCode() const { return m_statusCode; }
    const QString &body() const { return m_body; }

private:
    QString m_operation;
    int m_statusCode;
    QString m_body;
};

// A call that got no HTTP answer.
class CORVANE_APP_EXPORT NetworkException : public std::runtime_error {
public:
    enum class Kind { HostLookup, Socket, Client, Timeout };
    NetworkException(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The body of one upload call: {"table": ..., "data": {"id": ..., columns...}},
// keys in that order.
struct CORVANE_APP_EXPORT UploadBody {
    QString table;
    QString id;
    QJsonObject data; // changed columns, without id
    QByteArray toJson() const;
};

// The REST backend's calls. Every request carries the sign-in client's
// current access token.
class CORVANE_APP_EXPORT ApiClient {
public:
    ApiClient(QUrl apiBaseUrl, std::shared_ptr<auth::VeskAuthClient> auth,
              ApiReporting &reporting = ApiReporting::console());
    ~ApiClient();

    const QUrl &apiBaseUrl() const { return m_baseUrl; }

    QCoro::Task<void> upsert(UploadBody body);
    QCoro::Task<void> update(UploadBody body);
    // Deletes the row; an answer 404 (already gone) counts as success.
    QCoro::Task<void> remove(UploadBody body);
    QCoro::Task<void> provisionAccount(QString displayName, QString email);
    QCoro::Task<void> deleteAccount();

    static QByteArray provisionBody(const QString &displayName, const QString &email);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Answer> send(QByteArray method, QString path, QByteArray body);
    QNetworkAccessManager &network();

    QUrl m_baseUrl;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    ApiReporting &m_reporting;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace corvane
