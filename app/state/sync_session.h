#pragma once

// What the root view and the state-holder tree read of the sync session.
//
// The sync-session state holder owns the local database and the sync with the
// cloud. The root router, the signed-in wrapper and the database-backed
// factories of the state-holder tree only need the few fields below, so they
// depend on this interface; the full holder implements it.

#include "app/app_export.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace corvane::auth {
class VeskAuthClient;
}
namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

class ContactAvatarAttachmentQueue;
class DownloadTracker;
class PodcastAttachmentQueue;
class PodcastStorageCubit;
class RecordingAttachmentSyncService;
class VeskApiService;

enum class PowerSyncStatus { initial, initializing, ready, connecting, connected, offline, disconnected, error };

// Why the local data blocks sign-in.
enum class LocalDataIssue { previousAccount, missingUpload };

CORVANE_APP_EXPORT QString powerSyncStatusName(PowerSyncStatus status);

// The part of the sync state that decides which start-up screen shows.
struct SyncSessionSnapshot {
    PowerSyncStatus status = PowerSyncStatus::initial;
    bool isLoggedIn = false;
    bool hasInitialSync = false;
    std::optional<LocalDataIssue> localDataIssue;
    std::optional<QString> errorMessage;
    // The session has an open database (the database-backed state holders
    // can be created).
    bool hasDatabase = false;
    // The local database was written by a newer build; nothing can start
    // until the application is updated (errorMessage says so).
    bool databaseTooNew = false;

    // Connected or offline, and the first sync has finished.
    bool isReady() const
    {
        return (status == PowerSyncStatus::connected || status == PowerSyncStatus::offline) && hasInitialSync;
    }
    bool operator==(const SyncSessionSnapshot &) const = default;
};

// The sync-session state holder as the shell sees it.
class CORVANE_APP_EXPORT SyncSessionHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SyncSessionHolder() override;

    virtual SyncSessionSnapshot snapshot() const = 0;
    // Starts the session; called once, right after construction.
    virtual void init() = 0;
    // The signed-in user's id, none while signed out.
    virtual std::optional<QString> getUserId() const = 0;
    // The open local database; none before it has been opened.
    virtual std::shared_ptr<sync::SyncDatabase> database() const { return nullptr; }
    // The current account's file services, read at call time (an account
    // switch replaces them); none before file sync has started.
    virtual std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const { return nullptr; }
    virtual std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const { return nullptr; }
    virtual std::shared_ptr<RecordingAttachmentSyncService> readinessService() const { return nullptr; }
    virtual std::shared_ptr<PodcastStorageCubit> storage() const { return nullptr; }
    virtual std::shared_ptr<DownloadTracker> downloadTracker() const { return nullptr; }
    // The signed-in user's current access token (renewed when due); throws
    // when there are no credentials.
    virtual QCoro::Task<QString> accessToken();
    // The sign-in client the session works with; none when it has none.
    virtual std::shared_ptr<auth::VeskAuthClient> authClient() const { return nullptr; }
    // The upload service client of the session; none when it has none.
    virtual std::shared_ptr<VeskApiService> apiService() const { return nullptr; }
    // Asks for the sync stream to be reopened; completes at once without one.
    virtual QCoro::Task<void> refreshSyncStream(QString reason);
    // Throws LocalCopyRemovalBlocked unless the signed-in account's local
    // data may be wiped now; completes at once without file services.
    virtual QCoro::Task<void> ensureSafeToWipe();
    // The sign-out wipe; throws LocalCopyRemovalBlocked, changing nothing,
    // when the local data is not yet safe to wipe.
    virtual QCoro::Task<void> disconnectAndClearDatabase();
    virtual void close() = 0;

signals:
    // A new, different snapshot is current.
    void changed();
};

// The session of a state-holder tree given no other (the application gives
// its own): reports "initializing" at once, then settles on "signed out"
// (status ready, no database) on the next turn of the event loop.
class SignedOutSyncSession final : public SyncSessionHolder {
    Q_OBJECT
public:
    explicit SignedOutSyncSession(QObject *parent = nullptr);

    SyncSessionSnapshot snapshot() const override { return m_snapshot; }
    void init() override;
    std::optional<QString> getUserId() const override { return std::nullopt; }
    void close() override { m_closed = true; }

private:
    void emitSnapshot(const SyncSessionSnapshot &next);

    SyncSessionSnapshot m_snapshot;
    bool m_closed = false;
};

} // namespace corvane
