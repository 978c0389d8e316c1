#pragma once

// The per-account file services the sync session creates and carries in its
// state: the files repository, the podcast and avatar file queues, the
// recording readiness service, the download tracker and the storage page
// holder, plus the upload-service client they share. The session only sees
// them through these interfaces and makes them through one factory
// (AppSessionServices in the application; tests give their own).

#include "app/app_export.h"
#include "app/attachments/download_tracker.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/podcast_asset.h"
#include "app/repositories/podcast_files_repository.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane::sync {
class SqlContext;
class SyncDatabase;
} // namespace corvane::sync

namespace corvane {

// A queued upload has lost its local file; thrown by a queue's init().
class LocalUploadMissing : public std::runtime_error {
public:
    LocalUploadMissing() : std::runtime_error("A queued upload has lost its local file") {}
};

// What the disk-full clean-up of the podcast queue tells the storage page.
struct PodcastSyncNotice {
    bool failed = false;    // the clean-up ended in an error
    int protectedCount = 0; // podcasts kept because they are not proven safe
    bool operator==(const PodcastSyncNotice &) const = default;
};

// A local copy could not be given up: something of it is not proven on the
// remote store, or a change of it waits to be uploaded. legacyUnverified:
// a copy adopted from the older queues could not be verified.
class LocalCopyRemovalBlocked : public std::runtime_error {
public:
    explicit LocalCopyRemovalBlocked(bool legacyUnverified)
        : std::runtime_error(legacyUnverified ? "Older local copies could not be verified"
                                              : "Local copies cannot be removed until all changes have uploaded"),
          legacyUnverified(legacyUnverified)
    {
    }
    bool legacyUnverified = false;
};

// What both file queues offer the session.
class CORVANE_APP_EXPORT AttachmentQueue {
public:
    virtual ~AttachmentQueue();
    virtual PodcastFilesRepository &repository() = 0;
    // Starts (or restarts) the queue's watchers; may throw LocalUploadMissing.
    virtual QCoro::Task<void> init() = 0;
    // Stops the watchers; the queue stays usable.
    virtual void disposeWatchers() = 0;
    virtual QCoro::Task<void> close() = 0;
};

// Runs an operation while a recording's media is parked.
using RecordingParker = std::function<QCoro::Task<void>(QString recordingId, std::function<QCoro::Task<void>()> work)>;

class CORVANE_APP_EXPORT PodcastAttachmentQueue : public AttachmentQueue {
public:
    virtual void setRecordingParker(RecordingParker parker) = 0;
    // Cancels every running download.
    virtual void cancelAllDownloads() = 0;
    virtual QString storageRootDirectory() const = 0;
    // Removes the recording's files, its rows and its sync intent for good.
    virtual QCoro::Task<void> permanentlyDeleteRecording(QString recordingId) = 0;

