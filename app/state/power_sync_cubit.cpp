/*
 * Carries the sync session through opening the database, checking the account, connecting,
 * retrying and signing out, and publishes each stage as state. Start-up opens and migrates the
 * database, clears another account's data, creates the file services and only then reports ready
 * and connects. The file services live in the state, so stopping or restarting them acts on the
 * set that views see. Each coroutine checks a live guard after an await before it touches members,
 * since the holder can be closed or destroyed meanwhile. A failure that is a local data issue
 * blocks the session; other connection failures lead to a retry while the credentials stay valid.
 */
#include "app/state/power_sync_cubit.h"

#include "app/app_config.h"
#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/services/api/api_reporting.h"
#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/storage/app_paths.h"
#include "app/services/sync/app_session_services.h"
#include "app/state/app_state_tree.h"
#include "app/utils/after_paint.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/clock.h"
#include "corvane/async.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"
#include "platform/sync/sync_database.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

PowerSyncCubit::Dependencies PowerSyncCubit::withDefaults(Dependencies d)
{
    // Checked while the first dependencies are being stored, so a missing client fails the
    // construction before the services that need it are built.
    if (!d.auth)
        throw std::invalid_argument("PowerSyncCubit needs a sign-in client");
    if (d.apiBaseUrl.isEmpty())
        d.apiBaseUrl = QUrl(AppConfig::apiBaseUrl());
    if (d.syncUrl.isEmpty())
        d.syncUrl = QUrl(AppConfig::powersyncUrl());
    return d;
}

// Members are built in the order the class declares them, not in the order of this list. The
// dependencies, preferences, clock, timers and services must stay declared ahead of the members
// whose initialisers use them.
PowerSyncCubit::PowerSyncCubit(Dependencies dependencies, QObject *parent)
    : SyncSessionHolder(parent),
      m_deps(withDefaults(std::move(dependencies))),
      m_prefs(m_deps.preferences ? *m_deps.preferences : defaultPreferencesStore()),
      m_clock(m_deps.clock ? *m_deps.clock : Clock::system()),
      m_timers(m_deps.timers ? *m_deps.timers : TimerFactory::system()),
      m_reporting(m_deps.reporting ? *m_deps.reporting : ApiReporting::console()),
      m_services(m_deps.services ? m_deps.services : createAppSessionServices(m_deps.mediaRoot, m_clock, m_timers)),
      m_apiService(m_services->createApiService(m_deps.auth, m_clock, m_timers)),
      m_downloadTracker(m_services->createDownloadTracker(m_clock, m_timers)),
      m_signIn(m_prefs, m_deps.auth, m_deps.authConfigFingerprint.value_or(AppConfig::authConfigFingerprint())),
      m_ownership(m_prefs, m_services, m_deps.mediaRoot),
      m_files(m_services, m_apiService, m_clock.now().toUTC(), m_downloadTracker),
      m_connection(SyncStreamOpener(m_deps.syncUrl, m_deps.auth, m_prefs, m_timers, m_reporting, this),
                   AccountProvisioner(m_prefs, m_timers, m_reporting), m_deps.auth, m_deps.apiBaseUrl, m_reporting,
                   m_clock),
      m_reconnect(m_timers)
{
    // Listeners follow the session object; the inner holder's changes are passed on through its
    // signal.
    QObject::connect(&m_stateHolder, &CubitBase::changed, this, &SyncSessionHolder::changed);
}

// Closing twice does no harm: close() returns at once when the holder is already closed.
PowerSyncCubit::~PowerSyncCubit() { close(); }

void PowerSyncCubit::emitState(const PowerSyncState::Changes &changes)
{
    m_stateHolder.emitState(state().copyWith(changes)); // throws after close
}

// Read from the state at each call, so the set is the one last published. Its entries are empty
// before the services have been created.
AccountFileServices::Set PowerSyncCubit::fileServices() const
{
    return {state().avatarQueue, state().veskQueue, state().recordingAttachmentSyncService, state().storage};
}

std::optional<QString> PowerSyncCubit::getUserId() const { return m_prefs.userId(); }

sync::SyncDatabase &PowerSyncCubit::db() const
{
    if (!m_db)
        throw DatabaseNotInitialized();
    return *m_db;
}

// --- Start-up ---------------------------------------------------------------

void PowerSyncCubit::init()
{
    runDetached(initialize(),
                [](std::exception_ptr e) { AppLogger::error(QStringLiteral("Error initializing PowerSync"), e); });
}

