/*
 * Runs the cloud server inside the test process and talks to it over loopback HTTP. The fixture
 * builds and starts the server in SetUp, and its URL helpers ask the running server for the ports
 * it got. Client and server share one event loop, so a test has to wait through helpers that drive
 * that loop; a plain blocking wait would stop the server from answering.
 */
#pragma once

#include "cloud/cloud_server.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::cloud::testing {

struct Answer {
    int status = 0; // 0: no HTTP answer
    // Qt also reports HTTP statuses such as 401 or 404 as errors here, so tests of a refusal
    // compare the status.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QUrl location;
    // A body that is not a JSON object gives an empty object, so a lookup then finds nothing
    // instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One blocking HTTP call, driving the event loop while it runs.
inline Answer call(QNetworkAccessManager &nam, const QByteArray &method, const QUrl &url,
                   const QByteArray &body = {}, const QByteArray &token = {},
                   const QByteArray &contentType = "application/json")
{
    QNetworkRequest req(url);
    // Redirects are not followed, so a 302 and its Location reach the test as they were sent.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(req, method, body));
    corvane::testing::processEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10));
    Answer a;
    // An attribute that was never set converts to 0, which is how a missing HTTP answer shows.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.error = reply->error();
    a.body = reply->readAll();
    a.location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    return a;
}

// The doubles on free loopback ports with the control route on.
class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloudSettings s;
        s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.enableControl = true;
        s.dataDir = m_dir.path();
        s.clientId = QStringLiteral("test-client");
        // Runs after the defaults are filled in and before the server is built from them, so an
        // override can replace any of them.
        configure(s);
        m_cloud = std::make_unique<CloudServer>(s, clock());
        QString error;
        ASSERT_TRUE(m_cloud->start(&error)) << error.toStdString();
    }

    // Lets a test change the settings before the doubles start.
    virtual void configure(CloudSettings &) {}
    // The clock the doubles run on; null: the system clock.
    virtual Clock *clock() { return nullptr; }

    // The expiry counts from the system clock, even when clock() supplies another one. A negative
    // lifetime gives a token that has already expired.
    QByteArray tokenFor(const QString &sub, int lifetimeSec = 600)
    {
        return m_cloud->mintAccessToken({sub, sub + QStringLiteral("@example.com"), sub},
                                        QDateTime::currentDateTimeUtc().addSecs(lifetimeSec));
    }

    QUrl api(const QString &path) const { return m_cloud->apiUrl().resolved(QUrl(path)); }
    QUrl sync(const QString &path) const { return m_cloud->syncUrl().resolved(QUrl(path)); }
    QUrl identity(const QString &path) const { return m_cloud->identityUrl().resolved(QUrl(path)); }

    Answer upload(const QByteArray &method, const QString &table, const QJsonObject &data, const QByteArray &token)
    {
        const QJsonObject body{{QStringLiteral("table"), table}, {QStringLiteral("data"), data}};
        return call(m_nam, method, api(QStringLiteral("/api/upload_data/")), QJsonDocument(body).toJson(), token);
    }

    // Declared before the server so that it is destroyed after it: the directory must outlast the
    // server that uses it.
    QTemporaryDir m_dir = corvane::testing::makeTempDir();
    std::unique_ptr<CloudServer> m_cloud;
    QNetworkAccessManager m_nam;
};

} // namespace corvane::cloud::testing
