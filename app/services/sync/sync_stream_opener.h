#pragma once

#include "app/app_export.h"
#include "app/services/sync/session_preferences.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace corvane::auth {
class VeskAuthClient;
}
namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

class ApiClient;
class ApiReporting;
class TimerFactory;

// Opens the database's sync stream through a new upload connector for the
// user stored in the preferences.
class CORVANE_APP_EXPORT SyncStreamOpener {
public:
    // `owner` owns the timers and the reporting: an upload still running
    // after it is gone reports nothing and waits for nothing.
    SyncStreamOpener(QUrl syncUrl, std::shared_ptr<auth::VeskAuthClient> auth, SessionPreferences preferences,
                     TimerFactory &timers, ApiReporting &reporting, QObject *owner);

    QCoro::Task<void> open(std::shared_ptr<sync::SyncDatabase> db, std::shared_ptr<ApiClient> api);

private:
    QUrl m_syncUrl;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    SessionPreferences m_prefs;
    TimerFactory &m_timers;
    ApiReporting &m_reporting;
    QPointer<QObject> m_owner;
};

} // namespace corvane
