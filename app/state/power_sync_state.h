#pragma once

#include "app/app_export.h"
#include "app/state/cubit.h"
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
struct CORVANE_APP_EXPORT PowerSyncState {
    PowerSyncStatus status = PowerSyncStatus::initial;
    std::shared_ptr<sync::SyncDatabase> db;
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue;
    std::shared_ptr<PodcastAttachmentQueue> veskQueue;
    // The same queue as veskQueue.
    std::shared_ptr<PodcastAttachmentQueue> recordingQueue;
    std::shared_ptr<RecordingAttachmentSyncService> recordingAttachmentSyncService;
    std::shared_ptr<DownloadTracker> downloadTracker;
    std::shared_ptr<PodcastStorageCubit> storage;
    bool isLoggedIn = false;
    std::optional<QString> errorMessage;
    std::optional<LocalDataIssue> localDataIssue;
    bool hasInitialSync = false;
    // Set once, when the database turns out to be newer than this build.
    bool databaseTooNew = false;

    // Every argument left out keeps its value; the optional texts are
    // emptied only through the clear flags, which win over a given value.
    struct Changes {
        std::optional<PowerSyncStatus> status = std::nullopt;
        std::optional<std::shared_ptr<sync::SyncDatabase>> db = std::nullopt;
        std::optional<std::shared_ptr<ContactAvatarAttachmentQueue>> avatarQueue = std::nullopt;
        std::optional<std::shared_ptr<PodcastAttachmentQueue>> veskQueue = std::nullopt;
        std::optional<std::shared_ptr<PodcastAttachmentQueue>> recordingQueue = std::nullopt;
        std::optional<std::shared_ptr<RecordingAttachmentSyncService>> recordingAttachmentSyncService = std::nullopt;
        std::optional<std::shared_ptr<DownloadTracker>> downloadTracker = std::nullopt;
        std::optional<std::shared_ptr<PodcastStorageCubit>> storage = std::nullopt;
        std::optional<bool> isLoggedIn = std::nullopt;
        std::optional<QString> errorMessage = std::nullopt;
        std::optional<LocalDataIssue> localDataIssue = std::nullopt;
        std::optional<bool> hasInitialSync = std::nullopt;
        std::optional<bool> databaseTooNew = std::nullopt;
        bool clearErrorMessage = false;
        bool clearLocalDataIssue = false;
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
