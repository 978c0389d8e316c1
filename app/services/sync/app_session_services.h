#pragma once

// The session services of the running application: the upload client, the
// download tracker, the real podcast and avatar queues over the account's
// files repository, the readiness service and the storage page holder over
// the podcast queue, all on the clock and timers given at construction.

#include "app/attachments/contact_avatar_attachment_queue.h"
#include "app/attachments/podcast_attachment_queue.h"
#include "app/services/sync/session_services.h"

namespace corvane {

class CORVANE_APP_EXPORT AppSessionServices : public SessionServicesFactory {
public:
    struct Options {
        // The application-support folder; empty means AppPaths::root().
        QString storageRoot;
        // Handed to every podcast queue (tests make the local store fail).
        PodcastAttachmentQueueImpl::Options podcastQueue;
    };

    AppSessionServices(Clock &clock, TimerFactory &timers, Options options = {});

    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override;
    std::shared_ptr<DownloadTracker> createDownloadTracker(Clock &clock, TimerFactory &timers) override;
    std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db,
                                                                  const QString &ownerId) override;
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
    // The editor's saved-files writer answers.
    bool hasPendingSavedFilesForAccountSwitch() override;
    void clearAllPendingSavedFiles() override;
    QCoro::Task<void> reapWorkingCopies(sync::SyncDatabase &db) override;

private:
    Clock &m_clock;
    TimerFactory &m_timers;
    Options m_options;
};

// The factory the sync session uses unless it is given another; the queues
// keep their files under `storageRoot` (empty: AppPaths::root()).
CORVANE_APP_EXPORT std::shared_ptr<SessionServicesFactory> createAppSessionServices(const QString &storageRoot,
                                                                                    Clock &clock,
                                                                                    TimerFactory &timers);

} // namespace corvane
