#include "app/state/power_sync_state.h"

#include "app/migrations/migration_runner.h"
#include "app/services/sync/local_data_ownership.h"

namespace corvane {

PowerSyncState::Changes PowerSyncState::withFileServices(std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue,
                                                         std::shared_ptr<PodcastAttachmentQueue> podcastQueue,
                                                         std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                                         std::shared_ptr<DownloadTracker> tracker,
                                                         std::shared_ptr<PodcastStorageCubit> storage)
{
    return {.avatarQueue = std::move(avatarQueue),
            .veskQueue = podcastQueue,
            .recordingQueue = podcastQueue,
            .recordingAttachmentSyncService = std::move(readiness),
            .downloadTracker = std::move(tracker),
            .storage = std::move(storage)};
}

PowerSyncState::Changes PowerSyncState::blockedBy(LocalDataIssue issue)
{
    return {.status = PowerSyncStatus::error, .isLoggedIn = false, .localDataIssue = issue, .clearErrorMessage = true};
}

PowerSyncState::Changes PowerSyncState::failedStart(std::exception_ptr failure)
{
    if (const auto issue = localDataIssueOf(failure))
        return blockedBy(*issue);
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseNewerThanApp &) {
        return {.status = PowerSyncStatus::error,
                .isLoggedIn = false,
                .errorMessage = QString::fromLatin1(kDatabaseTooNewMessage),
                .databaseTooNew = true};
    } catch (...) {
    }
    return {.status = PowerSyncStatus::error, .errorMessage = QStringLiteral("Failed to initialise database")};
}

PowerSyncState PowerSyncState::copyWith(const Changes &c) const
{
    PowerSyncState next = *this;
    if (c.status)
        next.status = *c.status;
    if (c.db)
        next.db = *c.db;
    if (c.avatarQueue)
        next.avatarQueue = *c.avatarQueue;
    if (c.veskQueue)
        next.veskQueue = *c.veskQueue;
    if (c.recordingQueue)
        next.recordingQueue = *c.recordingQueue;
    if (c.recordingAttachmentSyncService)
        next.recordingAttachmentSyncService = *c.recordingAttachmentSyncService;
    if (c.downloadTracker)
        next.downloadTracker = *c.downloadTracker;
    if (c.storage)
        next.storage = *c.storage;
    if (c.isLoggedIn)
        next.isLoggedIn = *c.isLoggedIn;
    if (c.clearErrorMessage)
        next.errorMessage.reset();
    else if (c.errorMessage)
        next.errorMessage = c.errorMessage;
    if (c.clearLocalDataIssue)
        next.localDataIssue.reset();
    else if (c.localDataIssue)
        next.localDataIssue = c.localDataIssue;
    if (c.hasInitialSync)
        next.hasInitialSync = *c.hasInitialSync;
    if (c.databaseTooNew)
        next.databaseTooNew = *c.databaseTooNew;
    return next;
}

SyncSessionSnapshot PowerSyncState::snapshot() const
{
    SyncSessionSnapshot s;
    s.status = status;
    s.isLoggedIn = isLoggedIn;
    s.hasInitialSync = hasInitialSync;
    s.localDataIssue = localDataIssue;
    s.errorMessage = errorMessage;
    s.hasDatabase = db != nullptr;
    s.databaseTooNew = databaseTooNew;
    return s;
}

} // namespace corvane
