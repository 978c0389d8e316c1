#pragma once

#include "app/app_export.h"
#include "app/state/cubit.h"
#include "app/state/state_fields.h"
#include "app/services/sync/session_services.h"
#include "app/state/sync_session.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

// One immutable snapshot of the sync session. Objects compare by identity.
// recordingQueue is the same queue as veskQueue. databaseTooNew is set once,
// when the database turns out to be newer than this build. The optional texts
// are emptied only through the clear flags, which win over a given value.
#define CORVANE_POWER_SYNC_STATE_FIELDS(V, N, K, F, X, E)                                                        \
    V(PowerSyncStatus, status, PowerSyncStatus::initial)                                                         \
    V(std::shared_ptr<sync::SyncDatabase>, db, {})                                                               \
    V(std::shared_ptr<ContactAvatarAttachmentQueue>, avatarQueue, {})                                            \
    V(std::shared_ptr<PodcastAttachmentQueue>, veskQueue, {})                                                    \
    V(std::shared_ptr<PodcastAttachmentQueue>, recordingQueue, {})                                               \
    V(std::shared_ptr<RecordingAttachmentSyncService>, recordingAttachmentSyncService, {})                       \
    V(std::shared_ptr<DownloadTracker>, downloadTracker, {})                                                     \
    V(std::shared_ptr<PodcastStorageCubit>, storage, {})                                                         \
    V(bool, isLoggedIn, false)                                                                                   \
    N(QString, errorMessage, clearErrorMessage)                                                                  \
    N(LocalDataIssue, localDataIssue, clearLocalDataIssue)                                                       \
    V(bool, hasInitialSync, false)                                                                               \
    V(bool, databaseTooNew, false)

struct CORVANE_APP_EXPORT PowerSyncState {
    CORVANE_STATE_MEMBERS(CORVANE_POWER_SYNC_STATE_FIELDS)

    // Every argument left out keeps its value.
    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_POWER_SYNC_STATE_FIELDS)
    };
    PowerSyncState copyWith(const Changes &changes) const;

    static constexpr const char *kDatabaseTooNewMessage =
        "Your library was saved by a newer version of Corvane Studio. Update Corvane Studio to open it.";
    // The account's file services, all replaced at once; the podcast queue
    // goes under both of its names.
    static Changes withFileServices(std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue,
                                    std::shared_ptr<PodcastAttachmentQueue> podcastQueue,
                                    std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                    std::shared_ptr<DownloadTracker> tracker,
                                    std::shared_ptr<PodcastStorageCubit> storage);
    // Signed out with the local data blocking sign-in.
    static Changes blockedBy(LocalDataIssue issue);
    // Where a failed start ends: the local-data issue, the newer database
    // (no account can open it), or "Failed to initialise database".
    static Changes failedStart(std::exception_ptr failure);

    // What the root view and the state-holder tree read.
    SyncSessionSnapshot snapshot() const;

    bool operator==(const PowerSyncState &) const = default;
};

class PowerSyncCubit;

// The snapshot side of the sync-session holder; only the holder emits.
class CORVANE_APP_EXPORT PowerSyncStateCubit final : public Cubit<PowerSyncState> {
public:
    PowerSyncStateCubit() : Cubit(PowerSyncState{}) {}

private:
    friend class PowerSyncCubit;
};

} // namespace corvane
