#pragma once

#include <QtCore/qglobal.h>

class QMainWindow;

#if defined(CORVANE_APP_LIBRARY)
#define CORVANE_APP_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_APP_EXPORT Q_DECL_IMPORT
#endif

namespace corvane {

// Starts the application library inside the host's main window. Called once
// by the host after it has registered the platform services.
CORVANE_APP_EXPORT void startApp(QMainWindow &mainWindow);

} // namespace corvane