QCoro::Task<void> PowerSyncCubit::initialize()
{
    // The flag is set before the first await, so a second call does nothing, whether the first is
    // still running or has ended.
    if (m_initStarted || isClosed())
        co_return;
    m_initStarted = true;
    const LiveGuard live(this);
    emitState({.status = PowerSyncStatus::initializing});
    if (m_deps.beforeOpen) {
        co_await m_deps.beforeOpen();
        if (!live || isClosed())
            co_return;
    }

    // An explicit path takes the place of the app's own. Its folder is created first, because the
    // database file cannot be made in a missing one.
    const QString path = m_deps.databasePath.isEmpty() ? AppPaths::databaseFile() : m_deps.databasePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = std::make_shared<sync::SyncDatabase>(path, localTables(), m_clock, m_timers, m_deps.transport);
    // Held before the database is opened, so background work added during start-up waits for the
    // release. Without afterReady there is nothing to wait for and no hold is taken.
    if (m_deps.afterReady)
        m_db->holdBackgroundWork();

    std::exception_ptr failure;
    try {
        // This copy keeps the database alive through its opening and migration, even if the holder
        // is destroyed while they run.
        auto db = m_db;
        co_await db->initialize();
        if (!live)
            co_return;
        co_await migrate(*db);
        if (!live)
            co_return;
        // The account check needs the migrated tables and must come before the file services:
        // queues created earlier would start on the previous account's rows.
        co_await clearLocalDataIfAccountChanged();
        if (!live)
            co_return;
        co_await startSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && live)
        failStart(failure, QStringLiteral("Error initializing PowerSync"));
}

void PowerSyncCubit::failStart(std::exception_ptr failure, const QString &logText)
{
    // A local data issue is left out of the severe log; the state still reports it, as it does
    // other failures.
    if (!localDataIssueOf(failure))
        m_reporting.log(ApiReporting::Level::Severe, QString::fromLatin1(loggerName), logText, errorText(failure));
    emitState(PowerSyncState::failedStart(failure));
}

// The part of start-up after the database is open, shared by initialize() and
// discardMissingUploads(). It throws on failure and leaves it to the caller to turn that into a
// state.
QCoro::Task<void> PowerSyncCubit::startSession()
{
    const LiveGuard live(this);
    // Created before ready is emitted, so views that react to ready already find the file services
    // in the state.
    co_await createAttachmentQueues();
    if (!live)
        co_return;
    const bool loggedIn = co_await m_signIn.check();
    if (!live)
        co_return;
    // Members are read again after the awaits above, so the database is checked here and not
    // assumed.
    if (!m_db)
        throw DatabaseNotInitialized();
    emitState({.status = PowerSyncStatus::ready, .db = m_db, .isLoggedIn = loggedIn, .clearLocalDataIssue = true});
    // Released after ready has been emitted, so what listeners start in answer to ready gets ahead
    // of the file work.
    releaseBackgroundWorkAfterReady();
    watchInitialSync();
    m_reconnect.followConnectivity(m_deps.connectivity ? *m_deps.connectivity : ConnectivityService::instance(), this,
                                   [this] {
                                       // Only an offline session is woken by the network's return.
                                       // One that is connecting or connected is left alone, and so
                                       // is one in error, whose sign-in no longer holds.
                                       if (!isClosed() && state().isLoggedIn && state().status == PowerSyncStatus::offline)
                                           connect();
                                   });
    // Without a sign-in the session rests at ready until connect() is called.
    if (!loggedIn)
        co_return;
    if (m_db->connected())
        emitState({.status = PowerSyncStatus::connected});
    else
        co_await connect();
}

void PowerSyncCubit::releaseBackgroundWorkAfterReady()
{
    // The check makes a repeated call harmless: startSession() runs again after uploads are
    // discarded, when the hold may already be gone.
    if (!m_db || !m_db->backgroundWorkHeld())
        return;
    if (!m_deps.afterReady) {
        m_db->releaseBackgroundWork();
        return;
    }
    // The wait and the database are parameters because the coroutine's frame owns its parameters,
    // while a capture would die with this closure when the function returns. The weak pointer
    // keeps a long wait from holding a closed session's database open.
    auto releasing = [](std::function<QCoro::Task<void>()> wait, std::weak_ptr<sync::SyncDatabase> db) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await wait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (const auto open = db.lock())
            open->releaseBackgroundWork(); // the work goes ahead whatever the wait ended with
        if (failure)
            std::rethrow_exception(failure);
    };
    runDetached(releasing(m_deps.afterReady, m_db), [](std::exception_ptr e) {
        AppLogger::warning(QStringLiteral("Waiting for the first screen failed"), e);
    });
}

