#pragma once

#include "cloud/cloud_settings.h"
#include "cloud/cloud_store.h"
#include "cloud/fault_injector.h"
#include "cloud/http_service.h"
#include "cloud/jwt.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QHttpServerRequest;

namespace corvane {
class Clock;
class TimerFactory;
} // namespace corvane

namespace corvane::cloud {

class AssistantService;
class HttpService;
class ProcessingPipeline;
class SpeechService;
class ObjectStore;
class SyncService;
class UploadService;

// All doubles of this process: identity provider, REST backend with the
// app-version endpoint, sync service and crash-report sink, over one data file.
//
// In a test:
//     CloudSettings s;            // ports default to fixed numbers:
//     s.ports = {0, 0, 0, 0, 0, 0, 0};  // any free loopback port
//     s.enableControl = true;
//     CloudServer cloud(s);
//     ASSERT_TRUE(cloud.start());
//     cloud.identityUrl(), cloud.apiUrl(), cloud.syncUrl(), cloud.crashUrl()
class CloudServer : public QObject {
    Q_OBJECT
public:
    explicit CloudServer(CloudSettings settings, Clock *clock = nullptr, TimerFactory *timers = nullptr,
                         QObject *parent = nullptr);
    ~CloudServer() override;

    // Opens the data file and binds every service. False with a message on failure.
    bool start(QString *error = nullptr);

    QUrl identityUrl() const;
    QUrl apiUrl() const;
    QUrl syncUrl() const;
    QUrl crashUrl() const;
    QUrl uploadUrl() const; // the upload service and the built-in object storage
    QUrl assistantUrl() const;
    // Recording ids whose assistant conversation was cleared, in order.
    const QStringList &clearedAssistantSessions() const;
    // The assistant double (docs/assistant-service.md).
    AssistantService &assistant() { return *m_assistantDouble; }
    const CloudPorts &boundPorts() const { return m_bound; }

    CloudStore &store() { return *m_store; }
    ProcessingPipeline &processing() { return *m_processing; }
    FaultInjector &faults() { return m_faults; }
    CloudSettings &settings() { return m_settings; }
    // The next sign-in at /authorize answers this OAuth error (with its
    // description) instead of signing the user in; once.
    void refuseNextSignIn(QString error, QString description)
    {
        m_nextSignInError = {std::move(error), std::move(description)};
    }
    ObjectStore &objects() { return *m_objects; }
    UploadService &uploads() { return *m_upload; }

signals:
    // The upload job of a recording completed: its file is ready for processing.
    void recordingUploaded(const QString &ownerId, const QString &recordingId, const QString &objectPath,
                           const QString &ext);

public:

    // Signs an access token for `user` expiring at `expiresAt`.
    QByteArray mintAccessToken(const CloudUser &user, const QDateTime &expiresAt) const;
    // The claims of a valid, not refused bearer token of the request.
    std::optional<QJsonObject> authenticate(const QHttpServerRequest &request) const;
    std::optional<QJsonObject> authenticateToken(const QByteArray &token) const;

    // Largest crash report the sink stores.
    static constexpr qint64 kMaxCrashReportBytes = 32 * 1024 * 1024;

private:
    void setUpIdentity();
    void setUpApi();
    void setUpControl();
    using ControlAdder = std::function<void(const QString &, std::function<HttpReply(const QJsonObject &)>)>;
    void setUpTransferControl(const ControlAdder &control, const HttpReply &ok);
    void setUpCrashSink();
    void setUpAssistant();
    QJsonObject issueTokens(const Grant &grant, const QByteArray &refreshToken) const;
    // The grant of a live opaque access token.
    std::optional<Grant> opaqueGrant(const QByteArray &token) const;
    // The profile the provider holds for the grant's user.
    CloudUser profileOf(const Grant &grant) const;

    CloudSettings m_settings;
    std::optional<std::pair<QString, QString>> m_nextSignInError;
    Clock &m_clock;
    TimerFactory &m_timers;
    FaultInjector m_faults;
    TokenSigner m_signer;
    std::unique_ptr<CloudStore> m_store;
    std::unique_ptr<HttpService> m_identity;
    std::unique_ptr<HttpService> m_api;
    std::unique_ptr<HttpService> m_syncHttp;
    std::unique_ptr<HttpService> m_crash;
    std::unique_ptr<HttpService> m_assistant;
    std::unique_ptr<AssistantService> m_assistantDouble;
    std::unique_ptr<SyncService> m_sync;
    std::unique_ptr<ProcessingPipeline> m_processing;
    std::unique_ptr<SpeechService> m_speech;
    std::unique_ptr<QTemporaryDir> m_storageTemp; // objects of an in-memory double
    std::unique_ptr<ObjectStore> m_objects;
    std::unique_ptr<UploadService> m_upload;
    CloudPorts m_bound;
};

} // namespace corvane::cloud
