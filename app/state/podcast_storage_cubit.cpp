/*
 * Keeps the storage page's state in step with the local files and runs its remove and restore
 * actions. A change in the file bookkeeping starts a debounce timer, whose refresh reads a new
 * snapshot through the service; actions go to the queue and end with the same refresh. Two flags
 * fold overlapping refreshes into one loop, and the state's busy flag admits one action at a time.
 * Coroutines check a guard after each await, because the page may be gone by then.
 */
#include "app/state/podcast_storage_cubit.h"

#include "app/repositories/live_query.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"
#include "platform/sync/sync_database.h"

#include <QPointer>

namespace corvane {

StoragePageCubit::StoragePageCubit(std::shared_ptr<PodcastAttachmentQueue> queue,
                                   std::shared_ptr<PodcastStorageService> service, TimerFactory &timers)
    : m_queue(std::move(queue)), m_service(std::move(service)), m_timers(timers)
{
    // The watch's first read (every podcast with its local files) only starts
    // the debounced refresh: it waits, as the file queues' watches do, until
    // the database lets background work go (after the home window's first
    // frame), rather than run ahead of that window's queries on the
    // database's one worker.
    sync::SyncDatabase &db = m_service->files().database();
    if (db.backgroundWorkHeld())
        m_changesRelease = connect(&db, &sync::SyncDatabase::backgroundWorkReleased, this, [this] {
            // Disconnecting makes this a one-time start, so a later release cannot begin a second
            // watch.
            disconnect(m_changesRelease);
            if (!m_holder.isClosed())
                watchChanges();
        });
    else
        watchChanges();
    const LiveGuard guard(this);
    m_notices = m_queue->listenNotices([guard](const PodcastSyncNotice &notice) {
        if (guard)
            guard->notify(notice.failed ? PodcastStorageNotice::cleanupFailed : PodcastStorageNotice::diskFull,
                         notice.protectedCount);
    });
}

StoragePageCubit::~StoragePageCubit() = default;

void StoragePageCubit::watchChanges()
{
    auto changes = m_service->files().watchCopies();
    changes->listen([this](const sync::Rows &) {
        const LiveGuard guard(this);
        // Each change replaces the pending timer. Changes at 0, 100 and 250 ms lead to one
        // refresh, at 550 ms.
        m_debounce = m_timers.singleShot(kRefreshDebounce, [guard] {
            if (guard)
                guard->refresh();
        });
    });
    m_changes = std::move(changes);
}

void StoragePageCubit::emitChanged(const std::function<void(PodcastStorageState &)> &change)
{
    if (m_holder.isClosed())
        return;
    // The change is applied to a copy and emitted once, so listeners do not see a half-made state.
    PodcastStorageState next = m_holder.state();
    change(next);
    m_holder.emitState(std::move(next));
}

void StoragePageCubit::notify(PodcastStorageNotice notice, int protectedCount)
{
    emitChanged([&](PodcastStorageState &s) {
        s.notice = notice;
        s.noticeSerial += 1;
        s.protectedCount = protectedCount;
    });
}

QCoro::Task<void> StoragePageCubit::refresh()
{
    // A call during a running read only asks for another pass and returns without waiting for it.
    // Three such calls cause one more read, not three.
    if (m_refreshRunning) {
        m_refreshWanted = true;
        co_return;
    }
    const LiveGuard guard(this);
    // The local copy keeps the service alive while its read is awaited, even if this object is
    // destroyed.
    auto service = m_service;
    m_refreshRunning = true;
    emitChanged([](PodcastStorageState &s) { s.refreshing = true; });
    do {
        // Cleared before the read, so that a request arriving during the read is still seen by the
        // loop's condition.
        m_refreshWanted = false;
        std::optional<PodcastStorageSnapshot> snapshot;
        QString error;
        try {
            auto pending = service->read();
            snapshot = co_await std::move(pending);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!guard)
            co_return;
        // After a failed read the last snapshot stays on show.
        if (!snapshot) {
            AppLogger::warning(QStringLiteral("Could not refresh device storage"), error);
            break;
        }
        emitChanged([&](PodcastStorageState &s) { s.snapshot = std::move(*snapshot); });
    } while (m_refreshWanted && !isClosed());
    m_refreshRunning = false;
    emitChanged([](PodcastStorageState &s) { s.refreshing = false; });
}

QCoro::Task<void> StoragePageCubit::runAction(QSet<QString> removingIds, std::function<QCoro::Task<void>()> action)
{
    // An action asked for while another runs is dropped, not queued.
    if (state().busy || isClosed())
        co_return;
    const LiveGuard guard(this);
    emitChanged([&](PodcastStorageState &s) {
        s.busy = true;
        s.removingIds = removingIds;
    });
    // The callable and what it captured stay alive until the awaited action has ended.
    const auto work = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(action));
    std::optional<PodcastStorageNotice> notice;
    try {
        auto pending = (*work)();
        co_await std::move(pending);
    } catch (const LocalCopyRemovalBlocked &blocked) {
        notice = blocked.legacyUnverified ? PodcastStorageNotice::verificationBlocked
                                          : PodcastStorageNotice::removalBlocked;
    } catch (...) {
        notice = PodcastStorageNotice::updateFailed;
    }
    if (!guard)
        co_return;
    // The reason is shown before the refresh, so it does not wait for the read.
    if (notice)
        notify(*notice);
    {
        // This also runs after a failed action, since part of its work may have been done.
        auto pending = refresh();
        co_await std::move(pending);
    }
    if (!guard)
        co_return;
    emitChanged([](PodcastStorageState &s) {
        s.busy = false;
        s.removingIds.clear();
    });
}

QCoro::Task<void> StoragePageCubit::remove(QString recordingId)
{
    auto queue = m_queue;
    return runAction({recordingId}, [queue, recordingId] { return queue->remove(recordingId); });
}

QCoro::Task<void> StoragePageCubit::restore(QString recordingId)
{
    auto queue = m_queue;
    return runAction({}, [queue, recordingId] { return queue->restore(recordingId); });
}

QCoro::Task<void> StoragePageCubit::removeAll()
{
    QSet<QString> ids;
    // The ids only mark the podcasts as being removed; the queue's removeAll() is not given them.
    for (const Recording &recording : state().snapshot.localRecordings())
        ids.insert(recording.id);
    auto queue = m_queue;
    return runAction(ids, [queue] { return queue->removeAll(); });
}

QCoro::Task<void> StoragePageCubit::close()
{
    // The sources of refreshes and notices go first and the holder closes last. Work still awaited
    // finds the holder closed in emitChanged() and emits nothing.
    m_debounce.reset();
    disconnect(m_changesRelease);
    m_changes.reset();
    m_notices.reset();
    m_holder.close();
    co_return;
}

} // namespace corvane
