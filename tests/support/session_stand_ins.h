#pragma once

// Test doubles of the sync session's file services: objects that keep only
// what the session itself needs (owner ids, open/closed, watcher state) and
// record what was asked of them, so the session's use can be checked.

#include "app/services/storage/app_paths.h"
#include "app/services/storage/working_copy_reaper.h"
#include "app/services/sync/session_services.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "platform/sync/sync_database.h"

#include <QStringList>

namespace corvane {

// Either queue: counts starts, knows whether its watchers run and whether it
// is closed.
template<typename Base>
class StandInQueue : public Base {
public:
    // The repository is shared with its other holders and must not be null, as repository()
    // dereferences it unchecked.
    explicit StandInQueue(std::shared_ptr<PodcastFilesRepository> repository) : m_repository(std::move(repository)) {}
    PodcastFilesRepository &repository() override { return *m_repository; }
    QCoro::Task<void> init() override
    {
        // Each call counts, so a test can tell a second start from the first. Starting does not
        // reset `closed`.
        ++initCount;
        watching = true;
        co_return;
    }
    // Stops the watchers without marking the queue closed, so a test can tell the two steps apart;
    // close() does both.
    void disposeWatchers() override { watching = false; }
    QCoro::Task<void> close() override
    {
        watching = false;
        closed = true;
        co_return;
    }

    int initCount = 0;
    bool watching = false;
    bool closed = false;

private:
    std::shared_ptr<PodcastFilesRepository> m_repository;
};

// Left open to subclassing, so a test can override single answers.
class StandInPodcastQueue : public StandInQueue<PodcastAttachmentQueue> {
public:
    using StandInQueue::StandInQueue;
    // The parker is kept but never called here; a test can only ask whether one is set. Passing an
    // empty one clears it.
    void setRecordingParker(RecordingParker parker) override { m_parker = std::move(parker); }
    bool hasRecordingParker() const { return static_cast<bool>(m_parker); }
    void cancelAllDownloads() override { ++cancelAllCount; }
    QString storageRootDirectory() const override { return AppPaths::attachments(); }
    // Deletes the recording's rows (sources, host links, the recording) in
    // one transaction; its files are left where they are.
    QCoro::Task<void> permanentlyDeleteRecording(QString recordingId) override
    {
        // Noted before the transaction runs, so the id is listed even when the deletion fails.
        permanentlyDeleted << recordingId;
        // The id is captured by copy, so the function carries its own. Rows that refer to the
        // recording go first and the recording last; with one transaction for all three
        // statements, a failure leaves none of them half applied.
        const std::function<void(sync::SqlContext &)> remove = [recordingId](sync::SqlContext &tx) {
            const QVariantList id{recordingId};
            tx.execute(QStringLiteral("DELETE FROM vesks WHERE recording_id = ?"), id);
            tx.execute(QStringLiteral("DELETE FROM recording_contacts WHERE recording_id = ?"), id);
            tx.execute(QStringLiteral("DELETE FROM recordings WHERE id = ?"), id);
        };
        auto pending = repository().database().writeTransaction(remove);
        co_await std::move(pending);
    }
    // Refuses while a change or a file of the account waits to be uploaded.
    QCoro::Task<void> ensureSafeToWipe() override
    {
        // Either finding is enough to refuse: with no pending change but one waiting upload the
        // exception is thrown, and it reaches whoever awaits the task. Both questions are asked
        // before deciding.
        const bool changes = co_await repository().hasPendingChanges();
        const sync::Rows uploads = co_await repository().pendingUploads();
        if (changes || !uploads.isEmpty())
            throw LocalCopyRemovalBlocked(false);
    }

