#pragma once

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;

namespace corvane {
class TimerFactory;
}

namespace corvane::cloud {

class CloudStore;
class FaultInjector;
class HttpService;
class SyncStream;

// The sync service: one NDJSON download stream per client, fed from the
// store's change log, plus the write-checkpoint query.
class SyncService : public QObject {
    Q_OBJECT
public:
    using Authenticator = std::function<std::optional<QJsonObject>(const QHttpServerRequest &)>;
    static constexpr int kKeepaliveMs = 15000;

    SyncService(CloudStore &store, FaultInjector &faults, TimerFactory &timers, Authenticator auth,
                QObject *parent = nullptr);
    ~SyncService() override;

    // How far, in bytes of queued lines, a stream may fall behind before it
    // is dropped.
    static constexpr qint64 kDefaultMaxBehind = 16 * 1024 * 1024;

    void install(HttpService &http);
    int openStreams() const { return static_cast<int>(m_streams.size()); }
    void setMaxBehind(qint64 bytes) { m_maxBehind = bytes; }

private:
    void openStream(const QHttpServerRequest &request, QTcpSocket *socket);
    void forget(SyncStream *stream);

    CloudStore &m_store;
    FaultInjector &m_faults;
    TimerFactory &m_timers;
    Authenticator m_auth;
    std::vector<std::unique_ptr<SyncStream>> m_streams;
    qint64 m_maxBehind = kDefaultMaxBehind;
};

} // namespace corvane::cloud
