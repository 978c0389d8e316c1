#pragma once

// The single owner of a signed-in account's podcast files on disk and of
// their transfer state: it drives the sync client's file-attachment queue
// over `podcast_attachments` (the atomic local store on one side, the
// presigned remote storage on the other), decides which files are watched,
// turns transfer errors into retries, holds and archives, stages imports,
// queues the files the editor saves, removes local copies when that is
// proven safe, deletes recordings for good and cleans up when the disk fills.

#include "app/app_export.h"
#include "app/attachments/podcast_remote_storage.h"
#include "app/services/sync/session_services.h"

#include "corvane/clock.h"

#include <QObject>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

class Completion;
template<typename T>
class LiveQuery;
namespace sync {
class FileAttachmentQueue;
}

// The editor's saved files of a recording that are not yet queued: dropped
// when the recording is deleted for good.
using PendingSavedFilesClearer =
    std::function<QCoro::Task<void>(QString recordingId, std::shared_ptr<EditorFileQueue> queue)>;

struct PodcastAttachmentQueueOptions {
    // The application-support folder; empty means AppPaths::root().
    QString storageRoot;
    Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
    // Makes the local store (tests hand in one that fails on purpose).
    std::function<std::unique_ptr<AtomicLocalStorage>(QString root)> makeLocalStorage;
    // Default: the editor's saved-files writer.
    PendingSavedFilesClearer clearPendingSavedFiles;
};

class CORVANE_APP_EXPORT PodcastAttachmentQueueImpl final : public QObject,
                                                            public PodcastAttachmentQueue,
                                                            public EditorFileQueue,
                                                            public std::enable_shared_from_this<PodcastAttachmentQueueImpl> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kThrottle{100};
    static constexpr std::chrono::milliseconds kWaitForLocalTimeout{120000};
    static constexpr int kVerifyWorkers = 4;

    using Options = PodcastAttachmentQueueOptions;

    // Builds the queue, not yet started. The one-time migration of the older
    // queues runs first thing in the first init().
    static std::shared_ptr<PodcastAttachmentQueueImpl> construct(std::shared_ptr<VeskApiService> api,
                                                                 std::shared_ptr<PodcastFilesRepository> files,
                                                                 QDateTime adoptionCutoff,
                                                                 std::shared_ptr<DownloadTracker> tracker,
                                                                 Options options = {});
    // construct(), then the migration at once.
    static QCoro::Task<std::shared_ptr<PodcastAttachmentQueueImpl>> create(std::shared_ptr<VeskApiService> api,
                                                                          std::shared_ptr<PodcastFilesRepository> files,
                                                                          QDateTime adoptionCutoff,
                                                                          std::shared_ptr<DownloadTracker> tracker,
                                                                          Options options = {});
    ~PodcastAttachmentQueueImpl() override;

    // --- What the session calls ------------------------------------------
    PodcastFilesRepository &repository() override { return *m_files; }
    QCoro::Task<void> init() override;
    void disposeWatchers() override;
    QCoro::Task<void> close() override;
    void setRecordingParker(RecordingParker parker) override { m_parker = std::move(parker); }
    void cancelAllDownloads() override;
    // The folder of the podcast files ("<root>/attachments"), as callers of
    // the session's queue take it; the application-support folder is mediaRoot().
    QString storageRootDirectory() const override { return getStorageDirectory(); }
    const QString &mediaRoot() const { return m_root; }
    QCoro::Task<void> permanentlyDeleteRecording(QString recordingId) override;
    QCoro::Task<void> ensureSafeToWipe() override;
    std::unique_ptr<QObject> listenNotices(std::function<void(const PodcastSyncNotice &)> onNotice) override;

    // --- What the editing session calls (EditorFileQueue) ----------------
    QString getStorageDirectory() const override;
    QString filesOwnerId() const override { return m_files->ownerId(); }
    QCoro::Task<void> saveFile(QString fileId, qint64 bytes, std::optional<PodcastAsset> asset,
                               AttachmentUpdateHook updateHook) override;
    QCoro::Task<bool> isLocalCopyWanted(QString recordingId) override;
    QCoro::Task<void> registerExtraAsset(PodcastAsset asset) override;
    // Completes once the storage-relative file exists; see the class notes.
    QCoro::Task<void> waitForLocal(QString path) override;

    // --- Imports, retries and local copies (on the chain) -----------------
    QCoro::Task<void> stageImport(QString recordingId, QString sourceFile, QString extension) override;
    QCoro::Task<void> importUploaded(QString recordingId) override;
    // Gives up the staged source of an import whose upload failed, so that it
    // does not block sign-out: its file, inventory and attachment rows go and
    // the copy is no longer wanted.
    QCoro::Task<void> discardImport(QString recordingId) override;
    QCoro::Task<void> retryUploads(QString recordingId);
    QCoro::Task<void> retryDownloads(QString recordingId);
    QCoro::Task<void> remove(QString recordingId) override;
    QCoro::Task<void> removeAll() override;
    QCoro::Task<void> restore(QString recordingId) override;

    // --- Paths -------------------------------------------------------------
    QString localFile(const QString &fileId) const;
    QString localAudioFile(const QString &fileId, const QString &extension) const;
    QCoro::Task<std::optional<sync::Row>> getAttachmentRecord(QString fileId);

    // A full disk (ENOSPC) or an exhausted quota (EDQUOT).
    static bool isDiskFull(const std::exception_ptr &error);

    PodcastRemoteStorage &remoteStorage() { return *m_remote; }
    AtomicLocalStorage &localStorage() { return *m_local; }
    sync::FileAttachmentQueue &fileQueue() { return *m_queue; }
    bool isDiskFullCleanupRunning() const { return m_diskFull; }
    const QSet<QString> &missingRecordings() const { return m_missing; }

