#pragma once

#include "app/app_export.h"
#include "app/services/sync/session_preferences.h"
#include "app/state/sync_session.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

class PodcastAttachmentQueue;
class PodcastFilesRepository;
class RecordingAttachmentSyncService;
class SessionServicesFactory;

// The local data belongs to another account that still has work a wipe
// would lose.
class PreviousAccountDataBlocked : public std::runtime_error {
public:
    PreviousAccountDataBlocked() : std::runtime_error("Local data of the previous account is not yet safe") {}
};

// The local-data issue a failure stands for: another account's unsafe data,
// or a queued upload without its file; none for any other failure.
CORVANE_APP_EXPORT std::optional<LocalDataIssue> localDataIssueOf(std::exception_ptr failure);

// Keeps the local data to one account: finds out whose it is, and carries
// out the steps of a wipe, each of which logs its own failure.
class CORVANE_APP_EXPORT LocalDataOwnership {
public:
    enum class Probe { foreign, clean, unknown };
    enum class Decision { keep, clear, undetermined };

    // `mediaRoot` empty: the application-support folder.
    LocalDataOwnership(SessionPreferences preferences, std::shared_ptr<SessionServicesFactory> services,
                       QString mediaRoot);

    // Whether rows of another owner are in the database (for an install
    // without an owner marker); unknown when a table could not be read.
    static QCoro::Task<Probe> probe(QString userId, std::shared_ptr<sync::SyncDatabase> db);
    // Keep or clear by the owner marker, or by the probe without one.
    QCoro::Task<Decision> decide(QString userId, std::shared_ptr<sync::SyncDatabase> db);
    // Whether the recorded owner's data may go: nothing of it waits to be
    // uploaded, and no saved editor file waits for the queue.
    QCoro::Task<bool> previousAccountIsSafe(std::shared_ptr<sync::SyncDatabase> db);

    // Throws LocalCopyRemovalBlocked unless the account's data may be wiped
    // now: the podcast queue's own check (when there is a queue), and no
    // saved editor file waiting for the queue.
    QCoro::Task<void> ensureSafeToWipe(std::shared_ptr<PodcastAttachmentQueue> queue);

    // The account switch: when the data is another account's and nothing of
    // it would be lost, calls `stopFileWork`, drops the editor handles, wipes
    // the media, the per-user preferences and the database, and records the
    // new owner. True when it wiped. Throws PreviousAccountDataBlocked when
    // the data is not safe to lose; stops once `live` turns false.
    QCoro::Task<bool> switchAccount(QString userId, std::shared_ptr<sync::SyncDatabase> db,
                                    std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                    std::function<void()> stopFileWork, std::function<bool()> live);
    // The sign-out, once the session's own work has stopped: drops the editor
    // handles (which hands their saved files to the queue), then throws
    // LocalCopyRemovalBlocked, changing nothing, unless the data is safe to
    // wipe, and wipes it. Stops once `live` turns false.
    QCoro::Task<void> signOut(std::shared_ptr<sync::SyncDatabase> db, std::shared_ptr<PodcastAttachmentQueue> queue,
                              std::shared_ptr<RecordingAttachmentSyncService> readiness, std::function<bool()> live);
    // The sign-out's wipe, once it is known to be safe: the account's
    // preferences, the crash-report user, the media and the database (when
    // there is one). False when `live` turned false before the end.
    QCoro::Task<bool> wipeAccount(std::shared_ptr<sync::SyncDatabase> db,
                                  std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                  std::function<bool()> live);

    // The wipe's steps; each logs its own failure with `warning`.
    static QCoro::Task<void> dropEditorHandles(QString warning);
    QCoro::Task<void> wipeMedia(std::shared_ptr<RecordingAttachmentSyncService> readiness, QString warning);
    // False when the database could not be cleared.
    static QCoro::Task<bool> clearDatabase(std::shared_ptr<sync::SyncDatabase> db, QString warning);

    // Gives up the queued uploads whose local file is gone.
    QCoro::Task<void> discardUploadsWithoutFiles(std::shared_ptr<PodcastFilesRepository> repository);

    QString mediaRoot() const;

private:
    SessionPreferences m_prefs;
    std::shared_ptr<SessionServicesFactory> m_services;
    QString m_mediaRoot;
};

} // namespace corvane
