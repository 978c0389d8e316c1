#pragma once

// The sync session: owner of the local database and of the sync with the
// cloud for the signed-in user.
//
// A façade: it opens the database, runs the migrations and then sequences
// its collaborators (the stored sign-in, the local data's ownership, the
// account's file services, provisioning, the reconnect schedule), keeping the
// order of the steps and the checks after every wait. Everything it knows is
// in one PowerSyncState.

#include "app/app_export.h"
#include "app/services/sync/account_file_services.h"
#include "app/services/sync/account_provisioner.h"
#include "app/services/sync/first_sync_watch.h"
#include "app/services/sync/local_data_ownership.h"
#include "app/services/sync/reconnect_schedule.h"
#include "app/services/sync/session_preferences.h"
#include "app/services/sync/stored_sign_in.h"
#include "app/services/sync/sync_connection.h"
#include "app/state/power_sync_state.h"
#include "app/state/sync_session.h"
#include "corvane/single_flight.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::auth {
class VeskAuthClient;
}
namespace corvane::sync {
class SyncTransport;
}

namespace corvane {

class ApiReporting;
class Clock;
class ConnectivityService;
class PreferencesStore;
class TimerFactory;

class CORVANE_APP_EXPORT PowerSyncCubit final : public SyncSessionHolder {
    Q_OBJECT
public:
    static constexpr const char *loggerName = "PowerSyncCubit";
    static constexpr const char *kDatabaseTooNewMessage = PowerSyncState::kDatabaseTooNewMessage;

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
        // Awaited after the session reports "initializing" and before the
        // database is opened; the application lets the window draw its first
        // frame first. Unset: the database opens at once.
        std::function<QCoro::Task<void>()> beforeOpen;
        // Awaited after the session reports ready: until it ends the file
        // queues hold back their watches and transfers, so that the screen the
        // ready session shows runs its first queries first (the application
        // waits for that screen's first frame). Unset: they start at once.
        std::function<QCoro::Task<void>()> afterReady;
    };

    explicit PowerSyncCubit(Dependencies dependencies, QObject *parent = nullptr);
    ~PowerSyncCubit() override;

    const PowerSyncState &state() const { return m_stateHolder.state(); }
    bool isClosed() const { return m_stateHolder.isClosed(); }
    // The snapshot side, for views that listen to the whole state.
    PowerSyncStateCubit &stateHolder() { return m_stateHolder; }

    // SyncSessionHolder
    SyncSessionSnapshot snapshot() const override { return state().snapshot(); }
    // Starts initialize() without waiting for it.
    void init() override;
    std::optional<QString> getUserId() const override;
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_db; }
    std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const override { return state().recordingQueue; }
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override { return state().avatarQueue; }
    QCoro::Task<QString> accessToken() override { return m_signIn.accessToken(); }
    std::shared_ptr<auth::VeskAuthClient> authClient() const override { return m_deps.auth; }
    // The podcast queue's wipe check, and no saved editor files waiting.
    QCoro::Task<void> ensureSafeToWipe() override { return m_ownership.ensureSafeToWipe(state().veskQueue); }
    std::shared_ptr<RecordingAttachmentSyncService> readinessService() const override
    {
        return state().recordingAttachmentSyncService;
    }
    std::shared_ptr<PodcastStorageCubit> storage() const override { return state().storage; }
    std::shared_ptr<DownloadTracker> downloadTracker() const override { return state().downloadTracker; }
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
    QCoro::Task<void> refreshSyncStream(QString reason) override;
    // The upload service client of this session.
    std::shared_ptr<VeskApiService> apiService() const override { return m_apiService; }
    // Gives up the queued podcast uploads whose files are gone and starts
    // the session again (the sign-in page's answer to a missing upload).
    QCoro::Task<void> discardMissingUploads();
    // The sign-out wipe. Stops everything that could queue work, checks
    // that nothing would be lost, then wipes in order; when the check
    // refuses (LocalCopyRemovalBlocked) the session carries on unchanged.
    QCoro::Task<void> disconnectAndClearDatabase() override;

    // The reconnect delay for an attempt counter value: 5, 10, 20, 40, then 60 s.
    static std::chrono::seconds reconnectDelay(int attempt) { return ReconnectSchedule::delay(attempt); }

private:
    static Dependencies withDefaults(Dependencies dependencies);
    void emitState(const PowerSyncState::Changes &changes);
    AccountFileServices::Set fileServices() const;

    QCoro::Task<void> runConnect();
    QCoro::Task<void> startSession();
    // Lets the file queues' held-back work go once `afterReady` has ended.
    void releaseBackgroundWorkAfterReady();
    QCoro::Task<void> createAttachmentQueues();
    QCoro::Task<void> restartAttachmentQueueWatchers();
    void scheduleReconnect();
    void watchInitialSync() { m_firstSync.start(m_db.get(), this, [this] { markInitialSync(); }); }
    void markInitialSync();
    QCoro::Task<bool> clearLocalDataIfAccountChanged();
    bool emitLocalDataIssue(std::exception_ptr error);
    // The end of a start that failed: the local-data issue, the newer
    // database, or "Failed to initialise database" (logged with `logText`).
    void failStart(std::exception_ptr failure, const QString &logText);
    QCoro::Task<void> resumeAfterRefusedSignOut();

    Dependencies m_deps;
    SessionPreferences m_prefs;
    Clock &m_clock;
    TimerFactory &m_timers;
    ApiReporting &m_reporting;
    std::shared_ptr<SessionServicesFactory> m_services;

    // Holds the snapshot; its change is forwarded as changed().
    PowerSyncStateCubit m_stateHolder;
    bool m_initStarted = false;

    std::shared_ptr<VeskApiService> m_apiService;
    std::shared_ptr<DownloadTracker> m_downloadTracker;
    std::shared_ptr<sync::SyncDatabase> m_db;
    StoredSignIn m_signIn;
    LocalDataOwnership m_ownership;
    AccountFileServices m_files;
    SyncConnection m_connection;
    ReconnectSchedule m_reconnect;
    FirstSyncWatch m_firstSync;
    SingleFlight m_connect;
};

// The session as the application runs it: the application's sign-in
// client, preferences, environment and connectivity. `whileOpening` runs
// once the window's first frame is drawn, as the database starts to open.
std::unique_ptr<PowerSyncCubit> createAppPowerSyncCubit(std::function<void()> whileOpening = {});

} // namespace corvane