    // Local copies (the storage page): give up a podcast's files once they
    // are proven on the remote store, or want them again. All three throw
    // LocalCopyRemovalBlocked when a copy is not safe to give up.
    virtual QCoro::Task<void> remove(QString recordingId);
    virtual QCoro::Task<void> removeAll();
    virtual QCoro::Task<void> restore(QString recordingId);
    // Completes when the account's data may be wiped; else throws
    // LocalCopyRemovalBlocked. Every queue answers for itself: there is no
    // default that could call unchecked files safe.
    virtual QCoro::Task<void> ensureSafeToWipe() = 0;
    // Notices of the disk-full clean-up; the returned object ends the
    // subscription when destroyed.
    virtual std::unique_ptr<QObject> listenNotices(std::function<void(const PodcastSyncNotice &)> onNotice);
    // Imports: copy the file being uploaded into the media folder as the
    // recording's audio; mark it safely uploaded; or give it up after a
    // failed upload so that it does not block sign-out.
    virtual QCoro::Task<void> stageImport(QString recordingId, QString sourceFile, QString extension);
    virtual QCoro::Task<void> importUploaded(QString recordingId);
    virtual QCoro::Task<void> discardImport(QString recordingId);
};

class CORVANE_APP_EXPORT ContactAvatarAttachmentQueue : public AttachmentQueue {
public:
    // Queues the saved picture "attachments/<avatarId>.jpg" for upload.
    virtual QCoro::Task<void> saveFile(QString avatarId) = 0;
    // Queues the avatar's deletion.
    virtual QCoro::Task<void> deleteFile(QString avatarId) = 0;
};

// Runs inside the queue's write transaction, so the row or pointer it writes
// lands together with the queue entry or not at all.
using AttachmentUpdateHook = std::function<void(sync::SqlContext &)>;

// What the editor's saved-files writer needs of the media queue: where the
// queue keeps its files, whose they are, and queuing one saved file for
// upload. The podcast queue offers this; tests give their own.
class CORVANE_APP_EXPORT EditorFileQueue {
public:
    virtual ~EditorFileQueue();
    // "<root>/attachments".
    virtual QString getStorageDirectory() const = 0;
    virtual QString filesOwnerId() const = 0;
    virtual QCoro::Task<void> saveFile(QString id, qint64 size, std::optional<PodcastAsset> asset,
                                       AttachmentUpdateHook updateHook) = 0;
    // Local files by id ("attachments/<id>.bin") and audio by storage key
    // ("attachments/<base name>.<ext>"); none when not on disk or not a safe name.
    virtual std::optional<QString> getLocalFile(const QString &id) const;
    virtual std::optional<QString> getLocalAudioFileFromKey(const QString &audioKey,
                                                            const std::optional<QString> &audioExt) const;
    // Whether the recording's local copy is wanted on this device.
    virtual QCoro::Task<bool> isLocalCopyWanted(QString recordingId);
    // Registers a file the recording needs beyond its rows (a row of
    // podcast_extra_assets; an existing one is kept), and waits until a file
    // ("attachments/<id>.<ext>") is on disk. Without a queue behind them both fail.
    virtual QCoro::Task<void> registerExtraAsset(PodcastAsset asset);
    virtual QCoro::Task<void> waitForLocal(QString filename);
};

// Media readiness of recordings.
class CORVANE_APP_EXPORT RecordingAttachmentSyncService {
public:
    virtual ~RecordingAttachmentSyncService();
    virtual RecordingParker recordingParker() = 0;
    virtual void forgetAllLocalState() = 0;
    // Stops the recording's normalisation and deletes its working copies.
    virtual QCoro::Task<void> resetForRecording(QString recordingId) = 0;
};

struct PodcastStorageState;
class PodcastStorageStateCubit;

// The storage page's state holder: what the views read and ask of it, and
// the close the session calls.
class CORVANE_APP_EXPORT PodcastStorageCubit {
public:
    virtual ~PodcastStorageCubit();
    virtual PodcastStorageStateCubit &holder() = 0; // what views listen to
    virtual const PodcastStorageState &state() const = 0;
    virtual bool isClosed() const = 0;
    virtual QCoro::Task<void> refresh() = 0;
    virtual QCoro::Task<void> remove(QString recordingId) = 0;
    virtual QCoro::Task<void> removeAll() = 0;
    virtual QCoro::Task<void> close() = 0;
};

// Makes the objects above, and answers for the saved-file writer and the
// working-copy reaper the session calls into.
class CORVANE_APP_EXPORT SessionServicesFactory {
public:
    virtual ~SessionServicesFactory();

    virtual std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                             TimerFactory &timers) = 0;
    virtual std::shared_ptr<DownloadTracker> createDownloadTracker(Clock &clock, TimerFactory &timers) = 0;
    virtual std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db,
                                                                          const QString &ownerId) = 0;
    virtual std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(
        std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository,
        QDateTime sessionStart, std::shared_ptr<DownloadTracker> tracker) = 0;
    virtual std::shared_ptr<ContactAvatarAttachmentQueue> createAvatarQueue(
        std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository) = 0;
    virtual std::shared_ptr<RecordingAttachmentSyncService> createReadinessService(
        sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue) = 0;
    // The storage service over the repository and the queue's storage root,
    // and the storage page holder on top of it.
    virtual std::shared_ptr<PodcastStorageCubit> createStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                               std::shared_ptr<PodcastAttachmentQueue> queue) = 0;

    // Saved editor files not yet handed to the upload queue.
    virtual bool hasPendingSavedFilesForAccountSwitch() = 0;
    virtual void clearAllPendingSavedFiles() = 0;
    // Removes working copies no recording needs any more.
    virtual QCoro::Task<void> reapWorkingCopies(sync::SyncDatabase &db) = 0;
};

} // namespace corvane