    int cancelAllCount = 0;
    QStringList permanentlyDeleted;

private:
    RecordingParker m_parker;
};

class StandInAvatarQueue final : public StandInQueue<ContactAvatarAttachmentQueue> {
public:
    using StandInQueue::StandInQueue;
    // Only the id is noted and no file is touched. Repeats are kept, so saving one avatar twice
    // gives two entries.
    QCoro::Task<void> saveFile(QString avatarId) override
    {
        saved << avatarId;
        co_return;
    }
    QCoro::Task<void> deleteFile(QString avatarId) override
    {
        deleted << avatarId;
        co_return;
    }
    QStringList saved, deleted;
};

class StandInReadinessService final : public RecordingAttachmentSyncService {
public:
    RecordingParker recordingParker() override
    {
        // Runs the work at once, whatever the recording, and awaits it, so its end and its
        // exceptions reach the caller. The lambda captures nothing and takes `work` by value, so
        // the coroutine holds all it needs while suspended.
        return [](QString, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> { co_await work(); };
    }
    void forgetAllLocalState() override { ++forgetCount; }
    // Records the request and resets nothing.
    QCoro::Task<void> resetForRecording(QString recordingId) override
    {
        resetRecordings << recordingId;
        co_return;
    }
    int forgetCount = 0;
    QStringList resetRecordings;
};

// Refreshing and removing do nothing, so the state stays as first built unless something changes
// it through holder().
class StandInStorageCubit final : public PodcastStorageCubit {
public:
    PodcastStorageStateCubit &holder() override { return m_holder; }
    const PodcastStorageState &state() const override { return m_holder.state(); }
    bool isClosed() const override { return closed; }
    QCoro::Task<void> refresh() override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
    QCoro::Task<void> removeAll() override { co_return; }
    QCoro::Task<void> close() override
    {
        closed = true;
        co_return;
    }
    bool closed = false;

private:
    PodcastStorageStateCubit m_holder;
};

// Each create function returns a new object, so calling one twice gives two independent services
// with separate records.
class StandInSessionServices : public SessionServicesFactory {
public:
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override
    {
        // Clock and timers are handed over as plain pointers, which own nothing; a test can pass
        // fake ones here to control the service's time.
        VeskApiService::Options options;
        options.clock = &clock;
        options.timers = &timers;
        return std::make_shared<VeskApiService>(std::move(auth), std::move(options));
    }
    std::shared_ptr<DownloadTracker> createDownloadTracker(Clock &clock, TimerFactory &timers) override
    {
        return std::make_shared<DownloadTracker>(clock, timers);
    }
    std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db,
                                                                  const QString &ownerId) override
    {
        return std::make_shared<PodcastFilesRepository>(db, ownerId);
    }
    std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(std::shared_ptr<VeskApiService>,
                                                               std::shared_ptr<PodcastFilesRepository> repository,
                                                               QDateTime, std::shared_ptr<DownloadTracker>) override
    {
        // The API service, the date and the tracker are dropped, so this queue has nothing to
        // download with.
        return std::make_shared<StandInPodcastQueue>(std::move(repository));
    }
    std::shared_ptr<ContactAvatarAttachmentQueue> createAvatarQueue(
        std::shared_ptr<VeskApiService>, std::shared_ptr<PodcastFilesRepository> repository) override
    {
        return std::make_shared<StandInAvatarQueue>(std::move(repository));
    }
    std::shared_ptr<RecordingAttachmentSyncService> createReadinessService(
        sync::SyncDatabase &, std::shared_ptr<PodcastAttachmentQueue>) override
    {
        // Gets neither the database nor the queue, since its answers depend on neither.
        return std::make_shared<StandInReadinessService>();
    }
    std::shared_ptr<PodcastStorageCubit> createStorage(std::shared_ptr<PodcastFilesRepository>,
                                                       std::shared_ptr<PodcastAttachmentQueue>) override
    {
        return std::make_shared<StandInStorageCubit>();
    }
    // The editor's saved-files writer answers for real; the flag lets tests add to it.
    bool hasPendingSavedFilesForAccountSwitch() override
    {
        // Either source is enough: with the flag false and a save pending in the real writer, the
        // answer is still true.
        return pendingSavedFiles || EditorSavedFilesWriter::hasPendingForAccountSwitch();
    }
    void clearAllPendingSavedFiles() override
    {
        // Both sources of the check above are cleared; leaving the flag set would keep it
        // answering true.
        pendingSavedFiles = false;
        EditorSavedFilesWriter::clearAllPending();
    }
    QCoro::Task<void> reapWorkingCopies(sync::SyncDatabase &db) override
    {
        // Counted before the real reaper runs over the given database, so a run that throws is
        // counted as well.
        ++reapCount;
        co_await WorkingCopyReaper::run(db);
    }

    bool pendingSavedFiles = false;
    int reapCount = 0;
};

} // namespace corvane
