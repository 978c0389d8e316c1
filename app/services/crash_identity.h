#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

class PreferencesStore;

// The user of the crash-report scope follows the signed-in user: only the id.
CORVANE_APP_EXPORT QCoro::Task<void> setCrashReportUser(QString userId);
CORVANE_APP_EXPORT QCoro::Task<void> clearCrashReportUser();
// Sets the user from the preference "id" when it holds a non-empty id. Never
// fails: a failure is logged as a warning and start-up goes on.
CORVANE_APP_EXPORT QCoro::Task<void> restoreCrashReportUser(PreferencesStore &store);
CORVANE_APP_EXPORT QCoro::Task<void> restoreCrashReportUser();

} // namespace corvane
