/*
 * Builds the services of a session and passes on the clock, timers and storage folder this factory
 * was given. The results build on one another: the queues take the repository, and the readiness
 * service and storage holder take the podcast queue. Nothing made is kept here, so their lifetime
 * is up to the caller. The clock and timers are held by reference and handed on as pointers or
 * references, so both must outlive the factory and the services that use them.
 */
#include "app/services/sync/app_session_services.h"

#include "app/services/storage/readiness_services.h"
#include "app/services/storage/working_copy_reaper.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "platform/sync/sync_database.h"

namespace corvane {

AppSessionServices::AppSessionServices(Clock &clock, TimerFactory &timers, Options options)
    : m_clock(clock), m_timers(timers), m_options(std::move(options))
{
}

// Uses the clock and timers of the call, not the factory's own members, as createDownloadTracker()
// does.
std::shared_ptr<VeskApiService> AppSessionServices::createApiService(std::shared_ptr<auth::VeskAuthClient> auth,
                                                                     Clock &clock, TimerFactory &timers)
{
    VeskApiService::Options options;
    options.clock = &clock;
    options.timers = &timers;
    return std::make_shared<VeskApiService>(std::move(auth), std::move(options));
}

std::shared_ptr<DownloadTracker> AppSessionServices::createDownloadTracker(Clock &clock, TimerFactory &timers)
{
    return std::make_shared<DownloadTracker>(clock, timers);
}

// The owner is given at construction, so a change of user takes a new repository and new queues;
// AccountFileServices::restart() compares that owner to decide.
std::shared_ptr<PodcastFilesRepository> AppSessionServices::createFilesRepository(sync::SyncDatabase &db,
                                                                                  const QString &ownerId)
{
    return std::make_shared<PodcastFilesRepository>(db, ownerId);
}

std::shared_ptr<PodcastAttachmentQueue> AppSessionServices::createPodcastQueue(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository, QDateTime sessionStart,
    std::shared_ptr<DownloadTracker> tracker)
{
    // A copy, so the gaps filled in below do not stay in m_options and each queue starts from the
    // options as configured.
    PodcastAttachmentQueueImpl::Options options = m_options.podcastQueue;
    // Values set for the podcast queue win over the factory's. With "/a" set there and "/b" on the
    // factory, this queue uses "/a" and the avatar queue "/b"; with the first empty, both use
    // "/b".
    if (options.storageRoot.isEmpty())
        options.storageRoot = m_options.storageRoot;
    if (!options.clock)
        options.clock = &m_clock;
    if (!options.timers)
        options.timers = &m_timers;
    return PodcastAttachmentQueueImpl::construct(std::move(api), std::move(repository), std::move(sessionStart),
                                                 std::move(tracker), std::move(options));
}

std::shared_ptr<ContactAvatarAttachmentQueue> AppSessionServices::createAvatarQueue(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository)
{
    // There are no separate avatar options, so this queue takes the factory's folder, clock and
    // timers as they are.
    ContactAvatarAttachmentQueueImpl::Options options;
    options.storageRoot = m_options.storageRoot;
    options.clock = &m_clock;
    options.timers = &m_timers;
    return ContactAvatarAttachmentQueueImpl::create(std::move(api), std::move(repository), std::move(options));
}

std::shared_ptr<RecordingAttachmentSyncService> AppSessionServices::createReadinessService(
    sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue)
{
    return createRecordingReadinessService(db, std::move(queue), m_clock, m_timers);
}

std::shared_ptr<PodcastStorageCubit> AppSessionServices::createStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                                       std::shared_ptr<PodcastAttachmentQueue> queue)
{
    return createPodcastStorage(std::move(repository), std::move(queue), m_timers);
}

// Asks a static function, so the answer does not depend on which factory instance is asked.
bool AppSessionServices::hasPendingSavedFilesForAccountSwitch()
{
    return EditorSavedFilesWriter::hasPendingForAccountSwitch();
}

void AppSessionServices::clearAllPendingSavedFiles() { EditorSavedFilesWriter::clearAllPending(); }

QCoro::Task<void> AppSessionServices::reapWorkingCopies(sync::SyncDatabase &db)
{
    // `db` is only a reference, so the caller must keep the database until the task ends;
    // AccountFileServices does so with a shared pointer in its detached work. If a pass is already
    // running, this ends at once.
    co_await WorkingCopyReaper::run(db);
}

std::shared_ptr<SessionServicesFactory> createAppSessionServices(const QString &storageRoot, Clock &clock,
                                                                 TimerFactory &timers)
{
    // The podcast queue's options stay at their defaults, so createPodcastQueue() fills whatever
    // they leave unset with this folder, clock and timers.
    AppSessionServices::Options options;
    options.storageRoot = storageRoot;
    return std::make_shared<AppSessionServices>(clock, timers, std::move(options));
}

} // namespace corvane
