/*
 * Supplies the plain behaviour of the media queues: finding files already on disk, and answering
 * requests that need more than that. Work that cannot be done fails with an exception, while steps
 * that have nothing to do finish quietly.
 */
#include "app/services/sync/session_services.h"

#include "app/models/podcast_asset.h"

#include <QFileInfo>

#include <stdexcept>

namespace corvane {

AttachmentQueue::~AttachmentQueue() = default;
EditorFileQueue::~EditorFileQueue() = default;

namespace {
std::optional<QString> existingIn(const QString &dir, const QString &id, const QString &ext)
{
    // A refused id or extension gives none before a path is built from it. Otherwise "/m/q", "x1"
    // and "bin" give "/m/q/x1.bin", which must be a file, not a folder.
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

std::optional<QString> EditorFileQueue::getLocalAudioFileFromKey(const QString &audioKey,
                                                                 const std::optional<QString> &audioExt) const
{
    return existingIn(getStorageDirectory(), PodcastAsset::audioId(audioKey),
                      PodcastAsset::audioExtension(audioKey, audioExt));
}

QCoro::Task<bool> EditorFileQueue::isLocalCopyWanted(QString) { co_return true; }

QCoro::Task<void> EditorFileQueue::registerExtraAsset(PodcastAsset)
{
    throw std::runtime_error("This media queue cannot fetch extra files");
    // Never reached, but it makes the function a coroutine, so the exception is kept in the task
    // and appears when that is awaited.
    co_return;
}

QCoro::Task<void> EditorFileQueue::waitForLocal(QString filename)
{
    // Names are relative to the parent of the storage directory: with "/m/q", the name "q/a.mp3"
    // means "/m/q/a.mp3". Nothing is waited for; a missing file fails at once.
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

QCoro::Task<void> PodcastAttachmentQueue::restore(QString) { co_return; }

std::unique_ptr<QObject> PodcastAttachmentQueue::listenNotices(std::function<void(const PodcastSyncNotice &)>)
{
    // The listener is dropped and will not be called; the caller still gets an object to own.
    return std::make_unique<QObject>();
}

QCoro::Task<void> PodcastAttachmentQueue::stageImport(QString, QString, QString)
{
    throw std::runtime_error("This media queue cannot stage imports");
    co_return;
}

// With stageImport refusing every import, there is nothing staged to finish or discard, so both
// calls simply succeed.
QCoro::Task<void> PodcastAttachmentQueue::importUploaded(QString) { co_return; }

QCoro::Task<void> PodcastAttachmentQueue::discardImport(QString) { co_return; }

RecordingAttachmentSyncService::~RecordingAttachmentSyncService() = default;
PodcastStorageCubit::~PodcastStorageCubit() = default;
SessionServicesFactory::~SessionServicesFactory() = default;

} // namespace corvane
