/*
 * Listens on the login events channel for the report that no browser could be opened, then logs
 * the address it carries and emits it as a signal. The constructor registers the handler and the
 * destructor removes it, so the registry must outlive the relay.
 */
#include "app/services/sign_in_address_relay.h"

#include "app/services/app_logger.h"
#include "corvane/live_guard.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QPointer>

namespace corvane {

SignInAddressRelay::SignInAddressRelay(platform::ChannelRegistry &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
{
    // The handler captures a guard rather than a bare pointer, so a call that runs after the relay
    // is gone skips the log and the signal.
    const LiveGuard self(this);
    registry.registerChannel(QStringLiteral("SignInAddressRelay"), platform::channels::loginEvents,
                             [self](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
                                 if (method != QLatin1String("onBrowserUnavailable"))
                                     platform::ChannelRegistry::notImplemented(platform::channels::loginEvents,
                                                                               method);
                                 // Strict parsing rejects malformed text instead of repairing it.
                                 // A missing argument becomes an empty address, which is invalid
                                 // too and is ignored below.
                                 const QUrl address(arguments.toMap().value(QStringLiteral("url")).toString(),
                                                    QUrl::StrictMode);
                                 if (self && address.isValid()) {
                                     AppLogger::warning(logLine(address));
                                     emit self->browserUnavailable(address);
                                 }
                                 co_return QVariant();
                             });
}

SignInAddressRelay::~SignInAddressRelay() { m_registry.unregisterChannel(platform::channels::loginEvents); }

// The object is never deleted, so its destructor does not run at exit and cannot touch a registry
// that is already destroyed.
SignInAddressRelay &SignInAddressRelay::instance()
{
    // Lives as long as the process.
    static auto *relay = new SignInAddressRelay(platform::ChannelRegistry::instance());
    return *relay;
}

QString SignInAddressRelay::logLine(const QUrl &address)
{
    return QStringLiteral("No web browser could be opened for sign-in. Sign-in address: ")
           + address.toString(QUrl::FullyEncoded);
}

} // namespace corvane
