#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

class ContactAvatarAttachmentQueue;
class DownloadTracker;
class PodcastAttachmentQueue;
class PodcastStorageCubit;
class RecordingAttachmentSyncService;
class SessionServicesFactory;
class VeskApiService;

// Makes, restarts and closes the signed-in account's file services: the two
// file queues, the readiness service and the storage page holder.
class CORVANE_APP_EXPORT AccountFileServices {
public:
    struct Set {
        std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue;
        std::shared_ptr<PodcastAttachmentQueue> podcastQueue;
        std::shared_ptr<RecordingAttachmentSyncService> readiness;
        std::shared_ptr<PodcastStorageCubit> storage;
    };

    AccountFileServices(std::shared_ptr<SessionServicesFactory> factory, std::shared_ptr<VeskApiService> api,
                        QDateTime sessionStart, std::shared_ptr<DownloadTracker> tracker);

    // Closes `previous` (storage, podcast queue, avatar queue), then makes
    // the user's set and starts its queues. None when `live` turned false
    // during a wait; throws (with the new queues closed again) when a queue
    // fails to start.
    QCoro::Task<std::optional<Set>> create(QString userId, std::shared_ptr<sync::SyncDatabase> db, Set previous,
                                           std::function<bool()> live);
    // Starts the watchers of `current` again when it is the user's; false
    // when it is not (a new set is wanted).
    static QCoro::Task<bool> restart(Set current, QString userId);
    // Closes the set in order; every member may be missing.
    static QCoro::Task<void> close(Set set);
    // Stops the queues' watchers (and, when asked, their downloads) before
    // a wipe or a close.
    static void stop(const Set &set, bool cancelDownloads);
    // The session's end: closes the set, then disconnects the database, in
    // the background; the work holds what it closes.
    static void closeAll(Set set, std::shared_ptr<sync::SyncDatabase> db);
    // Removes working copies no recording needs any more, in the background.
    void reapWorkingCopies(std::shared_ptr<sync::SyncDatabase> db);

    // The readiness service made last, even when its set did not start.
    std::shared_ptr<RecordingAttachmentSyncService> readiness() const { return m_readiness; }

private:
    std::shared_ptr<SessionServicesFactory> m_factory;
    std::shared_ptr<VeskApiService> m_api;
    QDateTime m_sessionStart;
    std::shared_ptr<DownloadTracker> m_tracker;
    std::shared_ptr<RecordingAttachmentSyncService> m_readiness;
};

} // namespace corvane
