#pragma once

// The real readiness service and storage page holder of one account, as the
// session's services factory makes them (createReadinessService and
// createStorage).

#include "app/app_export.h"
#include "app/services/sync/session_services.h"

#include <memory>

namespace corvane {

// Over the media queue's repository, with the application-support folder as
// the storage root.
std::shared_ptr<RecordingAttachmentSyncService> createRecordingReadinessService(
    sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue, Clock &clock = Clock::system(),
    TimerFactory &timers = TimerFactory::system());

// The storage service (engine volume figures) and the holder on top of it.
std::shared_ptr<PodcastStorageCubit> createPodcastStorage(
    std::shared_ptr<PodcastFilesRepository> repository, std::shared_ptr<PodcastAttachmentQueue> queue,
    TimerFactory &timers = TimerFactory::system());

} // namespace corvane
