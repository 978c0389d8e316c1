#include "app/services/sync/app_session_services.h"

#include "app/services/storage/readiness_services.h"

namespace corvane {

std::shared_ptr<VeskApiService> AppSessionServices::createApiService(std::shared_ptr<auth::VeskAuthClient> auth,
                                                                     Clock &clock, TimerFactory &timers)
{
    m_clock = &clock;
    m_timers = &timers;
    return StandInSessionServices::createApiService(std::move(auth), clock, timers);
}

std::shared_ptr<PodcastAttachmentQueue> AppSessionServices::createPodcastQueue(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository, QDateTime sessionStart,
    std::shared_ptr<DownloadTracker> tracker)
{
    PodcastAttachmentQueueImpl::Options options = m_options.podcastQueue;
    if (options.storageRoot.isEmpty())
        options.storageRoot = m_options.storageRoot;
    if (!options.clock)
        options.clock = m_clock;
    if (!options.timers)
        options.timers = m_timers;
    return PodcastAttachmentQueueImpl::construct(std::move(api), std::move(repository), std::move(sessionStart),
                                                 std::move(tracker), std::move(options));
}

std::shared_ptr<ContactAvatarAttachmentQueue> AppSessionServices::createAvatarQueue(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository)
{
    ContactAvatarAttachmentQueueImpl::Options options;
    options.storageRoot = m_options.storageRoot;
    options.clock = m_clock;
    options.timers = m_timers;
    return ContactAvatarAttachmentQueueImpl::create(std::move(api), std::move(repository), std::move(options));
}

std::shared_ptr<RecordingAttachmentSyncService> AppSessionServices::createReadinessService(
    sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue)
{
    return createRecordingReadinessService(db, std::move(queue), m_clock ? *m_clock : Clock::system(),
                                           m_timers ? *m_timers : TimerFactory::system());
}

std::shared_ptr<PodcastStorageCubit> AppSessionServices::createStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                                       std::shared_ptr<PodcastAttachmentQueue> queue)
{
    return createPodcastStorage(std::move(repository), std::move(queue),
                                m_timers ? *m_timers : TimerFactory::system());
}

std::shared_ptr<SessionServicesFactory> createAppSessionServices(const QString &storageRoot)
{
    AppSessionServices::Options options;
    options.storageRoot = storageRoot;
    return std::make_shared<AppSessionServices>(std::move(options));
}

} // namespace corvane
