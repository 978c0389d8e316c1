/*
 * Turns a database's status signal into a callback, holding one connection at a time so that
 * starting again or destroying the watch ends the previous one.
 */
#include "app/services/sync/first_sync_watch.h"

#include "platform/sync/sync_database.h"

namespace corvane {

void FirstSyncWatch::start(sync::SyncDatabase *db, QObject *context, std::function<void()> onSynced)
{
    stop();
    if (!db)
        return;
    // The signal only tells of later changes, so a sync that already finished is reported here.
    if (db->currentStatus().hasSynced)
        onSynced();
    m_connection = QObject::connect(db, &sync::SyncDatabase::statusChanged, context,
                                    [onSynced = std::move(onSynced)](const sync::SyncStatus &status) {
                                        if (status.hasSynced)
                                            onSynced();
                                    });
}

void FirstSyncWatch::stop()
{
    QObject::disconnect(m_connection);
    m_connection = {};
}

} // namespace corvane
