/*
 * Turns the stored settings and the given API client into an upload connector and connects the
 * database through it. Each call builds a new connector, so the same opener serves both the first
 * opening and later reopenings.
 */
#include "app/services/sync/sync_stream_opener.h"

#include "app/services/api/django_connector.h"
#include "app/services/api/sync_client_connector.h"
#include "platform/sync/sync_database.h"

namespace corvane {

SyncStreamOpener::SyncStreamOpener(QUrl syncUrl, std::shared_ptr<auth::VeskAuthClient> auth,
                                   SessionPreferences preferences, TimerFactory &timers, ApiReporting &reporting,
                                   QObject *owner)
    : m_syncUrl(std::move(syncUrl)), m_auth(std::move(auth)), m_prefs(preferences), m_timers(timers),
      m_reporting(reporting), m_owner(owner)
{
}

QCoro::Task<void> SyncStreamOpener::open(std::shared_ptr<sync::SyncDatabase> db, std::shared_ptr<ApiClient> api)
{
    UploadConnectorEnvironment environment;
    environment.syncUrl = m_syncUrl;
    environment.userId = m_prefs.userIdReader();
    environment.timers = &m_timers;
    environment.reporting = &m_reporting;
    environment.owner = m_owner;
    // Set even when m_owner has already become null, so that an owner that has gone can be told
    // from one that was never given.
    environment.hasOwner = true;
    // m_auth is copied, not moved, because the next open() needs it again.
    auto connector = toSyncBackendConnector(createDjangoConnector(std::move(api), m_auth, environment));
    co_await db->connect(connector);
}

} // namespace corvane
