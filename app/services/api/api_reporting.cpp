/*
 * Passes crash-report messages to the process-wide crash client and inherits the console output
 * for everything else.
 */
#include "app/services/api/api_reporting.h"

#include "platform/crash/crash_reporter.h"

namespace corvane {

namespace {

class CrashClientReporting final : public ApiReporting {
public:
    void crashReport(const QString &message, const QString &level) override
    {
        // Looked up per message, so a client set up later is still used. Levels other than "error"
        // are sent as Info.
        if (auto *client = platform::CrashReporter::shared())
            client->captureMessage(message, level == QLatin1String("error") ? platform::CrashLevel::Error
                                                                            : platform::CrashLevel::Info);
        else
            ApiReporting::crashReport(message, level);
    }
};

} // namespace

ApiReporting &ApiReporting::crashClient()
{
    static CrashClientReporting reporting;
    return reporting;
}

} // namespace corvane
