/*
 * Wires one account's readiness service and storage page holder to its media queue. Both take the
 * parent of the queue's attachments folder as storage root, so they work on the same files.
 */
#include "app/services/storage/readiness_services.h"

#include "app/services/storage/podcast_storage_service.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "app/state/podcast_storage_cubit.h"

#include <QFileInfo>

namespace corvane {

std::shared_ptr<RecordingAttachmentSyncService> createRecordingReadinessService(
    sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue, Clock &clock, TimerFactory &timers)
{
    // The repository lives as long as the queue that holds it.
    std::shared_ptr<PodcastFilesRepository> files(queue, &queue->repository());
    // The folder above the queue's attachments folder: where it keeps its files.
    const QString root = QFileInfo(queue->storageRootDirectory()).path();
    // The repository pointer shares the queue's reference count and never deletes the repository
    // by itself.
    return std::make_shared<RecordingReadinessService>(db, std::move(files), root, clock, timers);
}

std::shared_ptr<PodcastStorageCubit> createPodcastStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                          std::shared_ptr<PodcastAttachmentQueue> queue,
                                                          TimerFactory &timers)
{
    // The path is cut textually: "/data/attachments" gives "/data". It is read here because the
    // queue pointer is moved away below.
    const QString root = QFileInfo(queue->storageRootDirectory()).path();
    auto service = std::make_shared<PodcastStorageService>(std::move(repository), root);
    return std::make_shared<StoragePageCubit>(std::move(queue), std::move(service), timers);
}

} // namespace corvane
