#pragma once

#include "platform/platform_export.h"
#include "platform/sync/sync_types.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace corvane::sync {

// One open download stream (see docs/sync-protocol.md). Emits the lines of the
// response body one at a time, without their newline.
class CORVANE_PLATFORM_EXPORT SyncStreamConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SyncStreamConnection() override = default;
    // Closes the stream without emitting closed().
    virtual void abort() = 0;

signals:
    void opened();
    void lineReceived(const QByteArray &line);
    // The stream ended; error is empty when the server simply closed it.
    void closed(const QString &error, int httpStatus);
};

// How the client reaches the sync service.
class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    // Starts a stream of everything after `afterCheckpoint`.
    virtual std::unique_ptr<SyncStreamConnection> openStream(const SyncCredentials &credentials,
                                                             qint64 afterCheckpoint) = 0;
    // The server's current head, which includes every upload it has answered.
    virtual QCoro::Task<qint64> writeCheckpoint(const SyncCredentials &credentials) = 0;
};

// The HTTP transport of docs/sync-protocol.md.
class CORVANE_PLATFORM_EXPORT HttpSyncTransport final : public SyncTransport {
public:
    HttpSyncTransport();
    ~HttpSyncTransport() override;
    std::unique_ptr<SyncStreamConnection> openStream(const SyncCredentials &credentials,
                                                     qint64 afterCheckpoint) override;
    QCoro::Task<qint64> writeCheckpoint(const SyncCredentials &credentials) override;

private:
    QNetworkAccessManager &network();

    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace corvane::sync