// --- File services ----------------------------------------------------------

QCoro::Task<void> PowerSyncCubit::createAttachmentQueues()
{
    const LiveGuard live(this);
    // Without a user id there is no account to create services for, and the state stays as it is.
    const auto userId = getUserId();
    if (!userId)
        co_return;
    if (!m_db)
        throw DatabaseNotInitialized();
    // The present set is handed over along with a liveness test, so that creation can stop between
    // its own steps. An empty result means there is nothing to publish.
    auto creating = m_files.create(*userId, m_db, fileServices(), [live] { return live.alive(); });
    const auto made = co_await std::move(creating);
    if (!made)
        co_return;
    emitState(PowerSyncState::withFileServices(made->avatarQueue, made->podcastQueue, made->readiness,
                                               m_downloadTracker, made->storage));
}

QCoro::Task<void> PowerSyncCubit::restartAttachmentQueueWatchers()
{
    const LiveGuard live(this);
    const auto userId = getUserId();
    if (!userId)
        co_return;
    auto restarting = AccountFileServices::restart(fileServices(), *userId);
    const bool restarted = co_await std::move(restarting);
    // When the present set cannot be restarted, a new one is created and published instead.
    if (!restarted && live.exists())
        co_await createAttachmentQueues();
}

// --- Connect ----------------------------------------------------------------

QCoro::Task<void> PowerSyncCubit::connect()
{
    if (isClosed())
        co_return;
    // One connect at a time: a second caller waits for the running one.
    auto running = m_connect.run([this] { return runConnect(); });
    co_await std::move(running);
}

