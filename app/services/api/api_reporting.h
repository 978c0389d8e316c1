#pragma once

#include "app/app_export.h"

#include <QString>

namespace corvane {

// Where the REST client and the upload connector report: the console logger,
// named loggers with levels, and the crash-report service. The application
// plugs in its own; the default writes to the console only. Nothing passed
// here ever contains a token.
class CORVANE_APP_EXPORT ApiReporting {
public:
    enum class Level { Info, Warning, Severe };

    virtual ~ApiReporting() = default;
    // An error line of the application's console logger.
    virtual void appLoggerError(const QString &message, const QString &error);
    // A line on a named logger.
    virtual void log(Level level, const QString &logger, const QString &message, const QString &error = {});
    // A message event for the crash-report service.
    virtual void crashReport(const QString &message, const QString &level);

    static ApiReporting &console();
    // The console, with crash-report messages sent to the process-wide crash
    // client when there is one.
    static ApiReporting &crashClient();
};

} // namespace corvane
