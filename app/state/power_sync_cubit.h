#pragma once

// The sync session: owner of the local database and of the sync with the
// cloud for the signed-in user.
//
// It opens the database, runs the migrations, makes sure the local data
// belongs to the signed-in account, creates the account's file services,
// provisions the account once per user, opens the sync stream through the
// upload connector and keeps it open (reconnect schedule, throttled stream
// restarts). Everything it knows is in one PowerSyncState.

#include "app/app_export.h"
#include "app/state/power_sync_state.h"
#include "app/state/sync_session.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane::auth {
class VeskAuthClient;
}
namespace corvane::sync {
class SyncTransport;
}

namespace corvane {

class ApiClient;
class ApiReporting;
class Clock;
class ConnectivityService;
class PreferencesStore;
class SyncStreamRefresher;
class Timer;
class TimerFactory;

// The local data belongs to another account that still has work a wipe
// would lose.
class CORVANE_APP_EXPORT PreviousAccountDataBlocked : public std::runtime_error {
public:
    PreviousAccountDataBlocked() : std::runtime_error("Local data of the previous account is not yet safe") {}
};

class CORVANE_APP_EXPORT PowerSyncCubit final : public SyncSessionHolder {
    Q_OBJECT
public:
    static constexpr const char *loggerName = "PowerSyncCubit";
    static constexpr const char *kDatabaseTooNewMessage =
        "Your library was saved by a newer version of Corvane Studio. Update Corvane Studio to open it.";

    // What the session works with; every unset one gets the application's own.
    struct Dependencies {
        std::shared_ptr<auth::VeskAuthClient> auth; // required
        PreferencesStore *preferences = nullptr;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        ConnectivityService *connectivity = nullptr;
        // Where the database file goes; default the application-support folder.
        QString databasePath;
        // Folder whose media trees a wipe discards; default the application-support folder.
        QString mediaRoot;
        QUrl apiBaseUrl;
        QUrl syncUrl;
        std::optional<QString> authConfigFingerprint;
        std::shared_ptr<sync::SyncTransport> transport;
        // Named-logger lines, console errors and crash-report messages.
        ApiReporting *reporting = nullptr;
        std::shared_ptr<SessionServicesFactory> services;
    };

    explicit PowerSyncCubit(Dependencies dependencies, QObject *parent = nullptr);
    ~PowerSyncCubit() override;

    const PowerSyncState &state() const { return m_state; }
    bool isClosed() const { return m_closed; }

    // SyncSessionHolder
    SyncSessionSnapshot snapshot() const override { return m_state.snapshot(); }
    // Starts initialize() without waiting for it.
    void init() override;
    std::optional<QString> getUserId() const override;
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_db; }
    std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const override { return m_state.recordingQueue; }
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override { return m_state.avatarQueue; }
    QCoro::Task<QString> accessToken() override;
    std::shared_ptr<auth::VeskAuthClient> authClient() const override { return m_deps.auth; }
    // The podcast queue's wipe check, and no saved editor files waiting.
    QCoro::Task<void> ensureSafeToWipe() override { return checkSafeToSignOut(); }
    std::shared_ptr<RecordingAttachmentSyncService> readinessService() const override
    {
        return m_state.recordingAttachmentSyncService;
    }
    std::shared_ptr<PodcastStorageCubit> storage() const override { return m_state.storage; }
    std::shared_ptr<DownloadTracker> downloadTracker() const override { return m_state.downloadTracker; }
    void close() override;

    // Start-up: opens and migrates the database, checks who owns it and
    // starts the session. Only a failure to create the database object escapes.
    QCoro::Task<void> initialize();
    // Throws "Database not initialized" before initialize() has created it.
    sync::SyncDatabase &db() const;
    // Opens the signed-in user's sync session. Never throws. A call while
    // one is running joins it.
    QCoro::Task<void> connect();
    // Asks for the sync stream to be reopened (at most once per 30 s).
    QCoro::Task<void> refreshSyncStream(QString reason);
    // The upload service client of this session.
    std::shared_ptr<VeskApiService> apiService() const { return m_apiService; }
    // Gives up the queued podcast uploads whose files are gone and starts
    // the session again (the sign-in page's answer to a missing upload).
    QCoro::Task<void> discardMissingUploads();
    // The sign-out wipe. Stops everything that could queue work, checks
    // that nothing would be lost, then wipes in order; when the check
    // refuses (LocalCopyRemovalBlocked) the session carries on unchanged.
    QCoro::Task<void> disconnectAndClearDatabase() override;

    // The reconnect delay for an attempt counter value: 5, 10, 20, 40, then 60 s.
    static std::chrono::seconds reconnectDelay(int attempt);

signals:
    void connectFinished();

private:
    void emitState(const PowerSyncState::Changes &changes);
    bool gone() const { return m_closed; }

    QCoro::Task<void> runConnect();
    QCoro::Task<void> startSession();
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<void> createAttachmentQueues();
    QCoro::Task<void> restartAttachmentQueueWatchers();
    QCoro::Task<ProvisioningOutcome> provisionAccountIfNeeded();
    QCoro::Task<void> openSyncStream();
    void scheduleReconnect();
    void cancelReconnectTimer();
    void watchInitialSync();
    void markInitialSync();
    SyncStreamRefresher &refresher();

    // Local data ownership.
    enum class Probe { foreign, clean, unknown };
    QCoro::Task<bool> clearLocalDataIfAccountChanged();
    QCoro::Task<Probe> probeLocalDataOwnership(QString userId);
    QCoro::Task<void> deleteLocalMediaDirectories(QString warning);
    void clearPerUserPreferences();
    bool emitLocalDataIssue(std::exception_ptr error);
    // The end of a start that failed: the local-data issue, the newer
    // database, or "Failed to initialise database" (logged with `logText`).
    void failStart(std::exception_ptr failure, const QString &logText);
    QCoro::Task<void> checkSafeToSignOut();
    QCoro::Task<void> resumeAfterRefusedSignOut();

    // Preference access that never throws.
    std::optional<QString> prefString(const QString &key) const;
    std::optional<bool> prefBool(const QString &key) const;
    void prefSetString(const QString &key, const QString &value);
    void prefSetBool(const QString &key, bool value);
    void prefRemove(const QString &key);

    Dependencies m_deps;
    PreferencesStore &m_prefs;
    Clock &m_clock;
    TimerFactory &m_timers;
    ApiReporting &m_reporting;
    std::shared_ptr<SessionServicesFactory> m_services;
    QString m_fingerprint;

    PowerSyncState m_state;
    bool m_closed = false;
    bool m_initStarted = false;

    std::shared_ptr<VeskApiService> m_apiService;
    QDateTime m_sessionStart;
    std::shared_ptr<DownloadTracker> m_downloadTracker;
    std::shared_ptr<sync::SyncDatabase> m_db;
    std::shared_ptr<ApiClient> m_apiClient;
    std::unique_ptr<SyncStreamRefresher> m_refresher;
    std::unique_ptr<Timer> m_reconnectTimer;
    int m_reconnectAttempt = 0;
    QMetaObject::Connection m_statusSubscription;
    QMetaObject::Connection m_connectivitySubscription;
    std::shared_ptr<RecordingAttachmentSyncService> m_readiness;
    bool m_connectRunning = false;
};

// The session as the application runs it: the application's sign-in
// client, preferences, environment and connectivity.
CORVANE_APP_EXPORT std::unique_ptr<PowerSyncCubit> createAppPowerSyncCubit();

} // namespace corvane
