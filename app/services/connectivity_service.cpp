/*
 * Turns the host's reachability reports into one online flag and a signal for each change of it.
 * The channel source takes statuses from two places, the host's calls and the answer to a single
 * check, and emits them unfiltered. The service compares each one with its flag and passes on only
 * the differences.
 */
#include "app/services/connectivity_service.h"

#include "app/services/app_logger.h"
#include "corvane/live_guard.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QPointer>

namespace corvane {

namespace channels = platform::channels;

ConnectivitySource::~ConnectivitySource() = default;

// --- ChannelReachabilitySource ----------------------------------------------

ChannelReachabilitySource::ChannelReachabilitySource(platform::ChannelRegistry &registry, QObject *parent)
    : ConnectivitySource(parent), m_registry(registry)
{
}

ChannelReachabilitySource::~ChannelReachabilitySource()
{
    // A source that was never started registered nothing, so it must leave the channel alone.
    if (m_listening)
        m_registry.unregisterChannel(channels::reachabilityEvents);
}

void ChannelReachabilitySource::start()
{
    // The registered handler may be called after this object is gone, so it holds a guard instead
    // of a bare pointer.
    const LiveGuard self(this);
    m_registry.registerSyncChannel(
        QStringLiteral("ConnectivityService"), channels::reachabilityEvents,
        [self](const QString &method, const QVariant &arguments) -> QVariant {
            if (method != QLatin1String("onStatusChanged"))
                platform::ChannelRegistry::notImplemented(channels::reachabilityEvents, method);
            const QString status = arguments.toMap().value(QStringLiteral("status")).toString();
            if (self)
                emit self->statusReported(status == QLatin1String("connected"));
            return {};
        });
    m_listening = true;
    // Runs after the handler is registered, so a change during the check is still heard. The task
    // is not awaited; its failure is logged inside.
    checkOnce();
}

QCoro::Task<void> ChannelReachabilitySource::checkOnce()
{
    const LiveGuard self(this);
    platform::ChannelRegistry *registry = &m_registry;
    QString status;
    try {
        status = (co_await registry->invoke(channels::reachability, QStringLiteral("check"))).toString();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to check network reachability"), e);
        co_return;
    }
    if (self)
        emit self->statusReported(status == QLatin1String("connected"));
}

// --- ConnectivityService ----------------------------------------------------

ConnectivityService::ConnectivityService(std::unique_ptr<ConnectivitySource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    if (m_source) {
        // Connected before the start, so that no report made during start() is lost.
        connect(m_source.get(), &ConnectivitySource::statusReported, this, &ConnectivityService::handleStatus);
        m_source->start();
    }
}

ConnectivityService::~ConnectivityService() = default;

ConnectivityService &ConnectivityService::instance()
{
    // Lives for the process; never deleted, so it outlives every listener.
    static ConnectivityService *service =
        new ConnectivityService(std::make_unique<ChannelReachabilitySource>(platform::ChannelRegistry::instance()));
    return *service;
}

void ConnectivityService::handleStatus(bool connected)
{
    if (connected == m_isOnline)
        return;
    // Stored before the signal, so a slot that calls isOnline() sees the new value. From the
    // initial true, the reports true, false, false, true emit false, then true.
    m_isOnline = connected;
    emit onConnectivityChange(connected);
}

} // namespace corvane
