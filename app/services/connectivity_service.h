#pragma once

#include "app/app_export.h"

#include "corvane/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QTcpSocket;

namespace corvane {

// Reports whether the internet is reachable: once for the current status
// after start(), then on every status the platform or a probe sees (repeats
// included; the service filters them).
class CORVANE_APP_EXPORT ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivitySource() override;
    virtual void start() = 0;

signals:
    void statusReported(bool connected);
};

// The platform's network information, when a backend with reachability
// loads. An unknown reachability is not reported.
class CORVANE_APP_EXPORT NetworkInformationSource final : public ConnectivitySource {
    Q_OBJECT
public:
    // Null when no backend with reachability information loads.
    static std::unique_ptr<NetworkInformationSource> create();
    void start() override;

private:
    NetworkInformationSource() = default;
};

// Tries a TCP connection to a host now and then: connected when it succeeds
// within the time-out.
class CORVANE_APP_EXPORT ReachabilityProbeSource final : public ConnectivitySource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval{15000};
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    ReachabilityProbeSource(QString host, quint16 port, TimerFactory &timers,
                            std::chrono::milliseconds interval = defaultInterval,
                            std::chrono::milliseconds timeout = defaultTimeout);
    ~ReachabilityProbeSource() override;

    // Probes at once, then every interval.
    void start() override;
    // One probe, unless one is running.
    void probe();

private:
    void finish(bool connected);

    QString m_host;
    quint16 m_port;
    TimerFactory &m_timers;
    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<Timer> m_periodic;
    std::unique_ptr<Timer> m_deadline;
    QPointer<QTcpSocket> m_socket;
};

// Whether the internet is reachable, as a current value and as a stream of
// changes. Starts online; a start with the internet reachable emits nothing.
class CORVANE_APP_EXPORT ConnectivityService : public QObject {
    Q_OBJECT
public:
    // Takes the source and starts it. A null source keeps the service online.
    explicit ConnectivityService(std::unique_ptr<ConnectivitySource> source, QObject *parent = nullptr);
    ~ConnectivityService() override;

    // The shared service, created on first use: the platform's network
    // information when it loads, otherwise a probe of the target set by
    // setDefaultProbeTarget().
    static ConnectivityService &instance();
    // The host the shared service probes when the platform cannot tell;
    // call before the first instance().
    static void setDefaultProbeTarget(const QString &host, quint16 port);

    bool isOnline() const { return m_isOnline; }

signals:
    // One per real change: true = back online, false = gone offline.
    void onConnectivityChange(bool online);

private:
    void handleStatus(bool connected);

    std::unique_ptr<ConnectivitySource> m_source;
    bool m_isOnline = true;
};

} // namespace corvane
