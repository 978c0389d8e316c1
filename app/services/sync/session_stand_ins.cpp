#include "app/services/sync/session_stand_ins.h"

#include "app/services/storage/app_paths.h"
#include "app/services/storage/working_copy_reaper.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "platform/sync/sync_database.h"

#include <QFileInfo>

namespace corvane {

AttachmentQueue::~AttachmentQueue() = default;
EditorFileQueue::~EditorFileQueue() = default;

// Looks at changed rows and at queued files separately, because either alone is data that exists
// only on this device: with no pending changes but one pending upload it still throws. The false
// passed to the exception selects the message about changes that have not uploaded.
QCoro::Task<void> StandInPodcastQueue::ensureSafeToWipe()
{
    const bool changes = co_await repository().hasPendingChanges();
    const sync::Rows uploads = co_await repository().pendingUploads();
    if (changes || !uploads.isEmpty())
        throw LocalCopyRemovalBlocked(false);
}

namespace {
// Both name parts are checked before they are joined, so a name that fails the check never becomes
// a path. With dir "/d/attachments", id "a1" and ext "bin" the result is "/d/attachments/a1.bin",
// given only if a regular file is there; a directory of that name counts as absent.
std::optional<QString> existingIn(const QString &dir, const QString &id, const QString &ext)
{
    if (!isSafeFileId(id) || !isSafeFileExtension(ext))
        return std::nullopt;
    const QString path = dir + QLatin1Char('/') + id + QLatin1Char('.') + ext;
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}
} // namespace

std::optional<QString> EditorFileQueue::getLocalFile(const QString &id) const
{
    return existingIn(getStorageDirectory(), id, QStringLiteral("bin"));
}

// The key is first split into a base name and an extension, with audioExt as a further input for
// the extension; both parts then pass the same name checks as any other id.
std::optional<QString> EditorFileQueue::getLocalAudioFileFromKey(const QString &audioKey,
                                                                 const std::optional<QString> &audioExt) const
{
    return existingIn(getStorageDirectory(), PodcastAsset::audioId(audioKey),
                      PodcastAsset::audioExtension(audioKey, audioExt));
}

QCoro::Task<bool> EditorFileQueue::isLocalCopyWanted(QString) { co_return true; }

QCoro::Task<void> EditorFileQueue::registerExtraAsset(PodcastAsset)
{
    // The co_return after the throw is never reached, but it makes the function a coroutine: the
    // error is kept in the task and surfaces when the caller awaits it, not at the call itself.
    // The other throwing defaults below rely on the same thing.
    throw std::runtime_error("This media queue cannot fetch extra files");
    co_return;
}

QCoro::Task<void> EditorFileQueue::waitForLocal(QString filename)
{
    // The filename already starts with "attachments/", so the last part of the storage directory
    // is taken off first: "/d/attachments" and "attachments/a1.m4a" give "/d/attachments/a1.m4a".
    // The disk is looked at once; a file that arrives later is not waited for.
    if (!QFileInfo(QFileInfo(getStorageDirectory()).path() + QLatin1Char('/') + filename).isFile())
        throw std::runtime_error(("Not on this device: " + filename).toStdString());
    co_return;
}
QCoro::Task<void> PodcastAttachmentQueue::remove(QString)
{
    throw std::runtime_error("This media queue cannot remove local copies");
    co_return;
}

QCoro::Task<void> PodcastAttachmentQueue::removeAll()
{
    throw std::runtime_error("This media queue cannot remove local copies");
    co_return;
}

// Completes at once, as the default remove() and removeAll() never give up a copy that would have
// to come back.
QCoro::Task<void> PodcastAttachmentQueue::restore(QString) { co_return; }

std::unique_ptr<QObject> PodcastAttachmentQueue::listenNotices(std::function<void(const PodcastSyncNotice &)>)
{
    // The callback is dropped and never called. The plain object still gives the caller a non-null
    // subscription to hold and destroy as usual.
    return std::make_unique<QObject>();
}

QCoro::Task<void> PodcastAttachmentQueue::stageImport(QString, QString, QString)
{
    throw std::runtime_error("This media queue cannot stage imports");
    co_return;
}

// Nothing can have been staged through the default stageImport(), so this and discardImport() have
// no state to settle and succeed.
QCoro::Task<void> PodcastAttachmentQueue::importUploaded(QString) { co_return; }

QCoro::Task<void> PodcastAttachmentQueue::discardImport(QString) { co_return; }

RecordingAttachmentSyncService::~RecordingAttachmentSyncService() = default;
PodcastStorageCubit::~PodcastStorageCubit() = default;
SessionServicesFactory::~SessionServicesFactory() = default;

QString StandInPodcastQueue::storageRootDirectory() const { return AppPaths::attachments(); }

QCoro::Task<void> StandInPodcastQueue::permanentlyDeleteRecording(QString recordingId)
{
    // Noted before the transaction runs, so the list holds the requests made, including one whose
    // deletion then fails.
    permanentlyDeleted << recordingId;
    // The lambda holds its own copy of the id. Rows that refer to the recording go first and the
    // recording itself last, so no statement leaves them pointing at a missing recording.
    const std::function<void(sync::SqlContext &)> remove = [recordingId](sync::SqlContext &tx) {
        const QVariantList id{recordingId};
        tx.execute(QStringLiteral("DELETE FROM vesks WHERE recording_id = ?"), id);
        tx.execute(QStringLiteral("DELETE FROM recording_contacts WHERE recording_id = ?"), id);
        tx.execute(QStringLiteral("DELETE FROM recordings WHERE id = ?"), id);
    };
    auto pending = repository().database().writeTransaction(remove);
    co_await std::move(pending);
}

RecordingParker StandInReadinessService::recordingParker()
{
    // Parks nothing and simply runs the work, whose errors reach the caller. The lambda captures
    // nothing, so the parker stays usable after this service is gone.
    return [](QString, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> { co_await work(); };
}

std::shared_ptr<VeskApiService> StandInSessionServices::createApiService(std::shared_ptr<auth::VeskAuthClient> auth,
                                                                         Clock &clock, TimerFactory &timers)
{
    // The clock and the timers are passed as pointers and ownership stays with the caller; only
    // the auth client is shared.
    VeskApiService::Options options;
    options.clock = &clock;
    options.timers = &timers;
    return std::make_shared<VeskApiService>(std::move(auth), std::move(options));
}

std::shared_ptr<DownloadTracker> StandInSessionServices::createDownloadTracker(Clock &clock, TimerFactory &timers)
{
    return std::make_shared<DownloadTracker>(clock, timers);
}

std::shared_ptr<PodcastFilesRepository> StandInSessionServices::createFilesRepository(sync::SyncDatabase &db,
                                                                                      const QString &ownerId)
{
    return std::make_shared<PodcastFilesRepository>(db, ownerId);
}

std::shared_ptr<PodcastAttachmentQueue> StandInSessionServices::createPodcastQueue(
    std::shared_ptr<VeskApiService>, std::shared_ptr<PodcastFilesRepository> repository, QDateTime,
    std::shared_ptr<DownloadTracker>)
{
    // Of the arguments only the repository is kept; the upload client, session start and tracker
    // are unused because this queue transfers nothing.
    return std::make_shared<StandInPodcastQueue>(std::move(repository));
}

std::shared_ptr<ContactAvatarAttachmentQueue> StandInSessionServices::createAvatarQueue(
    std::shared_ptr<VeskApiService>, std::shared_ptr<PodcastFilesRepository> repository)
{
    return std::make_shared<StandInAvatarQueue>(std::move(repository));
}

std::shared_ptr<RecordingAttachmentSyncService> StandInSessionServices::createReadinessService(
    sync::SyncDatabase &, std::shared_ptr<PodcastAttachmentQueue>)
{
    return std::make_shared<StandInReadinessService>();
}

std::shared_ptr<PodcastStorageCubit> StandInSessionServices::createStorage(std::shared_ptr<PodcastFilesRepository>,
                                                                           std::shared_ptr<PodcastAttachmentQueue>)
{
    return std::make_shared<StandInStorageCubit>();
}

QCoro::Task<void> StandInSessionServices::reapWorkingCopies(sync::SyncDatabase &db)
{
    // Counted before the run, so a reaping that throws is counted too. The database is held by
    // reference and must outlive the returned task.
    ++reapCount;
    co_await WorkingCopyReaper::run(db);
}

std::shared_ptr<SessionServicesFactory> createStandInSessionServices()
{
    return std::make_shared<StandInSessionServices>();
}

bool StandInSessionServices::hasPendingSavedFilesForAccountSwitch()
{
    // A set flag answers at once without asking the writer; a cleared flag leaves the answer to
    // the writer alone.
    return pendingSavedFiles || EditorSavedFilesWriter::hasPendingForAccountSwitch();
}

void StandInSessionServices::clearAllPendingSavedFiles()
{
    // Both sources have to be cleared, since either one alone would keep
    // hasPendingSavedFilesForAccountSwitch() returning true.
    pendingSavedFiles = false;
    EditorSavedFilesWriter::clearAllPending();
}

} // namespace corvane
