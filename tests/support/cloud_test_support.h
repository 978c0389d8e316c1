#pragma once

// corvane-cloud in tests: starting it, signing in against its identity
// double, and the pieces the end-to-end fixtures share.

#include "app/services/api/api_reporting.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/cloud_server.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace corvane::testing {

// The doubles on free loopback ports, for the sign-in client id "desktop".
inline std::unique_ptr<cloud::CloudServer> startCloud(cloud::CloudSettings settings = {})
{
    settings.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
    settings.clientId = QStringLiteral("desktop");
    auto server = std::make_unique<cloud::CloudServer>(settings);
    if (!server->start())
        return nullptr;
    return server;
}

// Lets the streams finish applying what is already on its way, so that a
// test closes its databases between applies rather than in one.
inline void settleStreams(int ms = 200)
{
    processEventsFor(std::chrono::milliseconds(ms));
}

// Reporting that keeps only the crash-report messages.
class QuietReporting final : public ApiReporting {
public:
    void appLoggerError(const QString &, const QString &) override {}
    void log(Level, const QString &, const QString &, const QString & = {}) override {}
    void crashReport(const QString &message, const QString &) override { crashes << message; }
    QStringList crashes;
};

// The sign-in client of one installation, with client id "desktop": its
// login service is registered on the installation's own registry, and its
// "browser" requests the authorisation URL and follows the redirect to the
// client's loopback listener.
inline std::shared_ptr<auth::VeskAuthClient> cloudAuthClient(cloud::CloudServer &cloud,
                                                             platform::ChannelRegistry &registry,
                                                             host::LoginClientOptions options,
                                                             QNetworkAccessManager &browser)
{
    options.openBrowser = [&browser](const QUrl &url) {
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = browser.get(req);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    };
    host::LoginPlugin::registerWith(registry, options);
    const QUrl id = cloud.identityUrl();
    return auth::createVeskAuthClient(id.host() + ':' + QString::number(id.port()), QStringLiteral("desktop"),
                                      &registry);
}

} // namespace corvane::testing
