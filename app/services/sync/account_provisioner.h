#pragma once

#include "app/app_export.h"
#include "app/services/sync/session_preferences.h"
#include "corvane/live_guard.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace corvane::auth {
class VeskAuthClient;
}

namespace corvane {

class ApiClient;
class ApiReporting;
class TimerFactory;

enum class ProvisioningOutcome { done, retryable, unavailable };

// Sets the signed-in account up on the server once per user, giving up after
// 15 s; a server without a template account is reported once per install.
class CORVANE_APP_EXPORT AccountProvisioner {
public:
    static constexpr auto kLimit = std::chrono::seconds(15);

    AccountProvisioner(SessionPreferences preferences, TimerFactory &timers, ApiReporting &reporting);

    // Provisions the stored user (or, without one, the credentials' subject)
    // unless it is marked done; never throws. `api` null: retryable.
    QCoro::Task<ProvisioningOutcome> provision(std::shared_ptr<auth::VeskAuthClient> auth,
                                               std::shared_ptr<ApiClient> api);

private:
    SessionPreferences m_prefs;
    TimerFactory &m_timers;
    ApiReporting &m_reporting;
    LifeToken m_life;
};

} // namespace corvane
