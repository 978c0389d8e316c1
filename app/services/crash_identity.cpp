/*
 * Passes the signed-in user's id to the crash reporter's shared client, and takes it away again;
 * with no client these calls do nothing. Restoring reads the stored id and hands it to the same
 * setter.
 */
#include "app/services/crash_identity.h"

#include "app/services/app_logger.h"
#include "app/services/preferences/preferences_store.h"
#include "platform/crash/crash_reporter.h"

namespace corvane {

namespace {
const QString userIdKey = QStringLiteral("id");
}

QCoro::Task<void> setCrashReportUser(QString userId)
{
    if (auto *client = platform::CrashReporter::shared())
        client->setUser(platform::CrashUser{std::move(userId)});
    co_return;
}

QCoro::Task<void> clearCrashReportUser()
{
    if (auto *client = platform::CrashReporter::shared())
        client->setUser(std::nullopt);
    co_return;
}

QCoro::Task<void> restoreCrashReportUser(PreferencesStore &store)
{
    try {
        const std::optional<QString> id = store.getString(userIdKey);
        if (!id || id->isEmpty())
            co_return;
        // Awaited inside the try block, so a failure while setting the user ends in the warning as
        // well.
        co_await setCrashReportUser(*id);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not restore the crash-report user"), std::current_exception());
    }
}

QCoro::Task<void> restoreCrashReportUser()
{
    co_await restoreCrashReportUser(defaultPreferencesStore());
}

} // namespace corvane
