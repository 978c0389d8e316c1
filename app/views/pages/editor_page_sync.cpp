#include "app/views/pages/editor_page_sync.h"

#include "editor_ui/editor/editor_view_config.h"
#include "platform/sync/sync_database.h"

namespace corvane {

EditorPageSyncFeed::EditorPageSyncFeed(std::shared_ptr<sync::SyncDatabase> database, QObject *parent)
    : QObject(parent), m_database(database.get()), m_keep(std::move(database))
{
    if (!m_database)
        return;
    const sync::SyncStatus status = m_database->currentStatus();
    m_connected = status.connected;
    m_isUploading = status.uploading;
    connect(m_database.data(), &sync::SyncDatabase::statusChanged, this,
            [this](const sync::SyncStatus &next) { onStatus(next.connected, next.uploading); });
}

EditorPageSyncFeed::~EditorPageSyncFeed() = default;

void EditorPageSyncFeed::onStatus(bool connected, bool uploading)
{
    if (connected != m_connected) {
        m_connected = connected;
        m_connectivity.add(connected);
    }
    if (uploading != m_isUploading) {
        m_isUploading = uploading;
        m_uploading.add(uploading);
    }
}

void EditorPageSyncFeed::fill(ui::EditorView &config) const
{
    config.connectivityChanges = m_connectivity.stream();
    config.isConnected = m_connected;
    config.uploadingChanges = m_uploading.stream();
    config.isUploading = m_isUploading;
    QPointer<sync::SyncDatabase> db = m_database;
    config.lastUploadSucceeded = [db] { return !db || db->currentStatus().lastUploadError.isEmpty(); };
    config.countPendingUploads = [db]() -> QCoro::Task<int> {
        if (!db)
            co_return 0;
        try {
            const auto row = co_await db->getOptional(QStringLiteral("SELECT COUNT(*) AS n FROM ps_crud"));
            co_return row ? row->value(QStringLiteral("n")).toInt() : 0;
        } catch (const std::exception &) {
            co_return 0; // a closed database has nothing waiting to go up
        }
    };
}

} // namespace corvane
