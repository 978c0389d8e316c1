#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace corvane {

namespace platform {
class ChannelRegistry;
}

// Reports whether the internet is reachable: once for the current status
// after start(), then on every status the platform sees (repeats included;
// the service filters them).
class CORVANE_APP_EXPORT ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivitySource() override;
    virtual void start() = 0;

signals:
    void statusReported(bool connected);
};

// The host's network reachability service: asks it once ("check") and
// follows the statuses it calls back with ("onStatusChanged") on the
// reachability events channel. "connected" is online, any other status
// offline. A failed check is logged and reports nothing.
class CORVANE_APP_EXPORT ChannelReachabilitySource final : public ConnectivitySource {
    Q_OBJECT
public:
    explicit ChannelReachabilitySource(platform::ChannelRegistry &registry, QObject *parent = nullptr);
    ~ChannelReachabilitySource() override;
    void start() override;

private:
    QCoro::Task<void> checkOnce();

    platform::ChannelRegistry &m_registry;
    bool m_listening = false;
};

// Whether the internet is reachable, as a current value and as a stream of
// changes. Starts online; a start with the internet reachable emits nothing.
class CORVANE_APP_EXPORT ConnectivityService : public QObject {
    Q_OBJECT
public:
    // Takes the source and starts it. A null source keeps the service online.
    explicit ConnectivityService(std::unique_ptr<ConnectivitySource> source, QObject *parent = nullptr);
    ~ConnectivityService() override;

    // The shared service, created on first use, over the host's
    // reachability service on the process-wide channel registry.
    static ConnectivityService &instance();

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
