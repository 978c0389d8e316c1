/*
 * Turns events of the sync session into partial updates and merges them into its state. The
 * builders each return a Changes value and touch no state themselves; copyWith then lays such a
 * value over a copy. In the other direction, snapshot() reduces a full state to plain facts
 * without the services.
 */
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
    // The queue is copied into both fields; moving it into the first would leave the second empty.
    return {.avatarQueue = std::move(avatarQueue),
            .veskQueue = podcastQueue,
            .recordingQueue = podcastQueue,
            .recordingAttachmentSyncService = std::move(readiness),
            .downloadTracker = std::move(tracker),
            .storage = std::move(storage)};
}

PowerSyncState::Changes PowerSyncState::blockedBy(LocalDataIssue issue)
{
    // The clear flag drops an error text left by an earlier failure, which would otherwise stay
    // beside the issue.
    return {.status = PowerSyncStatus::error, .isLoggedIn = false, .localDataIssue = issue, .clearErrorMessage = true};
}

PowerSyncState::Changes PowerSyncState::failedStart(std::exception_ptr failure)
{
    if (const auto issue = localDataIssueOf(failure))
        return blockedBy(*issue);
    // Rethrowing is how the stored exception's type is found, so `failure` must hold one. Other
    // types fall through to the general message, and nothing escapes.
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseNewerThanApp &) {
        return {.status = PowerSyncStatus::error,
                .isLoggedIn = false,
                .errorMessage = QString::fromLatin1(kDatabaseTooNewMessage),
                .databaseTooNew = true};
    } catch (...) {
    }
    // Sign-in is left out here, so isLoggedIn keeps its value, unlike in the two cases above.
    return {.status = PowerSyncStatus::error, .errorMessage = QStringLiteral("Failed to initialise database")};
}

PowerSyncState PowerSyncState::copyWith(const Changes &changes) const
{
    PowerSyncState next = *this;
    CORVANE_STATE_APPLY(CORVANE_POWER_SYNC_STATE_FIELDS)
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
