#pragma once

#include "app/app_export.h"

class QMainWindow;

namespace corvane {

// Starts the application library inside the host's main window. Called once
// by the host after it has registered the platform services.
CORVANE_APP_EXPORT void startApp(QMainWindow &mainWindow);

// The system asks the application to end (session end, termination signal):
// the quit sequence runs, then the process exits.
CORVANE_APP_EXPORT void requestAppExit();

} // namespace corvane
