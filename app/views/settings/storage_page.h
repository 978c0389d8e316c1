#pragma once

// The "local_storage" page, "Data & Storage": how much of the disk the
// application uses next to the volume's capacity and free space, and the
// podcasts stored on this computer with a removal for one or all of them.
// It follows the storage holder of the account signed in now.

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/services/storage/podcast_storage_service.h"
#include "editor_ui/views/control_support.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>


namespace corvane {

class PodcastStorageStateCubit;
class SettingsScrollArea;
struct PodcastStorageState;
class PodcastStorageCubit;
class SyncSessionHolder;

// The figures of the usage block.
struct StorageFigures {
    std::optional<qint64> capacity;
    std::optional<qint64> free;
    qint64 appBytes = 0;
    // What the bar counts as free: the free space, 0 when unknown.
    qint64 barFree = 0;
    // Capacity less free (0 when unknown) less the application's bytes,
    // within 0..capacity; none when the capacity is unknown.
    std::optional<qint64> otherBytes;
    bool operator==(const StorageFigures &) const = default;
};
CORVANE_APP_EXPORT StorageFigures storageFigures(const PodcastStorageSnapshot &snapshot);

// What the page's removal buttons do: ask, then call the storage holder
// (the home window's podcast confirmations, see storagePageActions()).
// Without them the buttons do nothing.
struct CORVANE_APP_EXPORT StoragePageActions {
    std::function<void(QWidget *context, const Recording &podcast)> removeCopy;
    std::function<void(QWidget *context)> removeAll;
};

// What the body's buttons call.
struct StorageBodyCallbacks {
    std::function<void()> refresh;
    std::function<void(const Recording &podcast)> removeCopy;
    std::function<void()> removeAll;
};

// The page's scrolling content for one storage state: the device row, the
// bar, the legend, the section header and the local podcasts.
CORVANE_APP_EXPORT QWidget *buildStorageBody(const PodcastStorageState &state, StorageBodyCallbacks callbacks,
                                             ui::KitTime time = ui::KitTime::system());

class CORVANE_APP_EXPORT StoragePage : public QWidget {
    Q_OBJECT
public:
    explicit StoragePage(SyncSessionHolder &session, std::optional<StoragePageActions> actions = std::nullopt,
                         QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~StoragePage() override;

    // The holder followed now; null without a signed-in session.
    PodcastStorageCubit *holder() const { return m_page.get(); }
    // The body shown now (rebuilt on every storage state); null without a holder.
    QWidget *body() const { return m_body; }

private:
    void followSession();
    void rebuild();

    SyncSessionHolder &m_session;
    StoragePageActions m_actions;
    ui::KitTime m_time;
    std::shared_ptr<PodcastStorageCubit> m_page;
    QMetaObject::Connection m_listening;
    SettingsScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace corvane