signals:
    void notice(const corvane::PodcastSyncNotice &notice);

private:
    void watchArrivals();
    void startWatchingArrivals();
    void stopWatchingArrivals();
    class WatchedRequired;

    PodcastAttachmentQueueImpl(std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> files,
                               QDateTime cutoff, std::shared_ptr<DownloadTracker> tracker, Options options);
    void build();

    // Runs `op` after every earlier chain operation has settled; the caller
    // gets its own operation's outcome.
    QCoro::Task<void> onChain(std::function<QCoro::Task<void>()> op);

    QCoro::Task<QList<sync::WatchedAttachment>> watchedItems(QList<PodcastAsset> required);
    QCoro::Task<bool> onDownloadError(sync::Row row, std::exception_ptr error);
    QCoro::Task<void> scheduleMissedRetry();
    QCoro::Task<void> runMigrationOnce();
    // On the chain: clears the recording's errors, then starts a pass.
    QCoro::Task<void> retryAfter(QString recordingId, QCoro::Task<void> (PodcastFilesRepository::*clear)(QString));
    // Starts the sync again after work that stopped it (unless closed); a
    // failure to start is only logged, the work's own outcome matters.
    QCoro::Task<void> restartSyncAfter(QString work);

    QCoro::Task<void> doSaveFile(QString fileId, qint64 bytes, std::optional<PodcastAsset> asset,
                                 AttachmentUpdateHook updateHook);
    QCoro::Task<void> doStageImport(QString recordingId, QString sourceFile, QString extension);

    // Removal, deletion and the disk-full clean-up.
    QCoro::Task<QStringList> unsafe(QStringList recordingIds, bool verifyLegacy);
    QCoro::Task<void> verifyLegacy(QStringList recordingIds);
    QCoro::Task<LocalCopyRemovalBlocked> blockedRemoval(QStringList unsafeIds);
    QCoro::Task<void> removeRecordings(QStringList recordingIds, bool recovery);
    QCoro::Task<void> cleanupRecording(QString recordingId);
    QCoro::Task<void> stopDeletionProducers(QString recordingId);
    QCoro::Task<void> finishPermanentDeletion(QString recordingId);
    QCoro::Task<void> purgePermanentFiles(QString recordingId);
    QCoro::Task<void> parked(QString recordingId, std::function<QCoro::Task<void>()> work);
    void deleteWorkingCopies(const QString &recordingId) const;
    void scheduleDiskFull(std::optional<QString> recordingId);
    QCoro::Task<void> handleDiskFull(QSet<QString> recordingIds);

    std::shared_ptr<VeskApiService> m_api;
    std::shared_ptr<PodcastFilesRepository> m_files;
    std::shared_ptr<DownloadTracker> m_tracker;
    QDateTime m_cutoff;
    Options m_options;
    QString m_root;
    Clock &m_clock;
    TimerFactory &m_timers;
    std::unique_ptr<AtomicLocalStorage> m_local;
    std::unique_ptr<FilesRepositoryRecords> m_records;
    std::unique_ptr<PodcastRemoteStorage> m_remote;
    std::unique_ptr<sync::AttachmentRemoteStorage> m_remoteAdapter;
    std::unique_ptr<sync::FileAttachmentQueue> m_queue;
    std::shared_ptr<corvane::Completion> m_tail;
    std::unique_ptr<LiveQuery<sync::Rows>> m_arrivals;
    QMetaObject::Connection m_arrivalsRelease; // the arrivals watch waiting for background work
    std::unique_ptr<Timer> m_retryTimer;
    quint64 m_retryGeneration = 0;
    RecordingParker m_parker;
    QSet<QString> m_missing;
    // Names the queue is writing itself, with how many writes are under way.
    QHash<QString, int> m_localWrites;
    bool m_migrated = false;
    bool m_diskFull = false;
    bool m_diskFullClosed = false;
    bool m_closed = false;
    // Set when the watchers are disposed (sign-out stops syncing before its
    // wipe), cleared by the next init: work that finishes on the chain
    // meanwhile does not start syncing again.
    bool m_syncStopped = false;
};

namespace attachment_queue_utils {
// The audio-file ids that an engine error names as still syncing ("... still
// syncing: <id>, <id>"): pieces that are UUIDs once stripped of surrounding
// characters that are not hexadecimal digits.
CORVANE_APP_EXPORT QSet<QString> stillSyncingAudioIds(const QString &message);
// The same ids in the order the error names them, each once.
QStringList stillSyncingAudioIdsInOrder(const QString &message);
} // namespace attachment_queue_utils

} // namespace corvane
