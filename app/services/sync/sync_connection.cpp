/*
 * Keeps the database and API client of the account's stream so that it can be opened once and
 * reopened later. open() provisions, checks that the session still wants the result, then
 * remembers the database and connects it; refresh() leaves the decision to the refresher, which
 * calls back into openStream().
 */
#include "app/services/sync/sync_connection.h"

#include "app/services/api/api_client.h"
#include "platform/sync/sync_database.h"

namespace corvane {

// The refresher's callback captures this, so the connection must stay at its address. m_auth is
// declared before m_api and so takes its copy before auth is moved away.
SyncConnection::SyncConnection(SyncStreamOpener opener, AccountProvisioner provisioner,
                               std::shared_ptr<auth::VeskAuthClient> auth, const QUrl &apiBaseUrl,
                               ApiReporting &reporting, Clock &clock)
    : m_opener(std::move(opener)), m_provisioner(std::move(provisioner)), m_auth(auth),
      m_api(std::make_shared<ApiClient>(apiBaseUrl, std::move(auth), reporting)), m_refresher([this] { return openStream(); }, clock)
{
}

QCoro::Task<SyncConnection::Outcome> SyncConnection::open(std::shared_ptr<sync::SyncDatabase> db,
                                                          std::function<bool()> live)
{
    const auto isLive = std::make_shared<std::function<bool()>>(std::move(live)); // before any wait
    auto api = m_api;
    auto provisioning = m_provisioner.provision(m_auth, api);
    const ProvisioningOutcome provisioned = co_await std::move(provisioning);
    if (!(*isLive)())
        co_return Outcome::stopped;
    // A retryable failure only blocks a database that has never synced; one that has synced before
    // opens its stream anyway.
    if (provisioned == ProvisioningOutcome::retryable && !db->currentStatus().hasSynced)
        co_return Outcome::provisioningPending;
    // Remembered before the stream opens, so refresh() has a database to work with even when this
    // opening throws.
    m_db = db;
    auto opening = m_opener.open(std::move(db), std::move(api));
    co_await std::move(opening);
    co_return Outcome::open;
}

QCoro::Task<void> SyncConnection::openStream()
{
    auto opening = m_opener.open(m_db, m_api);
    co_await std::move(opening);
}

QCoro::Task<void> SyncConnection::refresh(bool isLoggedIn, QString reason, PowerSyncStatus status)
{
    // Before open() has stored a database the first argument is false, which keeps openStream()
    // from running with a null one.
    auto refreshing = m_refresher.refresh(m_db != nullptr, isLoggedIn, std::move(reason), status);
    co_await std::move(refreshing);
}

} // namespace corvane