QCoro::Task<void> PowerSyncCubit::runConnect()
{
    const LiveGuard live(this);
    // This run takes the place of a retry that is still waiting. The full reset comes only after a
    // successful connection.
    m_reconnect.cancel();
    // Remembers that the account switch cleared data and stopped the file queues. The ways out
    // that keep the user signed in must then start them again, or files would stay idle while
    // offline.
    bool cleared = false;
    std::exception_ptr failure;
    try {
        emitState({.status = PowerSyncStatus::connecting});
        // Must precede the opening of the stream, or the new account's rows would arrive among
        // those of the previous one.
        cleared = co_await clearLocalDataIfAccountChanged();
        if (!live)
            co_return;
        if (!m_db)
            throw DatabaseNotInitialized();
        auto opening = m_connection.open(m_db, [live] { return live.alive(); });
        const SyncConnection::Outcome outcome = co_await std::move(opening);
        // A stopped opening ends quietly: no state is emitted and no retry is scheduled.
        if (!live || outcome == SyncConnection::Outcome::stopped)
            co_return;
        // The server has not set up the account yet, so the session goes offline with a retry.
        // Local files keep working, which is why the queues are restarted first if the switch
        // stopped them.
        if (outcome == SyncConnection::Outcome::provisioningPending) {
            if (cleared)
                co_await restartAttachmentQueueWatchers();
            if (!live)
                co_return;
            emitState({.status = PowerSyncStatus::offline,
                       .errorMessage = QStringLiteral("Could not reach the server to set up your account")});
            scheduleReconnect();
            co_return;
        }
        m_connection.enableRefresh();
        m_reconnect.reset();
        emitState({.status = PowerSyncStatus::connected,
                   .isLoggedIn = true,
                   .clearErrorMessage = true,
                   .clearLocalDataIssue = true});
        // Stored only after a successful connection; a failed attempt leaves the recorded
        // fingerprint unchanged.
        m_prefs.setFingerprint(m_signIn.fingerprint());
        // Runs whether or not data was cleared. It also serves a session that started without a
        // user id and so has no queues yet.
        co_await restartAttachmentQueueWatchers();
        if (!live)
            co_return;
        watchInitialSync();
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch block, because C++ does not allow co_await inside a handler. A
    // local data issue has its own state and gets no retry, as reconnecting would not settle it.
    if (!failure || !live || emitLocalDataIssue(failure))
        co_return;
    const QString text = errorText(failure);
    m_reporting.log(ApiReporting::Level::Severe, QString::fromLatin1(loggerName),
                    QStringLiteral("Error connecting to PowerSync"), text);
    AppLogger::error(QStringLiteral("Failed to connect to PowerSync"), text);
    // Decides between the two outcomes. Invalid credentials end in error, signed out and without a
    // retry; valid ones, as when the network dropped, end offline with a retry.
    const bool valid = co_await m_signIn.credentialsValid();
    if (!live)
        co_return;
    if (!valid || !state().isLoggedIn) {
        emitState({.status = PowerSyncStatus::error,
                   .isLoggedIn = false,
                   .errorMessage = QStringLiteral("Failed to connect: ") + text});
        co_return;
    }
    if (cleared) {
        // This failure is caught separately so that it cannot skip the offline state and the retry
        // below. Only a local data issue stops them.
        auto restarting = failureOf(restartAttachmentQueueWatchers());
        const Caught restartFailure = co_await std::move(restarting);
        if (!live || (restartFailure && emitLocalDataIssue(restartFailure.error)))
            co_return;
    }
    emitState({.status = PowerSyncStatus::offline, .errorMessage = QStringLiteral("Failed to connect: ") + text});
    scheduleReconnect();
}

QCoro::Task<void> PowerSyncCubit::refreshSyncStream(QString reason)
{
    auto refreshing = m_connection.refresh(state().isLoggedIn, std::move(reason), state().status);
    co_await std::move(refreshing);
}

void PowerSyncCubit::scheduleReconnect()
{
    m_reconnect.schedule([this] {
        // Tested again when the timer fires, because the session may have been closed, signed out
        // or connected during the delay.
        if (!isClosed() && state().isLoggedIn && state().status == PowerSyncStatus::offline)
            connect();
    });
}

void PowerSyncCubit::markInitialSync()
{
    // Passes once per account: a cleared database or a sign-out sets the flag back to false, and
    // the next first sync passes again.
    if (isClosed() || state().hasInitialSync)
        return;
    emitState({.hasInitialSync = true});
    m_files.reapWorkingCopies(m_db);
}

// --- Local data ownership ---------------------------------------------------

bool PowerSyncCubit::emitLocalDataIssue(std::exception_ptr error)
{
    // Returns true when the error was such an issue and its state has been emitted, which tells
    // the caller to stop.
    const auto issue = localDataIssueOf(error);
    if (issue)
        emitState(PowerSyncState::blockedBy(*issue));
    return issue.has_value();
}

QCoro::Task<bool> PowerSyncCubit::clearLocalDataIfAccountChanged()
{
    // Closed while any step was awaited: the switch stops before the next
    // one, so a closed holder never wipes, records or emits.
    const LiveGuard live(this);
    const auto userId = getUserId();
    if (!userId || !m_db)
        co_return false;
    // Handed over as a callback, so the switch itself decides when file work stops. The set is
    // read from the state at that moment.
    const auto stopFileWork = [this] { AccountFileServices::stop(fileServices(), true); };
    auto switching =
        m_ownership.switchAccount(*userId, m_db, m_files.readiness(), stopFileWork, [live] { return live.alive(); });
    const bool cleared = co_await std::move(switching);
    // The new account has synced nothing yet, so its first sync has to be awaited afresh.
    if (cleared && live)
        emitState({.hasInitialSync = false});
    // Once the holder is closed this is false even if data was cleared, so a caller does not go on
    // to restart queues.
    co_return cleared && live;
}

QCoro::Task<void> PowerSyncCubit::discardMissingUploads()
{
    const LiveGuard live(this);
    const auto userId = getUserId();
    if (isClosed() || !userId || !m_db)
        co_return;
    emitState({.status = PowerSyncStatus::initializing, .clearLocalDataIssue = true});
    std::exception_ptr failure;
    try {
        auto discarding = m_ownership.discardUploadsWithoutFiles(m_services->createFilesRepository(*m_db, *userId));
        co_await std::move(discarding);
        if (!live)
            co_return;
        // Start-up resumes at the session step; the database is already open and is not opened
        // again.
        co_await startSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && live)
        failStart(failure, QStringLiteral("Error resuming after discarding uploads"));
}

// --- Sign-out ---------------------------------------------------------------

QCoro::Task<void> PowerSyncCubit::resumeAfterRefusedSignOut()
{
    // Undoes the stops made before a sign-out that was then refused: the file queues, the
    // first-sync watch, and either the stream refresh or the retry timer, depending on the status.
    // A failed queue restart is only logged, so that the other parts still resume.
    const LiveGuard live(this);
    auto restarting = failureOf(restartAttachmentQueueWatchers());
    if (const Caught failure = co_await std::move(restarting))
        AppLogger::warning(QStringLiteral("Failed to restart the file queues after a refused sign-out"), failure.error);
    if (!live)
        co_return;
    watchInitialSync();
    if (state().status == PowerSyncStatus::connected)
        m_connection.enableRefresh();
    else if (state().status == PowerSyncStatus::offline && state().isLoggedIn)
        scheduleReconnect();
}

QCoro::Task<void> PowerSyncCubit::disconnectAndClearDatabase()
{
    const LiveGuard live(this);
    if (isClosed())
        co_return;
    // Everything that could queue work stops first, so that the check below
    // sees all there is and nothing slips in between it and the wipe.
    m_connection.disableRefresh();
    m_reconnect.reset();
    m_firstSync.stop();
    AccountFileServices::stop(fileServices(), true);
    // The refusal is captured and not thrown at once, because work has to be resumed before the
    // caller hears of it.
    auto signingOut = failureOf(
        m_ownership.signOut(m_db, state().veskQueue, m_files.readiness(), [live] { return live.alive(); }));
    const Caught refused = co_await std::move(signingOut);
    if (!live)
        co_return;
    if (refused) {
        co_await resumeAfterRefusedSignOut();
        // Thrown only after the session runs again, so a caller that shows the refusal finds a
        // working session.
        std::rethrow_exception(refused.error);
    }
    // Reached only when the sign-out went through. After a refusal the user stays signed in.
    emitState({.status = PowerSyncStatus::disconnected, .isLoggedIn = false, .hasInitialSync = false});
}

void PowerSyncCubit::close()
{
    if (isClosed())
        return;
    // What could start new work is stopped first, then the file services are stopped and closed.
    // The state holder closes last, because fileServices() reads the set from it.
    m_connection.disableRefresh();
    m_reconnect.stop();
    m_firstSync.stop();
    AccountFileServices::stop(fileServices(), false);
    if (m_downloadTracker)
        m_downloadTracker->dispose();
    AccountFileServices::closeAll(fileServices(), m_db);
    m_stateHolder.close();
}

namespace {

// Waits for the first paint, then runs `then`. A parameter, not a capture of
// the caller's lambda: the wait's frame owns its copy, whatever becomes of
// the session holding the lambda meanwhile.
QCoro::Task<void> afterFirstPaint(std::function<void()> then)
{
    co_await afterNextPaint(std::chrono::milliseconds(100));
    if (then)
        then();
}

} // namespace

// Wires the session to the application's sign-in, crash reporting and window. The holder is
// returned unstarted: the caller has to call init(). The given function runs after the first paint
// and before the database is opened, and may be empty.
std::unique_ptr<PowerSyncCubit> createAppPowerSyncCubit(std::function<void()> whileOpening)
{
    PowerSyncCubit::Dependencies deps;
    deps.auth = AppConfig::auth();
    deps.reporting = &ApiReporting::crashClient();
    // Opening the database, its migrations and the first queries take no
    // part in the window's first frame (the loading screen): they start once
    // it is drawn.
    deps.beforeOpen = [whileOpening = std::move(whileOpening)] { return afterFirstPaint(whileOpening); };
    // The file queues' watches and transfers wait for the library's first
    // frame (the home window), whose queries and the connection before it go
    // first on the database's one worker; when no library shows (signed out,
    // a first sync), for two seconds. They start one posted turn after the
    // turn that follows the frame, behind what that turn runs for the frame
    // (the host's own after-frame work still comes after them).
    deps.afterReady = []() -> QCoro::Task<void> {
        auto painted = afterNextPaint(std::chrono::seconds(2), [](QObject *painted) {
            // The painted object may lie deep inside the home window, so its parents are searched
            // too. The name must match that window's object name; if it is changed in one place
            // only, the file work waits the full two seconds.
            for (QObject *o = painted; o; o = o->parent())
                if (o->objectName() == QLatin1String("HomePage"))
                    return true;
            return false;
        });
        co_await std::move(painted);
        auto turn = afterPostedTurn();
        co_await std::move(turn);
    };
    return std::make_unique<PowerSyncCubit>(std::move(deps));
}

} // namespace corvane
