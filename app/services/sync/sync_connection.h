#pragma once

#include "app/app_export.h"
#include "app/services/sync/account_provisioner.h"
#include "app/services/sync/sync_stream_opener.h"
#include "app/services/sync/sync_stream_refresher.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace corvane {

class Clock;

// Brings the signed-in account's sync stream up (provisioning the account
// first when due) and reopens it on request, at most once per 30 s.
class CORVANE_APP_EXPORT SyncConnection {
public:
    enum class Outcome { open, provisioningPending, stopped };

    // Makes its own client of the server at `apiBaseUrl`.
    SyncConnection(SyncStreamOpener opener, AccountProvisioner provisioner, std::shared_ptr<auth::VeskAuthClient> auth,
                   const QUrl &apiBaseUrl, ApiReporting &reporting, Clock &clock);

    // Provisions the account when due. provisioningPending: that has to be
    // tried again and `db` has never synced, so the stream stays shut.
    // Otherwise opens the stream. stopped: `live` turned false meanwhile.
    // Throws what opening the stream throws.
    QCoro::Task<Outcome> open(std::shared_ptr<sync::SyncDatabase> db, std::function<bool()> live);
    // Reopens the stream of the last open, when refreshing is on, the
    // session is signed in and connected, and 30 s have passed since the last.
    QCoro::Task<void> refresh(bool isLoggedIn, QString reason, PowerSyncStatus status);
    void enableRefresh() { m_refresher.enable(); }
    void disableRefresh() { m_refresher.disable(); }

private:
    QCoro::Task<void> openStream();

    SyncStreamOpener m_opener;
    AccountProvisioner m_provisioner;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    std::shared_ptr<sync::SyncDatabase> m_db;
    std::shared_ptr<ApiClient> m_api;
    SyncStreamRefresher m_refresher;
};

} // namespace corvane
