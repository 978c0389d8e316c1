#include "app/state/power_sync_state.h"

#include "app/migrations/migration_runner.h"
#include "app/services/sync/local_data_ownership.h"
#include "app/state/state_changes.h"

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
    applyChange(next.status, c.status);
    applyChange(next.db, c.db);
    applyChange(next.avatarQueue, c.avatarQueue);
    applyChange(next.veskQueue, c.veskQueue);
    applyChange(next.recordingQueue, c.recordingQueue);
    applyChange(next.recordingAttachmentSyncService, c.recordingAttachmentSyncService);
    applyChange(next.downloadTracker, c.downloadTracker);
    applyChange(next.storage, c.storage);
    applyChange(next.isLoggedIn, c.isLoggedIn);
    applyChange(next.errorMessage, c.errorMessage);
    applyChange(next.localDataIssue, c.localDataIssue);
    applyChange(next.hasInitialSync, c.hasInitialSync);
    applyChange(next.databaseTooNew, c.databaseTooNew);
    // The clear flags win over a given value.
    if (c.clearErrorMessage)
        next.errorMessage.reset();
    if (c.clearLocalDataIssue)
        next.localDataIssue.reset();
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
