/*
 * Asks Qt's native X11 interface for its connection; without an application object the answer is
 * null.
 */
#include "host/services/x11_connection.h"

#include <QGuiApplication>

namespace corvane::host {

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace corvane::host
