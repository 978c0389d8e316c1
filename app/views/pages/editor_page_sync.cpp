/*
 * Turns connectivity and database status signals into the values and change streams the editor
 * shows. The constructor reads the current values and then listens; the handlers update them and
 * pass on real changes. Each fill hands over the present values together with the streams.
 */
#include "app/views/pages/editor_page_sync.h"

#include "app/services/connectivity_service.h"
#include "editor_ui/editor/editor_view_config.h"
#include "platform/sync/sync_database.h"

namespace corvane {

// The plain pointer is taken before the shared one is moved because m_database is declared before
// m_keep. Swapping those members would leave m_database null.
EditorPageSyncFeed::EditorPageSyncFeed(std::shared_ptr<sync::SyncDatabase> database,
                                       ConnectivityService &connectivity, QObject *parent)
    : QObject(parent), m_database(database.get()), m_keep(std::move(database))
{
    m_connected = connectivity.isOnline();
    connect(&connectivity, &ConnectivityService::onConnectivityChange, this, [this](bool online) { onOnline(online); });
    if (!m_database)
        return;
    m_isUploading = m_database->currentStatus().uploading;
    connect(m_database.data(), &sync::SyncDatabase::statusChanged, this,
            [this](const sync::SyncStatus &next) { onUploading(next.uploading); });
}

EditorPageSyncFeed::~EditorPageSyncFeed() = default;

void EditorPageSyncFeed::onOnline(bool online)
{
    if (online == m_connected)
        return;
    m_connected = online;
    m_connectivity.add(online);
}

void EditorPageSyncFeed::onUploading(bool uploading)
{
    // A status signal may carry some other change, so an unchanged upload flag is dropped here.
    if (uploading == m_isUploading)
        return;
    m_isUploading = uploading;
    m_uploading.add(uploading);
}

void EditorPageSyncFeed::fill(ui::EditorView &config) const
{
    config.connectivityChanges = m_connectivity.stream();
    config.isConnected = m_connected;
    config.uploadingChanges = m_uploading.stream();
    config.isUploading = m_isUploading;
    QPointer<sync::SyncDatabase> db = m_database;
    // No database counts as a successful upload.
    config.lastUploadSucceeded = [db] { return !db || db->currentStatus().lastUploadError.isEmpty(); };
    config.countPendingUploads = [db]() -> QCoro::Task<int> {
        if (!db)
            co_return 0;
        try {
            // Counts the rows waiting: three rows give 3, no result row gives 0.
            const auto row = co_await db->getOptional(QStringLiteral("SELECT COUNT(*) AS n FROM ps_crud"));
            co_return row ? row->value(QStringLiteral("n")).toInt() : 0;
        } catch (const std::exception &) {
            co_return 0; // a closed database has nothing waiting to go up
        }
    };
}

} // namespace corvane
