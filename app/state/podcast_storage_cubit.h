#pragma once

#include "app/app_export.h"
#include "app/services/storage/podcast_storage_service.h"
#include "app/services/sync/session_services.h"
#include "app/state/cubit.h"

#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

enum class PodcastStorageNotice { cleanupFailed, diskFull, removalBlocked, verificationBlocked, updateFailed };

struct CORVANE_APP_EXPORT PodcastStorageState {
    PodcastStorageSnapshot snapshot;
    bool busy = false;       // a remove or restore action runs
    bool refreshing = false; // a snapshot is being read
    QSet<QString> removingIds;
    std::optional<PodcastStorageNotice> notice; // stays until the next notice
    int protectedCount = 0;
    int noticeSerial = 0; // raised with every notice, so a repeated notice is a new state

    bool operator==(const PodcastStorageState &) const = default;
};

class StoragePageCubit;

// The snapshot side of the storage page's holder: what views listen to.
// Only the holder emits.
class CORVANE_APP_EXPORT PodcastStorageStateCubit final : public Cubit<PodcastStorageState> {
public:
    PodcastStorageStateCubit() : Cubit(PodcastStorageState{}) {}

private:
    friend class StoragePageCubit;
};

// The storage page's state holder: re-reads the storage snapshot 300 ms after
// the local file bookkeeping last changed (and when asked), runs remove and
// restore through the podcast queue one at a time, and turns blocked
// removals and the queue's disk-full notices into notices for the page.
class CORVANE_APP_EXPORT StoragePageCubit final : public QObject, public PodcastStorageCubit {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshDebounce{300};

    StoragePageCubit(std::shared_ptr<PodcastAttachmentQueue> queue, std::shared_ptr<PodcastStorageService> service,
                     TimerFactory &timers);
    ~StoragePageCubit() override;

    PodcastStorageStateCubit &holder() override { return m_holder; }
    const PodcastStorageState &state() const override { return m_holder.state(); }
    bool isClosed() const override { return m_holder.isClosed(); }

    QCoro::Task<void> refresh() override;
    QCoro::Task<void> remove(QString recordingId) override;
    QCoro::Task<void> restore(QString recordingId);
    QCoro::Task<void> removeAll() override;
    QCoro::Task<void> close() override;

private:
    // Follows the local file bookkeeping: each change refreshes the snapshot
    // after the debounce.
    void watchChanges();
    QCoro::Task<void> runAction(QSet<QString> removingIds, std::function<QCoro::Task<void>()> action);
    void notify(PodcastStorageNotice notice, int protectedCount = 0);
    void emitChanged(const std::function<void(PodcastStorageState &)> &change);

    std::shared_ptr<PodcastAttachmentQueue> m_queue;
    std::shared_ptr<PodcastStorageService> m_service;
    TimerFactory &m_timers;
    PodcastStorageStateCubit m_holder;
    std::unique_ptr<QObject> m_changes;
    QMetaObject::Connection m_changesRelease; // the watch waiting for background work
    std::unique_ptr<QObject> m_notices;
    std::unique_ptr<Timer> m_debounce;
    bool m_refreshRunning = false;
    bool m_refreshWanted = false;
};

} // namespace corvane
