#include "app/state/power_sync_cubit.h"

#include "app/app_config.h"
#include "app/migrations/fts_setup.h"
#include "app/migrations/migration_runner.h"
#include "app/migrations/migrator.h"
#include "app/models/schema.h"
#include "app/services/api/api_client.h"
#include "app/services/api/django_connector.h"
#include "app/services/api/sync_client_connector.h"
#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/crash_identity.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/atomic_local_storage.h"
#include "app/services/storage/local_media_wipe.h"
#include "app/services/sync/app_session_services.h"
#include "app/services/sync/sync_stream_refresher.h"
#include "app/services/sync/time_limit.h"
#include "app/state/app_state_tree.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/clock.h"
#include "corvane/error_text.h"
#include "platform/crash/crash_reporter.h"
#include "platform/sync/sync_database.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

const QString kId = QStringLiteral("id");
const QString kFingerprint = QStringLiteral("auth_config_fingerprint");
const QString kOwner = QStringLiteral("local_data_owner_id");
const QString kProvisionedPrefix = QStringLiteral("account_provisioned_");
const QString kLegacyProvisioned = QStringLiteral("account_provisioned");
const QString kUnavailableReported = QStringLiteral("provisioning_unavailable_reported");
const QStringList kPerUserPrefixes = {QStringLiteral("video_source_path_"), QStringLiteral("picker_dir_"),
                                      QStringLiteral("account_provisioned_")};
constexpr auto kProvisioningLimit = std::chrono::seconds(15);

bool isDatabaseNewerThanApp(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseNewerThanApp &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Named-logger lines on the console; messages for the crash-report service
// go to the process-wide crash client.
class SessionReporting final : public ApiReporting {
public:
    void crashReport(const QString &message, const QString &level) override
    {
        if (auto *client = platform::CrashReporter::shared())
            client->captureMessage(message, level == QLatin1String("error") ? platform::CrashLevel::Error
                                                                            : platform::CrashLevel::Info);
        else
            ApiReporting::crashReport(message, level);
    }
};

} // namespace

PowerSyncCubit::PowerSyncCubit(Dependencies dependencies, QObject *parent)
    : SyncSessionHolder(parent),
      m_deps(std::move(dependencies)),
      m_prefs(m_deps.preferences ? *m_deps.preferences : defaultPreferencesStore()),
      m_clock(m_deps.clock ? *m_deps.clock : Clock::system()),
      m_timers(m_deps.timers ? *m_deps.timers : TimerFactory::system()),
      m_reporting(m_deps.reporting ? *m_deps.reporting : ApiReporting::console()),
      m_services(m_deps.services ? m_deps.services : createAppSessionServices(m_deps.mediaRoot)),
      m_fingerprint(m_deps.authConfigFingerprint.value_or(AppConfig::authConfigFingerprint()))
{
    if (!m_deps.auth)
        throw std::invalid_argument("PowerSyncCubit needs a sign-in client");
    if (m_deps.apiBaseUrl.isEmpty())
        m_deps.apiBaseUrl = QUrl(AppConfig::apiBaseUrl());
    if (m_deps.syncUrl.isEmpty())
        m_deps.syncUrl = QUrl(AppConfig::powersyncUrl());
    m_apiService = m_services->createApiService(m_deps.auth, m_clock, m_timers);
    m_sessionStart = m_clock.now().toUTC();
    m_downloadTracker = m_services->createDownloadTracker(m_clock, m_timers);
}

PowerSyncCubit::~PowerSyncCubit()
{
    close();
}

void PowerSyncCubit::emitState(const PowerSyncState::Changes &changes)
{
    if (m_closed)
        throw std::logic_error("PowerSyncCubit: emit after close");
    PowerSyncState next = m_state.copyWith(changes);
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit changed();
}

// --- Preferences ------------------------------------------------------------

std::optional<QString> PowerSyncCubit::prefString(const QString &key) const
{
    try {
        return m_prefs.getString(key);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read preference ") + key, e);
        return std::nullopt;
    }
}

std::optional<bool> PowerSyncCubit::prefBool(const QString &key) const
{
    try {
        return m_prefs.getBool(key);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read preference ") + key, e);
        return std::nullopt;
    }
}

