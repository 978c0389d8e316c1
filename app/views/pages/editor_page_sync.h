#pragma once

// What the editor screen shows of the local database's sync: whether it is
// connected, whether local changes are going up, how many wait, and whether
// the last upload run went through.

#include "corvane/event_stream.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace corvane {

class ConnectivityService;

namespace sync {
class SyncDatabase;
}
namespace ui {
struct EditorView;
}

class EditorPageSyncFeed : public QObject {
    Q_OBJECT
public:
    // Online follows the app's connectivity (whether the internet is
    // reachable), not the sync stream. `database` may be null: then nothing
    // is uploading and nothing waits.
    EditorPageSyncFeed(std::shared_ptr<sync::SyncDatabase> database, ConnectivityService &connectivity,
                       QObject *parent = nullptr);
    ~EditorPageSyncFeed() override;

    // Fills the screen configuration's connectivity and upload fields.
    void fill(ui::EditorView &config) const;

private:
    void onUploading(bool uploading);
    void onOnline(bool online);

    QPointer<sync::SyncDatabase> m_database;
    std::shared_ptr<sync::SyncDatabase> m_keep;
    StreamController<bool> m_connectivity;
    StreamController<bool> m_uploading;
    bool m_connected = true;
    bool m_isUploading = false;
};

} // namespace corvane
