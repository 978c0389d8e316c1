/*
 * Wires one account's avatar pictures to a sync::FileAttachmentQueue over the "avatar_attachments"
 * table. The constructor links local storage, transfer records, remote storage and the row adapter
 * by reference, and feeds the queue with the avatars the files repository reports. init() runs the
 * legacy migration, checks that pending uploads still have their files, and only then starts
 * syncing. disposeWatchers() cancels transfers and stops syncing, and init() can start them again;
 * close() does the same and then closes the queue. The coroutines hold a shared pointer to the
 * object, so it outlives their suspensions.
 */
#include "app/attachments/contact_avatar_attachment_queue.h"

#include "app/attachments/attachment_row_remote.h"

#include "app/repositories/podcast_files_repository.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/avatar_service.h"
#include "platform/sync/file_attachment_queue.h"
#include "platform/sync/sync_database.h"

#include <QFileInfo>

namespace corvane {

namespace {
const QString kJpg = QStringLiteral("jpg");
} // namespace

ContactAvatarAttachmentQueueImpl::ContactAvatarAttachmentQueueImpl(std::shared_ptr<VeskApiService> api,
                                                                   std::shared_ptr<PodcastFilesRepository> files,
                                                                   Options options)
    : m_api(std::move(api)),
      m_files(std::move(files)),
      m_root(options.storageRoot.isEmpty() ? AppPaths::root() : options.storageRoot)
{
    // Checked before anything is built, because the parts below take references into both objects.
    if (!m_api || !m_files)
        throw std::invalid_argument("The avatar queue needs the upload client and the files repository");
    Clock &clock = options.clock ? *options.clock : Clock::system();
    TimerFactory &timers = options.timers ? *options.timers : TimerFactory::system();
    // Avatar downloads have a tracker of their own; no view shows them.
    m_tracker = std::make_unique<DownloadTracker>(clock, timers);
    m_local = std::make_unique<AtomicLocalStorage>(m_root);
    m_records = std::make_unique<FilesRepositoryRecords>(*m_files);
    m_remote = std::make_unique<PodcastRemoteStorage>(*m_api, *m_records, *m_local, *m_tracker, timers);
    m_remoteAdapter = std::make_unique<AttachmentRowRemoteStore>(*m_remote);
    PodcastRemoteStorage *remote = m_remote.get();
    // The callback holds a bare pointer to the remote storage, so nothing may save through m_local
    // once m_remote is gone.
    m_local->onSaved = [remote](const QString &name, qint64 bytes) { return remote->didSave(name, bytes); };

    sync::FileAttachmentQueue::Options o;
    o.table = QStringLiteral("avatar_attachments");
    o.db = &m_files->database();
    o.local = m_local.get();
    o.remote = m_remoteAdapter.get();
    PodcastFilesRepository *repository = m_files.get();
    // The returned watch belongs to the queue. The bare repository pointer stays valid because
    // m_files is declared before m_queue and so is destroyed after it.
    o.watchItems = [repository](std::function<void(QList<sync::WatchedAttachment>)> onItems) -> std::unique_ptr<QObject> {
        auto avatars = repository->watchAvatars();
        avatars->listen([onItems](const QList<PodcastAsset> &assets) {
            QList<sync::WatchedAttachment> items;
            for (const PodcastAsset &a : assets) {
                const PodcastAsset::Watched w = a.watched();
                items << sync::WatchedAttachment{w.id, w.filename, w.metadata};
            }
            onItems(items);
        });
        return avatars;
    };
    m_queue = std::make_unique<sync::FileAttachmentQueue>(std::move(o));
}

// The queue goes first because it holds bare pointers to the local store, the remote adapter and
// the database. Defined here because the header only forward-declares the queue's type.
ContactAvatarAttachmentQueueImpl::~ContactAvatarAttachmentQueueImpl() { m_queue.reset(); }

std::shared_ptr<ContactAvatarAttachmentQueueImpl> ContactAvatarAttachmentQueueImpl::create(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> files, Options options)
{
    return std::shared_ptr<ContactAvatarAttachmentQueueImpl>(
        new ContactAvatarAttachmentQueueImpl(std::move(api), std::move(files), std::move(options)));
}

PodcastAsset ContactAvatarAttachmentQueueImpl::asset(const QString &avatarId) const
{
    PodcastAsset a;
    a.id = avatarId;
    a.ownerId = m_files->ownerId();
    a.kind = PodcastAssetKind::avatar;
    a.extension = kJpg;
    return a;
}

QString ContactAvatarAttachmentQueueImpl::getLocalFile(const QString &avatarId) const
{
    return m_local->file(asset(avatarId).filename());
}

QCoro::Task<void> ContactAvatarAttachmentQueueImpl::init()
{
    auto keep = shared_from_this();
    if (!m_migrated) {
        auto migrating = migrateLegacyAvatarQueue(*m_files);
        co_await std::move(migrating);
        // Set only after the migration has returned, so one that throws is tried again by the next
        // init().
        m_migrated = true;
    }
    // Lifts the cancellation left by an earlier disposeWatchers(), so that transfers can run again
    // after a restart.
    m_remote->clearCancelAll();
    auto reading = m_files->pendingUploads(true);
    const sync::Rows pending = co_await std::move(reading);
    for (const sync::Row &row : pending) {
        const QString local = row.value(QStringLiteral("local_uri")).toString();
        // The name comes from local_uri, or from filename when local_uri is empty.
        const QString name = local.isEmpty() ? row.value(QStringLiteral("filename")).toString() : local;
        bool present = false;
        try {
            // A name that the local storage rejects by throwing counts as a missing file, so the
            // caller gets the StateError below with the row's id.
            present = QFileInfo(m_local->file(name)).isFile();
        } catch (const std::exception &) {
        }
        // The first missing file ends init() before startSync(), so the queue is not started with
        // an upload whose bytes are gone.
        if (!present)
            throw StateError(QStringLiteral("A pending avatar upload is missing its local file: ")
                             + row.value(QStringLiteral("id")).toString());
    }
    auto starting = m_queue->startSync();
    co_await std::move(starting);
}

void ContactAvatarAttachmentQueueImpl::disposeWatchers()
{
    // Transfers are cancelled before syncing stops. The cancellation lasts until init() clears it.
    m_remote->cancelAll();
    m_queue->stopSyncing();
}

QCoro::Task<void> ContactAvatarAttachmentQueueImpl::close()
{
    auto keep = shared_from_this();
    disposeWatchers();
    auto closing = m_queue->close();
    co_await std::move(closing);
}

QCoro::Task<void> ContactAvatarAttachmentQueueImpl::saveFile(QString avatarId)
{
    auto keep = shared_from_this();
    const PodcastAsset a = asset(avatarId);
    const QString name = a.filename(); // throws for an unsafe id
    // The picture must already be on disk under this name: its bytes are read from there and
    // handed to the queue with the same name.
    auto saving = m_queue->saveFile(m_local->readFile(name), kJpg, avatarId, QStringLiteral("image/jpeg"),
                                    a.metadata(), {}, name);
    co_await std::move(saving);
}

QCoro::Task<void> ContactAvatarAttachmentQueueImpl::deleteFile(QString avatarId)
{
    auto keep = shared_from_this();
    auto deleting = m_queue->deleteFile(avatarId);
    co_await std::move(deleting);
}

} // namespace corvane
