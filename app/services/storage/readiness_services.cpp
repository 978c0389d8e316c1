#include "app/services/storage/readiness_services.h"

#include "app/services/storage/app_paths.h"
#include "app/services/storage/podcast_storage_service.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "app/state/podcast_storage_cubit.h"

namespace corvane {

std::shared_ptr<RecordingAttachmentSyncService> createRecordingReadinessService(
    sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue, Clock &clock, TimerFactory &timers)
{
    // The repository lives as long as the queue that holds it.
    std::shared_ptr<PodcastFilesRepository> files(queue, &queue->repository());
    return std::make_shared<RecordingReadinessService>(db, std::move(files), AppPaths::root(), clock, timers);
}

std::shared_ptr<PodcastStorageCubit> createPodcastStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                          std::shared_ptr<PodcastAttachmentQueue> queue,
                                                          TimerFactory &timers)
{
    auto service = std::make_shared<PodcastStorageService>(std::move(repository), AppPaths::root());
    return std::make_shared<StoragePageCubit>(std::move(queue), std::move(service), timers);
}

} // namespace corvane
