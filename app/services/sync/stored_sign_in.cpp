/*
 * Decides at start whether the remembered user may go on without signing in again. The checks run
 * from cheap to costly: a user id must exist, the saved fingerprint must not contradict the
 * current one, and the auth client must confirm the credentials. A failed later check also forgets
 * the user id and clears the crash reporter's user.
 */
#include "app/services/sync/stored_sign_in.h"

#include "app/services/app_logger.h"
#include "app/services/crash_identity.h"
#include "auth_desktop/src/vesk_auth_client.h"

#include <optional>

namespace corvane {

StoredSignIn::StoredSignIn(SessionPreferences preferences, std::shared_ptr<auth::VeskAuthClient> auth,
                           QString fingerprint)
    : m_prefs(preferences), m_auth(std::move(auth)), m_fingerprint(std::move(fingerprint))
{
}

QCoro::Task<bool> StoredSignIn::check()
{
    const LifeWatch life = m_life.watch();
    if (!m_prefs.userId())
        co_return false;
    // A missing fingerprint is no mismatch and goes on to the credential check; only a stored "A"
    // against a current "B" clears the session here.
    const auto stored = m_prefs.fingerprint();
    if (stored && *stored != m_fingerprint) {
        AppLogger::warning(QStringLiteral("Auth config has changed — clearing stale session. stored=") + *stored);
        m_prefs.forgetUserId();
        m_prefs.forgetFingerprint();
        co_await clearCrashReportUser();
        co_return false;
    }
    bool valid = false;
    std::optional<QString> failure;
    try {
        // The local copy keeps the client alive during the wait even if this object is destroyed.
        auto auth = m_auth;
        valid = co_await auth->hasValidCredentials();
    } catch (const std::exception &e) {
        // Kept for later because C++ does not allow co_await inside a catch block, and the
        // clean-up below has to wait.
        failure = QString::fromUtf8(e.what());
    }
    // The object may have gone during the wait, so no member may be touched past this point; even
    // valid credentials then give false.
    if (!life)
        co_return false;
    if (valid)
        co_return true;
    if (failure)
        AppLogger::warning(
            QStringLiteral("Failed to validate persisted Auth0 credentials. Clearing stale local session state: ")
            + *failure);
    else
        AppLogger::warning(
            QStringLiteral("Persisted user ID found without valid Auth0 credentials. Clearing stale local session state."));
    m_prefs.forgetUserId();
    co_await clearCrashReportUser();
    co_return false;
}

QCoro::Task<QString> StoredSignIn::accessToken()
{
    auto auth = m_auth;
    const auth::VeskAuthCredentials credentials = co_await auth->credentials();
    co_return credentials.accessToken;
}

QCoro::Task<bool> StoredSignIn::credentialsValid()
{
    try {
        auto auth = m_auth;
        const bool valid = co_await auth->hasValidCredentials();
        co_return valid;
    } catch (...) {
        // Unlike check(), a failure here clears nothing that is stored.
        co_return false;
    }
}

} // namespace corvane
