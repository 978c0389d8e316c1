/*
 * Asks the server to set up the signed-in account unless the preferences already mark that user as
 * done. The request runs under a time limit, and its failure is carried out of the try block as an
 * exception pointer that the rest of the method turns into an outcome. Only a success writes the
 * marker, so after any other outcome the next call asks the server again. This object may go away
 * during the wait, so a life watch is taken first and tested before a member is used again.
 */
#include "app/services/sync/account_provisioner.h"

#include "app/services/api/api_client.h"
#include "app/services/app_logger.h"
#include "app/services/sync/time_limit.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/error_text.h"

#include <exception>
#include <functional>

namespace corvane {

AccountProvisioner::AccountProvisioner(SessionPreferences preferences, TimerFactory &timers, ApiReporting &reporting)
    : m_prefs(preferences), m_timers(timers), m_reporting(reporting)
{
}

QCoro::Task<ProvisioningOutcome> AccountProvisioner::provision(std::shared_ptr<auth::VeskAuthClient> auth,
                                                               std::shared_ptr<ApiClient> api)
{
    const LifeWatch life = m_life.watch();
    // Read once before the wait, so the marker goes to the user stored when the call began, even
    // if the preferences change meanwhile.
    const QString userId = m_prefs.userId().value_or(QString());
    if (!userId.isEmpty() && m_prefs.isProvisioned(userId))
        co_return ProvisioningOutcome::done;

    std::exception_ptr failure;
    // Shared with the work, which may still write to it after the time limit has ended this call.
    auto subject = std::make_shared<QString>();
    try {
        // Thrown inside the try block so that a missing client is logged and answered as
        // retryable, like a failed request.
        if (!api)
            throw std::runtime_error("Database not initialized");
        // The work keeps the clients alive on its own: it may outlive the limit.
        const std::function<QCoro::Task<void>()> work = [auth, api, subject]() -> QCoro::Task<void> {
            // `work` is destroyed at the end of the try block, perhaps before the coroutine ends,
            // so the captures are passed on as parameters that the frame owns.
            return [](std::shared_ptr<auth::VeskAuthClient> auth, std::shared_ptr<ApiClient> api,
                      std::shared_ptr<QString> subject) -> QCoro::Task<void> {
                const auth::VeskAuthCredentials credentials = co_await auth->credentials();
                *subject = credentials.user.subject;
                const QString name = credentials.user.name.value_or(QString());
                const QString email = credentials.user.email.value_or(QString());
                co_await api->provisionAccount(name, email);
            }(auth, api, subject);
        };
        co_await runWithTimeLimit(work, m_timers, kLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the result is looked at: even a request that succeeded answers retryable here,
    // since the marker can no longer be written.
    if (!life)
        co_return ProvisioningOutcome::retryable;
    if (!failure) {
        // The work fills the subject before it calls the server, so after a success it has been
        // set. If both ids are empty the outcome is still done, without a marker.
        const QString markerId = userId.isEmpty() ? *subject : userId;
        if (!markerId.isEmpty())
            m_prefs.markProvisioned(markerId);
        co_return ProvisioningOutcome::done;
    }
    AppLogger::error(QStringLiteral("Account provisioning failed"), errorText(failure));
    try {
        // Thrown again only to sort it by type. Just a status 500 with this text in the body gives
        // unavailable; everything else falls through to retryable.
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        if (e.statusCode() == 500 && e.body().contains(QLatin1String("Template account not configured"))) {
            if (!m_prefs.unavailableProvisioningReported()) {
                m_reporting.crashReport(QStringLiteral("Provisioning unavailable: deployment has no template account "
                                                       "configured — new accounts are starting empty"),
                                        QStringLiteral("error"));
                m_prefs.markUnavailableProvisioningReported();
            }
            co_return ProvisioningOutcome::unavailable;
        }
    } catch (...) {
    }
    co_return ProvisioningOutcome::retryable;
}

} // namespace corvane
