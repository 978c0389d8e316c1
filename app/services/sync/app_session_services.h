#pragma once

// The session services of the running application: the real podcast and
// avatar queues over the account's files repository, the readiness service
// and the storage page holder over the podcast queue.

#include "app/attachments/contact_avatar_attachment_queue.h"
#include "app/attachments/podcast_attachment_queue.h"
#include "app/services/sync/session_stand_ins.h"

namespace corvane {

class CORVANE_APP_EXPORT AppSessionServices : public StandInSessionServices {
public:
    struct Options {
        // The application-support folder; empty means AppPaths::root().
        QString storageRoot;
        // Handed to every podcast queue (tests make the local store fail).
        PodcastAttachmentQueueImpl::Options podcastQueue;
    };

    AppSessionServices() = default;
    explicit AppSessionServices(Options options) : m_options(std::move(options)) {}

    // Also keeps the session's clock and timers for the queues.
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override;
    std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(std::shared_ptr<VeskApiService> api,
                                                               std::shared_ptr<PodcastFilesRepository> repository,
                                                               QDateTime sessionStart,
                                                               std::shared_ptr<DownloadTracker> tracker) override;
    std::shared_ptr<ContactAvatarAttachmentQueue> createAvatarQueue(
        std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository) override;
    std::shared_ptr<RecordingAttachmentSyncService> createReadinessService(
        sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue) override;
    std::shared_ptr<PodcastStorageCubit> createStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                       std::shared_ptr<PodcastAttachmentQueue> queue) override;

private:
    Options m_options;
    Clock *m_clock = nullptr;
    TimerFactory *m_timers = nullptr;
};

// The factory the sync session uses unless it is given another; the queues
// keep their files under `storageRoot` (empty: AppPaths::root()).
CORVANE_APP_EXPORT std::shared_ptr<SessionServicesFactory> createAppSessionServices(const QString &storageRoot = {});

} // namespace corvane
