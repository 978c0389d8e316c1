/*
 * Opens the process-wide session bus connection on its own thread, discarding the result.
 */
#include "host/services/session_bus_warm_up.h"

#include <QDBusConnection>

namespace corvane::host {

SessionBusWarmUp::SessionBusWarmUp()
{
    m_connecting = std::jthread([] { QDBusConnection::sessionBus(); });
}

} // namespace corvane::host