void PowerSyncCubit::prefSetString(const QString &key, const QString &value)
{
    try {
        m_prefs.setString(key, value);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not write preference ") + key, e);
    }
}

void PowerSyncCubit::prefSetBool(const QString &key, bool value)
{
    try {
        m_prefs.setBool(key, value);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not write preference ") + key, e);
    }
}

void PowerSyncCubit::prefRemove(const QString &key)
{
    try {
        m_prefs.remove(key);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not remove preference ") + key, e);
    }
}

std::optional<QString> PowerSyncCubit::getUserId() const
{
    auto id = prefString(kId);
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

sync::SyncDatabase &PowerSyncCubit::db() const
{
    if (!m_db)
        throw DatabaseNotInitialized();
    return *m_db;
}

// --- Start-up ---------------------------------------------------------------

QCoro::Task<QString> PowerSyncCubit::accessToken()
{
    const auth::VeskAuthCredentials credentials = co_await m_deps.auth->credentials();
    co_return credentials.accessToken;
}

void PowerSyncCubit::init()
{
    [](PowerSyncCubit *self) -> QCoro::Task<void> {
        try {
            co_await self->initialize();
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Error initializing PowerSync"), e);
        }
    }(this);
}

QCoro::Task<void> PowerSyncCubit::initialize()
{
    if (m_initStarted || m_closed)
        co_return;
    m_initStarted = true;
    QPointer<PowerSyncCubit> self(this);
    emitState({.status = PowerSyncStatus::initializing});

    const QString path = m_deps.databasePath.isEmpty() ? AppPaths::databaseFile() : m_deps.databasePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = std::make_shared<sync::SyncDatabase>(path, schema(), m_clock, m_timers, m_deps.transport);
    m_apiClient = std::make_shared<ApiClient>(m_deps.apiBaseUrl, m_deps.auth, m_reporting);

    std::exception_ptr failure;
    try {
        auto db = m_db;
        co_await db->initialize();
        if (!self || m_closed)
            co_return;
        co_await migrate(*db);
        if (!self || m_closed)
            co_return;
        co_await clearLocalDataIfAccountChanged();
        if (!self || m_closed)
            co_return;
        co_await startSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && !m_closed)
        failStart(failure, QStringLiteral("Error initializing PowerSync"));
}

void PowerSyncCubit::failStart(std::exception_ptr failure, const QString &logText)
{
    if (emitLocalDataIssue(failure))
        return;
    m_reporting.log(ApiReporting::Level::Severe, QString::fromLatin1(loggerName), logText, errorText(failure));
    if (isDatabaseNewerThanApp(failure)) {
        // Not a sign-in matter: no account can open this database.
        emitState({.status = PowerSyncStatus::error,
                   .isLoggedIn = false,
                   .errorMessage = QString::fromLatin1(kDatabaseTooNewMessage),
                   .databaseTooNew = true});
        return;
    }
    emitState({.status = PowerSyncStatus::error, .errorMessage = QStringLiteral("Failed to initialise database")});
}

QCoro::Task<void> PowerSyncCubit::startSession()
{
    QPointer<PowerSyncCubit> self(this);
    co_await createAttachmentQueues();
    if (!self || m_closed)
        co_return;
    const bool loggedIn = co_await isLoggedIn();
    if (!self || m_closed)
        co_return;
    if (!m_db)
        throw DatabaseNotInitialized();
    emitState({.status = PowerSyncStatus::ready, .db = m_db, .isLoggedIn = loggedIn, .clearLocalDataIssue = true});
    watchInitialSync();
    if (!m_connectivitySubscription) {
        ConnectivityService &connectivity =
            m_deps.connectivity ? *m_deps.connectivity : ConnectivityService::instance();
        m_connectivitySubscription =
            QObject::connect(&connectivity, &ConnectivityService::onConnectivityChange, this, [this](bool online) {
                if (online && !m_closed && m_state.isLoggedIn && m_state.status == PowerSyncStatus::offline)
                    connect();
            });
    }
    if (!loggedIn)
        co_return;
    if (m_db->connected())
        emitState({.status = PowerSyncStatus::connected});
    else
        co_await connect();
}

QCoro::Task<bool> PowerSyncCubit::isLoggedIn()
{
    QPointer<PowerSyncCubit> self(this);
    const auto id = prefString(kId);
    if (!id || id->isEmpty())
        co_return false;
    const auto stored = prefString(kFingerprint);
    if (stored && *stored != m_fingerprint) {
        AppLogger::warning(QStringLiteral("Auth config has changed — clearing stale session. stored=") + *stored);
        prefRemove(kId);
        prefRemove(kFingerprint);
        co_await clearCrashReportUser();
        co_return false;
    }
    bool valid = false;
    std::optional<QString> failure;
    try {
        auto auth = m_deps.auth;
        valid = co_await auth->hasValidCredentials();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return false;
    if (valid)
        co_return true;
    if (failure)
        AppLogger::warning(
            QStringLiteral("Failed to validate persisted Auth0 credentials. Clearing stale local session state: ")
            + *failure);
    else
        AppLogger::warning(
            QStringLiteral("Persisted user ID found without valid Auth0 credentials. Clearing stale local session state."));
    prefRemove(kId);
    co_await clearCrashReportUser();
    co_return false;
}

// --- File services ----------------------------------------------------------

QCoro::Task<void> PowerSyncCubit::createAttachmentQueues()
{
    QPointer<PowerSyncCubit> self(this);
    const auto userId = getUserId();
    if (!userId)
        co_return;
    if (!m_db)
        throw DatabaseNotInitialized();
    // The previous account's objects, closed in this order.
    const auto oldStorage = m_state.storage;
    const auto oldPodcastQueue = m_state.veskQueue;
    const auto oldAvatarQueue = m_state.avatarQueue;
    if (oldStorage)
        co_await oldStorage->close();
    if (oldPodcastQueue)
        co_await oldPodcastQueue->close();
    if (oldAvatarQueue)
        co_await oldAvatarQueue->close();
    if (!self || m_closed)
        co_return;

    auto repository = m_services->createFilesRepository(*m_db, *userId);
    auto podcastQueue = m_services->createPodcastQueue(m_apiService, repository, m_sessionStart, m_downloadTracker);
    auto avatarQueue = m_services->createAvatarQueue(m_apiService, repository);
    auto readiness = m_services->createReadinessService(*m_db, podcastQueue);
    podcastQueue->setRecordingParker(readiness->recordingParker());
    m_readiness = readiness;

    std::exception_ptr failure;
    try {
        co_await avatarQueue->init();
        co_await podcastQueue->init();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await avatarQueue->close();
        co_await podcastQueue->close();
        std::rethrow_exception(failure);
    }
    if (!self || m_closed)
        co_return;
    auto storage = m_services->createStorage(repository, podcastQueue);
    emitState({.avatarQueue = avatarQueue,
               .veskQueue = podcastQueue,
               .recordingQueue = podcastQueue,
               .recordingAttachmentSyncService = readiness,
               .downloadTracker = m_downloadTracker,
               .storage = storage});
}

QCoro::Task<void> PowerSyncCubit::restartAttachmentQueueWatchers()
{
    const auto userId = getUserId();
    if (!userId)
        co_return;
    const auto podcastQueue = m_state.veskQueue;
    if (podcastQueue && podcastQueue->repository().ownerId() == *userId) {
        const auto avatarQueue = m_state.avatarQueue;
        if (avatarQueue)
            co_await avatarQueue->init();
        co_await podcastQueue->init();
        co_return;
    }
    co_await createAttachmentQueues();
}

// --- Connect ----------------------------------------------------------------

QCoro::Task<void> PowerSyncCubit::connect()
{
    QPointer<PowerSyncCubit> self(this);
    if (m_closed)
        co_return;
    if (m_connectRunning) {
        // One connect at a time: a second caller waits for the running one.
        co_await qCoro(this, &PowerSyncCubit::connectFinished);
        co_return;
    }
    m_connectRunning = true;
    co_await runConnect();
    if (!self)
        co_return;
    m_connectRunning = false;
    emit connectFinished();
}

QCoro::Task<void> PowerSyncCubit::runConnect()
{
    QPointer<PowerSyncCubit> self(this);
    cancelReconnectTimer();
    bool cleared = false;
    std::exception_ptr failure;
    try {
        emitState({.status = PowerSyncStatus::connecting});
        cleared = co_await clearLocalDataIfAccountChanged();
        if (!self || m_closed)
            co_return;
        const ProvisioningOutcome outcome = co_await provisionAccountIfNeeded();
        if (!self || m_closed)
            co_return;
        if (!m_db)
            throw DatabaseNotInitialized();
        if (outcome == ProvisioningOutcome::retryable && !m_db->currentStatus().hasSynced) {
            if (cleared)
                co_await restartAttachmentQueueWatchers();
            if (!self || m_closed)
                co_return;
            emitState({.status = PowerSyncStatus::offline,
                       .errorMessage = QStringLiteral("Could not reach the server to set up your account")});
            scheduleReconnect();
            co_return;
        }
        co_await openSyncStream();
        if (!self || m_closed)
            co_return;
        refresher().enable();
        m_reconnectAttempt = 0;
        emitState({.status = PowerSyncStatus::connected,
                   .isLoggedIn = true,
                   .clearErrorMessage = true,
                   .clearLocalDataIssue = true});
        prefSetString(kFingerprint, m_fingerprint);
        co_await restartAttachmentQueueWatchers();
        if (!self || m_closed)
            co_return;
        watchInitialSync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || m_closed)
        co_return;
    if (emitLocalDataIssue(failure))
        co_return;
    const QString text = errorText(failure);
    m_reporting.log(ApiReporting::Level::Severe, QString::fromLatin1(loggerName),
                    QStringLiteral("Error connecting to PowerSync"), text);
    AppLogger::error(QStringLiteral("Failed to connect to PowerSync"), text);
    bool valid = false;
    try {
        auto auth = m_deps.auth;
        valid = co_await auth->hasValidCredentials();
    } catch (...) {
        valid = false;
    }
    if (!self || m_closed)
        co_return;
    if (valid && m_state.isLoggedIn) {
        if (cleared) {
            std::exception_ptr restartFailure;
            try {
                co_await restartAttachmentQueueWatchers();
            } catch (...) {
                restartFailure = std::current_exception();
            }
            if (!self || m_closed)
                co_return;
            if (restartFailure && emitLocalDataIssue(restartFailure))
                co_return;
        }
        emitState({.status = PowerSyncStatus::offline, .errorMessage = QStringLiteral("Failed to connect: ") + text});
        scheduleReconnect();
    } else {
        emitState({.status = PowerSyncStatus::error,
                   .isLoggedIn = false,
                   .errorMessage = QStringLiteral("Failed to connect: ") + text});
    }
}

QCoro::Task<ProvisioningOutcome> PowerSyncCubit::provisionAccountIfNeeded()
{
    QPointer<PowerSyncCubit> self(this);
    const QString userId = getUserId().value_or(QString());
    if (!userId.isEmpty() && prefBool(kProvisionedPrefix + userId).value_or(false))
        co_return ProvisioningOutcome::done;

    std::exception_ptr failure;
    auto subject = std::make_shared<QString>();
    try {
        auto auth = m_deps.auth;
        auto api = m_apiClient;
        if (!api)
            throw DatabaseNotInitialized();
        // The work keeps the clients alive on its own: it may outlive the limit.
        const std::function<QCoro::Task<void>()> work = [auth, api, subject]() -> QCoro::Task<void> {
            return [](std::shared_ptr<auth::VeskAuthClient> auth, std::shared_ptr<ApiClient> api,
                      std::shared_ptr<QString> subject) -> QCoro::Task<void> {
                const auth::VeskAuthCredentials credentials = co_await auth->credentials();
                *subject = credentials.user.subject;
                const QString name = credentials.user.name.value_or(QString());
                const QString email = credentials.user.email.value_or(QString());
                co_await api->provisionAccount(name, email);
            }(auth, api, subject);
        };
        co_await runWithTimeLimit(work, m_timers, kProvisioningLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return ProvisioningOutcome::retryable;
    if (!failure) {
        const QString markerId = userId.isEmpty() ? *subject : userId;
        if (!markerId.isEmpty())
            prefSetBool(kProvisionedPrefix + markerId, true);
        co_return ProvisioningOutcome::done;
    }
    AppLogger::error(QStringLiteral("Account provisioning failed"), errorText(failure));
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        if (e.statusCode() == 500 && e.body().contains(QLatin1String("Template account not configured"))) {
            if (!prefBool(kUnavailableReported).value_or(false)) {
                m_reporting.crashReport(QStringLiteral("Provisioning unavailable: deployment has no template account "
                                                       "configured — new accounts are starting empty"),
                                        QStringLiteral("error"));
                prefSetBool(kUnavailableReported, true);
            }
            co_return ProvisioningOutcome::unavailable;
        }
    } catch (...) {
    }
    co_return ProvisioningOutcome::retryable;
}

QCoro::Task<void> PowerSyncCubit::openSyncStream()
{
    if (!m_db)
        throw DatabaseNotInitialized();
    UploadConnectorEnvironment environment;
    environment.syncUrl = m_deps.syncUrl;
    PreferencesStore *prefs = &m_prefs;
    environment.userId = [prefs] {
        try {
            return prefs->getString(kId).value_or(QString());
        } catch (...) {
            return QString();
        }
    };
    environment.timers = &m_timers;
    environment.reporting = &m_reporting;
    environment.owner = this;
    environment.hasOwner = true;
    auto connector = toSyncBackendConnector(createDjangoConnector(m_apiClient, m_deps.auth, environment));
    auto db = m_db;
    co_await db->connect(connector);
}

QCoro::Task<void> PowerSyncCubit::refreshSyncStream(QString reason)
{
    co_await refresher().refresh(m_db != nullptr, m_state.isLoggedIn, reason, m_state.status);
}

SyncStreamRefresher &PowerSyncCubit::refresher()
{
    if (!m_refresher)
        m_refresher = std::make_unique<SyncStreamRefresher>([this] { return openSyncStream(); }, m_clock);
    return *m_refresher;
}

std::chrono::seconds PowerSyncCubit::reconnectDelay(int attempt)
{
    const int i = std::clamp(attempt, 0, 4);
    return std::chrono::seconds(std::min(5 * (1 << i), 60));
}

void PowerSyncCubit::cancelReconnectTimer()
{
    if (!m_reconnectTimer)
        return;
    m_reconnectTimer->stop();
    // It may be the timer whose timeout is running right now.
    m_reconnectTimer.release()->deleteLater();
}

void PowerSyncCubit::scheduleReconnect()
{
    cancelReconnectTimer();
    const auto delay = reconnectDelay(m_reconnectAttempt);
    m_reconnectAttempt++;
    m_reconnectTimer = m_timers.singleShot(delay, [this] {
        if (m_closed)
            return;
        if (m_state.isLoggedIn && m_state.status == PowerSyncStatus::offline)
            connect();
    });
}

// --- Initial sync -----------------------------------------------------------

void PowerSyncCubit::markInitialSync()
{
    if (m_closed || m_state.hasInitialSync)
        return;
    emitState({.hasInitialSync = true});
    auto db = m_db;
    auto services = m_services;
    [](std::shared_ptr<SessionServicesFactory> services, std::shared_ptr<sync::SyncDatabase> db) -> QCoro::Task<void> {
        try {
            co_await services->reapWorkingCopies(*db);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Working-copy reap failed"), e);
        }
    }(services, db);
}

void PowerSyncCubit::watchInitialSync()
{
    QObject::disconnect(m_statusSubscription);
    if (!m_db)
        return;
    if (m_db->currentStatus().hasSynced)
        markInitialSync();
    m_statusSubscription = QObject::connect(m_db.get(), &sync::SyncDatabase::statusChanged, this,
                                            [this](const sync::SyncStatus &status) {
                                                if (status.hasSynced)
                                                    markInitialSync();
                                            });
}

// --- Local data ownership ---------------------------------------------------

bool PowerSyncCubit::emitLocalDataIssue(std::exception_ptr error)
{
    LocalDataIssue issue;
    try {
        std::rethrow_exception(error);
    } catch (const PreviousAccountDataBlocked &) {
        issue = LocalDataIssue::previousAccount;
    } catch (const LocalUploadMissing &) {
        issue = LocalDataIssue::missingUpload;
    } catch (...) {
        return false;
    }
    emitState({.status = PowerSyncStatus::error,
               .isLoggedIn = false,
               .localDataIssue = issue,
               .clearErrorMessage = true});
    return true;
}

QCoro::Task<PowerSyncCubit::Probe> PowerSyncCubit::probeLocalDataOwnership(QString userId)
{
    bool failed = false;
    auto db = m_db;
    for (const QString &table : {QStringLiteral("folders"), QStringLiteral("contacts"), QStringLiteral("recordings")}) {
        const QString sql =
            QStringLiteral("SELECT 1 FROM %1 WHERE owner_id IS NOT NULL AND owner_id != ? LIMIT 1").arg(table);
        const QVariantList params{userId};
        std::optional<QString> error;
        std::optional<sync::Row> row;
        try {
            auto query = db->getOptional(sql, params);
            row = co_await std::move(query);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (error) {
            AppLogger::warning(QStringLiteral("Ownership probe failed for ") + table, *error);
            failed = true;
            continue;
        }
        if (row) {
            AppLogger::warning(QStringLiteral("Local %1 rows are owned by another account (no owner marker on this install)")
                                   .arg(table));
            co_return Probe::foreign;
        }
    }
    co_return failed ? Probe::unknown : Probe::clean;
}

QCoro::Task<bool> PowerSyncCubit::clearLocalDataIfAccountChanged()
{
    QPointer<PowerSyncCubit> self(this);
    const auto userId = getUserId();
    if (!userId || !m_db)
        co_return false;
    auto db = m_db;
    // Closed while any step below was awaited: stop before the next one, so
    // a closed holder never wipes, records or emits.
    const auto live = [&] { return self && !m_closed; };
    const auto owner = prefString(kOwner);
    const bool ownerUnknown = !owner || owner->isEmpty();

    enum class Action { clear, keep, undetermined } action;
    if (ownerUnknown) {
        const Probe probe = co_await probeLocalDataOwnership(*userId);
        action = probe == Probe::foreign ? Action::clear : probe == Probe::clean ? Action::keep : Action::undetermined;
    } else {
        action = *owner != *userId ? Action::clear : Action::keep;
    }
    if (!live())
        co_return false;
    if (action == Action::undetermined) {
        AppLogger::warning(QStringLiteral(
            "Could not establish local data ownership — leaving it unrecorded so the next launch checks again"));
        co_return false;
    }
    if (action == Action::keep) {
        prefSetString(kOwner, *userId);
        co_return false;
    }

    auto previous = m_services->createFilesRepository(*db, owner.value_or(QString()));
    const bool unsafe = co_await previous->hasUnsafeAccountData();
    if (!live())
        co_return false;
    if (unsafe)
        throw PreviousAccountDataBlocked();
    if (m_services->hasPendingSavedFilesForAccountSwitch())
        throw PreviousAccountDataBlocked();
    AppLogger::warning(QStringLiteral("Local database belongs to a different account — clearing before sync"));
    if (m_state.veskQueue)
        m_state.veskQueue->cancelAllDownloads();
    if (m_state.avatarQueue)
        m_state.avatarQueue->disposeWatchers();
    if (m_state.veskQueue)
        m_state.veskQueue->disposeWatchers();
    std::optional<QString> dropFailure;
    try {
        co_await EditorHandleInvalidator::disposeAll();
    } catch (const std::exception &e) {
        dropFailure = QString::fromUtf8(e.what());
    }
    if (dropFailure)
        AppLogger::warning(QStringLiteral("Failed to drop editor handle during account switch"), *dropFailure);
    if (!live())
        co_return false;
    const QString mediaWarning = QStringLiteral("Failed to delete previous account's local media");
    co_await deleteLocalMediaDirectories(mediaWarning);
    if (!live())
        co_return false;
    try {
        clearPerUserPreferences();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to clear previous account's preferences"), e);
    }
    std::optional<QString> clearFailure;
    try {
        co_await db->disconnectAndClear();
    } catch (const std::exception &e) {
        clearFailure = QString::fromUtf8(e.what());
    }
    if (!live())
        co_return false;
    if (clearFailure) {
        AppLogger::warning(QStringLiteral("Failed to clear previous account's local database"), *clearFailure);
        co_return false;
    }
    co_await rebuildFtsIndexes(*db);
    if (!live())
        co_return false;
    emitState({.hasInitialSync = false});
    prefSetString(kOwner, *userId);
    co_return true;
}

QCoro::Task<void> PowerSyncCubit::deleteLocalMediaDirectories(QString warning)
{
    if (m_readiness)
        m_readiness->forgetAllLocalState();
    m_services->clearAllPendingSavedFiles();
    std::optional<QString> failure;
    try {
        const QString root = m_deps.mediaRoot.isEmpty() ? AppPaths::root() : m_deps.mediaRoot;
        co_await wipeLocalMediaTrees(root);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        AppLogger::warning(warning, *failure);
}

QCoro::Task<void> PowerSyncCubit::discardMissingUploads()
{
    QPointer<PowerSyncCubit> self(this);
    const auto userId = getUserId();
    if (m_closed || !userId || !m_db)
        co_return;
    emitState({.status = PowerSyncStatus::initializing, .clearLocalDataIssue = true});
    std::exception_ptr failure;
    try {
        auto repository = m_services->createFilesRepository(*m_db, *userId);
        const AtomicLocalStorage storage(m_deps.mediaRoot.isEmpty() ? AppPaths::root() : m_deps.mediaRoot);
        const sync::Rows uploads = co_await repository->pendingUploads();
        for (const sync::Row &row : uploads) {
            const QString id = row.value(QStringLiteral("id")).toString();
            const QString localUri = row.value(QStringLiteral("local_uri")).toString();
            const QString name = localUri.isEmpty() ? row.value(QStringLiteral("filename")).toString() : localUri;
            bool present = false;
            try {
                present = !name.isEmpty() && QFileInfo::exists(storage.file(name));
            } catch (const std::exception &) {
                present = false; // a name outside the store points at nothing of ours
            }
            if (present)
                continue;
            AppLogger::warning(QStringLiteral("Discarding pending upload %1: its local file is missing").arg(id));
            co_await repository->discardUpload(id);
        }
        if (!self || m_closed)
            co_return;
        co_await startSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && !m_closed)
        failStart(failure, QStringLiteral("Error resuming after discarding uploads"));
}

QCoro::Task<void> PowerSyncCubit::checkSafeToSignOut()
{
    const auto queue = m_state.veskQueue;
    if (queue)
        co_await queue->ensureSafeToWipe();
    // Saved editor files not yet handed to the queue would go with the media.
    if (m_services->hasPendingSavedFilesForAccountSwitch())
        throw LocalCopyRemovalBlocked(false);
}

QCoro::Task<void> PowerSyncCubit::resumeAfterRefusedSignOut()
{
    QPointer<PowerSyncCubit> self(this);
    try {
        co_await restartAttachmentQueueWatchers();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to restart the file queues after a refused sign-out"), e);
    }
    if (!self || m_closed)
        co_return;
    watchInitialSync();
    if (m_state.status == PowerSyncStatus::connected)
        refresher().enable();
    else if (m_state.status == PowerSyncStatus::offline && m_state.isLoggedIn)
        scheduleReconnect();
}

QCoro::Task<void> PowerSyncCubit::disconnectAndClearDatabase()
{
    QPointer<PowerSyncCubit> self(this);
    if (m_closed)
        co_return;
    // Everything that could queue work stops first, so that the check below
    // sees all there is and nothing slips in between it and the wipe.
    if (m_refresher)
        m_refresher->disable();
    cancelReconnectTimer();
    m_reconnectAttempt = 0;
    if (m_state.veskQueue)
        m_state.veskQueue->cancelAllDownloads();
    QObject::disconnect(m_statusSubscription);
    m_statusSubscription = {};
    if (m_state.avatarQueue)
        m_state.avatarQueue->disposeWatchers();
    if (m_state.veskQueue)
        m_state.veskQueue->disposeWatchers();
    std::optional<QString> dropFailure;
    try {
        co_await EditorHandleInvalidator::disposeAll(); // hands the editor's saved files to the queue
    } catch (const std::exception &e) {
        dropFailure = QString::fromUtf8(e.what());
    }
    if (dropFailure)
        AppLogger::warning(QStringLiteral("Failed to drop editor handle during logout"), *dropFailure);
    if (!self || m_closed)
        co_return;

    std::exception_ptr refused;
    try {
        co_await checkSafeToSignOut();
    } catch (...) {
        refused = std::current_exception();
    }
    if (!self || m_closed)
        co_return;
    if (refused) {
        co_await resumeAfterRefusedSignOut();
        std::rethrow_exception(refused);
    }

    try {
        const auto id = prefString(kId);
        m_prefs.remove(kId);
        m_prefs.remove(kFingerprint);
        if (id && !id->isEmpty())
            m_prefs.remove(kProvisionedPrefix + *id);
        m_prefs.remove(kOwner);
        m_prefs.remove(kLegacyProvisioned);
        clearPerUserPreferences();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to clear user ID from prefs during cleanup"), e);
    }
    co_await clearCrashReportUser();
    if (!self || m_closed)
        co_return;
    co_await deleteLocalMediaDirectories(QStringLiteral("Failed to delete local media directories during cleanup"));
    if (!self || m_closed)
        co_return;
    if (m_db) {
        auto db = m_db;
        std::optional<QString> clearFailure;
        try {
            co_await db->disconnectAndClear();
        } catch (const std::exception &e) {
            clearFailure = QString::fromUtf8(e.what());
        }
        if (clearFailure)
            AppLogger::warning(QStringLiteral("Failed to disconnect and clear database during cleanup"), *clearFailure);
        if (!self || m_closed)
            co_return;
        co_await rebuildFtsIndexes(*db);
        if (!self || m_closed)
            co_return;
    }
    emitState({.status = PowerSyncStatus::disconnected, .isLoggedIn = false, .hasInitialSync = false});
}

void PowerSyncCubit::clearPerUserPreferences()
{
    const QStringList keys = m_prefs.keys();
    for (const QString &key : keys) {
        if (!std::any_of(kPerUserPrefixes.begin(), kPerUserPrefixes.end(),
                         [&key](const QString &prefix) { return key.startsWith(prefix); }))
            continue;
        try {
            m_prefs.remove(key);
        } catch (const std::exception &) {
            AppLogger::warning(QStringLiteral("Failed to clear preference ") + key);
        }
    }
}

// --- Close ------------------------------------------------------------------

void PowerSyncCubit::close()
{
    if (m_closed)
        return;
    if (m_refresher)
        m_refresher->disable();
    cancelReconnectTimer();
    QObject::disconnect(m_connectivitySubscription);
    QObject::disconnect(m_statusSubscription);
    if (m_state.avatarQueue)
        m_state.avatarQueue->disposeWatchers();
    if (m_state.veskQueue)
        m_state.veskQueue->disposeWatchers();
    if (m_downloadTracker)
        m_downloadTracker->dispose();
    // The closes hold what they close, so they may finish after the holder.
    [](std::shared_ptr<PodcastStorageCubit> storage, std::shared_ptr<PodcastAttachmentQueue> podcastQueue,
       std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue,
       std::shared_ptr<sync::SyncDatabase> db) -> QCoro::Task<void> {
        try {
            if (storage)
                co_await storage->close();
            if (podcastQueue)
                co_await podcastQueue->close();
            if (avatarQueue)
                co_await avatarQueue->close();
            if (db)
                co_await db->disconnect();
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Error closing the sync session"), e);
        }
    }(m_state.storage, m_state.veskQueue, m_state.avatarQueue, m_db);
    m_closed = true;
}

// --- The application's session ----------------------------------------------

std::unique_ptr<PowerSyncCubit> createAppPowerSyncCubit()
{
    static SessionReporting reporting;
    PowerSyncCubit::Dependencies deps;
    deps.auth = AppConfig::auth();
    deps.reporting = &reporting;
    return std::make_unique<PowerSyncCubit>(std::move(deps));
}

} // namespace corvane
