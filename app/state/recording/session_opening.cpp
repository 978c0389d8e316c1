#include "app/state/recording/session_opening.h"

#include "app/app_config.h"
#include "app/attachments/download_tracker.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/models/podcast_asset.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "app/services/performance_service.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/session_core.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/live_guard.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

// The audio file id of a storage key: the key itself when it is a plain name.
std::optional<QString> audioFileIdOf(const QString &key)
{
    if (key.isEmpty() || key.contains(QLatin1Char('/')))
        return std::nullopt;
    return key;
}

const char *syncStatusName(SyncStatus status)
{
    switch (status) {
    case SyncStatus::idle: return "idle";
    case SyncStatus::notDownloaded: return "notDownloaded";
    case SyncStatus::downloading: return "downloading";
    case SyncStatus::synced: return "synced";
    case SyncStatus::error: return "error";
    }
    return "idle";
}

EditorToast exportWaitToast()
{
    EditorToast t;
    t.text = QStringLiteral("Opening once the export finishes…");
    t.kind = EditorToastKind::info;
    return t;
}

} // namespace

SessionOpening::SessionOpening(SessionCore &session) : m_session(session) {}

SessionOpening::~SessionOpening() = default;

bool SessionOpening::stillCurrent(int generation) const { return m_session.openingCurrent(generation); }

QCoro::Task<void> SessionOpening::initializeForRecording(QList<Vesk> vesks, Recording recording)
{
    SessionCore &s = m_session;
    if (s.closingOrClosed())
        co_return;
    if (m_inFlight) {
        const auto running = m_inFlight;
        co_await running->wait();
        co_return;
    }
    if (s.context().handle)
        co_return;
    const int generation = ++s.context().initGeneration;
    const auto mine = Completion::create();
    m_inFlight = mine;
    const SessionWatch alive = s.watch();
    std::exception_ptr failure;
    try {
        const bool coldStart = !VeskEditorService::sharedHandle();
        auto running = PerformanceService::instance().trackEditorOpen(coldStart, [&]() -> QCoro::Task<void> {
            return run(std::move(vesks), std::move(recording), generation);
        });
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed session took m_inFlight with it; its waiters still resume.
    if (alive.exists() && m_inFlight == mine)
        m_inFlight.reset();
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> SessionOpening::takeUpJournal(int generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const EditorSyncDependencies deps = s.context().sync;
    if (!deps.recordingRepository || !deps.recordingQueue)
        co_return false;
    auto asking = EditorSavedFilesWriter::hasPending(s.recordingId(), deps.recordingQueue);
    const bool pending = co_await std::move(asking);
    if (!pending || !alive || !stillCurrent(generation))
        co_return false;
    // What stays deferred is retried by the next save, as after any save.
    auto recordingFiles =
        s.recordImportedFiles({}, deps.targets(), QStringLiteral("Journaled saved-files processing deferred"));
    co_await std::move(recordingFiles);
    co_return alive && stillCurrent(generation);
}

QCoro::Task<void> SessionOpening::run(QList<Vesk> vesks, Recording recording, int generation)
{
    // Files of a save that an earlier run journaled but did not finish
    // recording (it was killed, or the queue refused them) are recorded
    // first, so the opening reads the pointers of that last save: opening the
    // save before it would let the next save supersede the journaled one.
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    auto catchingUp = takeUpJournal(generation);
    const bool caughtUp = co_await std::move(catchingUp);
    if (!alive)
        co_return;
    if (caughtUp) {
        auto reading = s.context().sync.recordingRepository->getById(recording.id);
        const std::optional<Recording> latest = co_await std::move(reading);
        if (!alive || !stillCurrent(generation))
            co_return;
        if (latest)
            recording = *latest;
        if (latest && s.context().sync.veskRepository) {
            auto listing = s.context().sync.veskRepository->getForRecording(recording.ownerId, recording.id);
            vesks = co_await std::move(listing);
            if (!alive || !stillCurrent(generation))
                co_return;
        }
    }
    if (!recording.veskprojFileId || recording.veskprojFileId->isEmpty()) {
        auto importing = fromImport(std::move(vesks), std::move(recording), generation);
        co_await std::move(importing);
    } else {
        auto loading = fromProject(std::move(vesks), std::move(recording), generation);
        co_await std::move(loading);
    }
}

void SessionOpening::failed(std::exception_ptr error, const QString &what)
{
    SessionCore &s = m_session;
    const ProjectInitError classified = ProjectInitError::fromException(error);
    static const char *const kinds[] = {"cancelled", "filesMissing", "schemaMismatch", "unknown"};
    AppLogger::error(what + QStringLiteral(" (recording=") + s.recordingId() + QStringLiteral(", kind=")
                         + QString::fromUtf8(kinds[int(classified.kind)]) + QStringLiteral(")"),
                     error);
    s.context().lastInitFailureAt = s.clock().now();
    TranscriptEditChanges c;
    c.isLoading = false;
    c.projectInitError = classified;
    s.emitSnapshot(s.state().copyWith(c));
}

QCoro::Task<void> SessionOpening::fromImport(QList<Vesk> vesks, Recording recording, int generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const EditorSyncDependencies deps = s.context().sync;
    QString audioPath, transcriptPath, projectDir;
    std::optional<QString> audioFileId;
    try {
        if (vesks.isEmpty() || !vesks.first().audioKey || !deps.veskQueue || !deps.recordingQueue)
            co_return;
        const Vesk &original = vesks.first();
        const auto audio = deps.veskQueue->getLocalAudioFileFromKey(*original.audioKey, original.audioExt);
        if (!audio)
            co_return;
        const QString transcriptId = recording.transcriptFileId && !recording.transcriptFileId->isEmpty()
                                         ? *recording.transcriptFileId
                                         : recording.id;
        if (!isSafeFileId(transcriptId))
            co_return;
        const QString storage = deps.veskQueue->getStorageDirectory();
        transcriptPath = QFileInfo(storage).path() + QStringLiteral("/transcripts/") + transcriptId + QStringLiteral(".json");
        auto asking = deps.veskQueue->isLocalCopyWanted(recording.id);
        const bool wanted = co_await std::move(asking);
        if (!alive || !wanted || !QFileInfo(transcriptPath).isFile())
            co_return;
        projectDir = storage;
        audioFileId = audioFileIdOf(*original.audioKey);
        auto resolving = workingAudioPath(audioFileId, *audio);
        audioPath = co_await std::move(resolving);
        if (!alive || !stillCurrent(generation))
            co_return;
    } catch (...) {
        if (alive)
            failed(std::current_exception(), QStringLiteral("Failed to initialize from recording import"));
        co_return;
    }

    try {
        if (alive && !s.closingOrClosed()) {
            TranscriptEditChanges c;
            c.isLoading = true;
            s.emitSnapshot(s.state().copyWith(c));
        }
        auto starting = VeskEditorRuntime::ensureInitialized();
        co_await std::move(starting);
        if (!alive || !stillCurrent(generation))
            co_return;
        auto asking = getAuthToken();
        const std::optional<QString> token = co_await std::move(asking);
        if (!alive || !stillCurrent(generation))
            co_return;
        if (VeskEditorService::exportHoldActive())
            s.showToast(exportWaitToast());
        RecordingImportRequest request;
        request.recordingId = s.recordingId();
        request.audioPath = audioPath;
        request.transcriptPath = transcriptPath;
        request.projectDir = projectDir;
        request.audioFileId = audioFileId;
        request.musicDetectModelPath = VeskEditorService::resolveMusicDetectModelPath();
        request.generation = s.context().loadGeneration;
        request.onDetectorResult = s.detectorResultHandler();
        std::optional<ImportedHandle> imported;
        try {
            auto importing = VeskEditorService::importOrReloadRecording(request);
            imported = co_await std::move(importing);
        } catch (const StaleEngineLoadException &) {
            co_return;
        }
        if (!alive)
            co_return;
        auto [handle, files] = std::move(*imported);
        const bool currentAfterImport = stillCurrent(generation);
        std::exception_ptr configureFailure;
        if (currentAfterImport) {
            s.adoptEngineHandle(handle);
            try {
                auto configuring = s.configureOpenedEngine(generation, token);
                co_await std::move(configuring);
            } catch (...) {
                // The files the engine wrote are still recorded below.
                configureFailure = std::current_exception();
            }
        }
        // Whether or not the attempt is still current, the files the engine
        // wrote are recorded and queued.
        if (alive.exists() && deps.recordingRepository) {
            auto recordingFiles = s.recordImportedFiles(std::move(files), deps.targets(),
                                                        QStringLiteral("Import saved-files processing deferred"));
            co_await std::move(recordingFiles);
        }
        if (configureFailure)
            std::rethrow_exception(configureFailure);
        if (alive && currentAfterImport && stillCurrent(generation)) {
            auto finishing = s.finishOpening(generation, false);
            co_await std::move(finishing);
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Failed to initialize from import"), std::current_exception());
        if (alive && !s.closingOrClosed()) {
            TranscriptEditChanges c;
            c.isLoading = false;
            s.emitSnapshot(s.state().copyWith(c));
        }
    }
}

QCoro::Task<void> SessionOpening::fromProject(QList<Vesk> vesks, Recording recording, int generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const EditorSyncDependencies deps = s.context().sync;
    if (vesks.isEmpty() || !recording.veskprojFileId) {
        AppLogger::warning(QStringLiteral("No project files available for recording ") + recording.id);
        co_return;
    }
    s.rememberOwnVeskprojFileId(recording.veskprojFileId);
    try {
        if (!s.closingOrClosed()) {
            TranscriptEditChanges c;
            c.isLoading = true;
            c.clearProjectInitError = true;
            s.emitSnapshot(s.state().copyWith(c));
        }
        auto starting = VeskEditorRuntime::ensureInitialized();
        co_await std::move(starting);
        if (!alive || s.closingOrClosed() || !deps.recordingQueue || !deps.veskQueue)
            co_return;
        const auto project = deps.recordingQueue->getLocalFile(*recording.veskprojFileId);
        if (!project)
            throw std::runtime_error(("Project file not found: " + *recording.veskprojFileId).toStdString());
        const Vesk &original = vesks.first();
        if (!original.audioKey) {
            AppLogger::warning(QStringLiteral("Original vesk missing audio_key for recording ") + recording.id);
            TranscriptEditChanges c;
            c.isLoading = false;
            s.emitSnapshot(s.state().copyWith(c));
            co_return;
        }
        const auto audio = deps.veskQueue->getLocalAudioFileFromKey(*original.audioKey, original.audioExt);
        if (!audio)
            throw std::runtime_error(("Audio file not found: " + *original.audioKey).toStdString());
        auto resolving = workingAudioPath(audioFileIdOf(*original.audioKey), *audio);
        const QString audioPath = co_await std::move(resolving);
        if (!alive || s.closingOrClosed())
            co_return;
        const auto local = [&](const std::optional<QString> &id) -> std::optional<QString> {
            if (!id || id->isEmpty())
                return std::nullopt;
            return deps.recordingQueue->getLocalFile(*id);
        };
        ProjectLoadRequest request;
        request.recordingId = s.recordingId();
        request.projectPath = *project;
        request.projectDir = QFileInfo(*project).path();
        request.audioPath = audioPath;
        request.audioFileId = audioFileIdOf(*original.audioKey);
        request.workingStatePath = local(recording.workingStateFileId);
        request.namedStatesPath = local(recording.namedStatesFileId);
        request.detectorStatePath = local(recording.detectorStateFileId);
        for (int i = 1; i < vesks.size(); ++i) {
            const Vesk &v = vesks[i];
            if (!v.audioKey || !v.unitsFileId)
                continue;
            const auto a = deps.veskQueue->getLocalAudioFileFromKey(*v.audioKey, v.audioExt);
            const auto u = deps.veskQueue->getLocalFile(*v.unitsFileId);
            if (a && u) {
                auto resolvingSession = workingAudioPath(audioFileIdOf(*v.audioKey), *a);
                const QString sessionAudio = co_await std::move(resolvingSession);
                if (!alive)
                    co_return;
                request.sessionAudioPaths << sessionAudio;
                request.sessionUnitsPaths << *u;
            }
        }
        auto asking = getAuthToken();
        const std::optional<QString> token = co_await std::move(asking);
        if (!alive || !stillCurrent(generation))
            co_return;
        request.musicDetectModelPath = VeskEditorService::resolveMusicDetectModelPath();
        request.generation = s.context().loadGeneration;
        request.onDetectorResult = s.detectorResultHandler();
        if (VeskEditorService::loadWaitsForExport(request.projectPath, request.forceReload))
            s.showToast(exportWaitToast());
        engine::VeskEditorHandlePtr handle;
        try {
            auto loading = PerformanceService::instance().trackOpenProject(
                int(request.sessionAudioPaths.size()), [&]() -> QCoro::Task<engine::VeskEditorHandlePtr> {
                    return VeskEditorService::loadOrReloadProject(request);
                });
            handle = co_await std::move(loading);
        } catch (const StaleEngineLoadException &) {
            co_return;
        }
        if (!alive || !handle || !stillCurrent(generation))
            co_return;
        s.adoptEngineHandle(handle);
        auto configuring = s.configureOpenedEngine(generation, token);
        co_await std::move(configuring);
        if (!alive || !stillCurrent(generation))
            co_return;
        auto finishing = s.finishOpening(generation, true);
        co_await std::move(finishing);
        if (!alive || !stillCurrent(generation))
            co_return;
        s.context().lastInitFailureAt.reset();
        TranscriptEditChanges c;
        c.clearProjectInitError = true;
        s.emitSnapshot(s.state().copyWith(c));
        auto pendingAsk = EditorSavedFilesWriter::hasPending(s.recordingId(), deps.recordingQueue);
        if (co_await std::move(pendingAsk) && alive)
            s.scheduleDebouncedSave();
    } catch (...) {
        if (!alive)
            co_return;
        const std::exception_ptr error = std::current_exception();
        failed(error, QStringLiteral("Failed to initialize from project"));
        if (ProjectInitError::fromException(error).kind == ProjectInitErrorKind::filesMissing)
            s.healMissingAudio(LogText(error).text(), generation);
    }
}

QCoro::Task<void> SessionOpening::runAutoInitOnce()
{
    if (m_autoInit) {
        const auto running = m_autoInit;
        co_await running->wait();
        co_return;
    }
    SessionCore &s = m_session;
    const EditorSyncDependencies deps = s.context().sync;
    if (!deps.recordingRepository || !deps.veskRepository)
        co_return;
    const auto mine = Completion::create();
    m_autoInit = mine;
    const SessionWatch alive = s.watch();
    const auto showError = [&] {
        TranscriptEditChanges c;
        c.syncStatus = SyncStatus::error;
        c.isCorruptRecording = false;
        s.emitSnapshot(s.state().copyWith(c));
    };
    try {
        auto reading = deps.recordingRepository->getById(s.recordingId());
        const std::optional<Recording> recording = co_await std::move(reading);
        if (alive && !s.closingOrClosed()) {
            if (!recording) {
                showError();
            } else {
                auto listing = deps.veskRepository->getForRecording(recording->ownerId, recording->id);
                const QList<Vesk> vesks = co_await std::move(listing);
                if (alive && !s.closingOrClosed()) {
                    auto opening = initializeForRecording(vesks, *recording);
                    co_await std::move(opening);
                    if (alive && !s.closingOrClosed() && !s.context().handle)
                        showError();
                }
            }
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Auto-initialize failed"), std::current_exception());
        if (alive && !s.closingOrClosed())
            showError();
    }
    if (alive.exists() && m_autoInit == mine)
        m_autoInit.reset();
    mine->complete();
}

QCoro::Task<std::optional<QString>> SessionOpening::getAuthToken()
{
    try {
        std::shared_ptr<auth::VeskAuthClient> client = m_session.context().sync.auth;
        if (!client)
            client = AppConfig::auth();
        if (!client)
            throw std::runtime_error("no sign-in client");
        auto asking = client->credentials();
        const auth::VeskAuthCredentials credentials = co_await std::move(asking);
        co_return credentials.accessToken;
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to get auth token: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<QString> SessionOpening::workingAudioPath(std::optional<QString> audioFileId, QString localPath)
{
    const auto readiness = m_session.context().sync.attachmentSyncService;
    if (!audioFileId || !readiness)
        co_return localPath;
    // The readiness service keeps working copies under the media queue's file
    // id, which is the key without its extension ("<id>.wav" names "<id>").
    auto resolving =
        readiness->resolveWorkingAudioPath(PodcastAsset::audioId(*audioFileId), m_session.recordingId(), localPath);
    co_return co_await std::move(resolving);
}

// ---- following the recording's files ----

QCoro::Task<void> SessionOpening::startSync(bool force)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const auto readiness = s.context().sync.attachmentSyncService;
    if (!readiness || (!force && s.state().syncStatus == SyncStatus::downloading))
        co_return;
    readiness->retryNormalization(s.recordingId());
    // The engine starts while the snapshot is read; its failure shows when the opening awaits it.
    []() -> QCoro::Task<void> {
        try {
            co_await VeskEditorRuntime::ensureInitialized();
        } catch (const std::exception &) {
        }
    }();
    std::optional<Recording> recording;
    if (s.context().sync.recordingRepository) {
        auto reading = s.context().sync.recordingRepository->getById(s.recordingId());
        recording = co_await std::move(reading);
    }
    if (!alive || !recording || s.closingOrClosed())
        co_return;
    auto asking = readiness->getSnapshot(s.recordingId());
    const RecordingAttachmentSyncSnapshot first = co_await std::move(asking);
    if (!alive || s.closingOrClosed())
        co_return;
    applySnapshot(first);
    if (s.closingOrClosed())
        co_return;
    stopFollowing();
    m_snapshotSubscription = readiness->watch(s.recordingId(), [alive, self = this](const RecordingAttachmentSyncSnapshot &next) {
        if (alive && !alive->closingOrClosed())
            self->applySnapshot(next);
    });
    if (const auto tracker = s.context().sync.downloadTracker; tracker && !tracker->isDisposed()) {
        // A tag the home card already watches sends nothing to a new listener
        // until it moves: start from its progress now, as the card does.
        applyDownloadProgress(tracker->progressOf(s.recordingId()));
        m_downloadSubscription = tracker->watchByTag(s.recordingId(), [alive, self = this](const DownloadGroupProgress &p) {
            if (alive)
                self->applyDownloadProgress(p);
        });
    }
}

void SessionOpening::stopFollowing()
{
    m_snapshotSubscription.reset();
    m_downloadSubscription.reset();
    m_autoInitRetryTimer.reset();
}

QCoro::Task<void> SessionOpening::retryNormalization()
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const auto readiness = s.context().sync.attachmentSyncService;
    if (!readiness)
        co_return;
    auto resetting = readiness->resetForRecording(s.recordingId());
    co_await std::move(resetting);
    if (!alive || s.closingOrClosed())
        co_return;
    auto following = startSync();
    co_await std::move(following);
}

void SessionOpening::applySnapshot(const RecordingAttachmentSyncSnapshot &snapshot)
{
    SessionCore &s = m_session;
    if (s.closingOrClosed())
        return;
    SyncStatus status = SyncStatus::downloading;
    if (!snapshot.isEnabled)
        status = SyncStatus::notDownloaded;
    else if (snapshot.downloadFailed || snapshot.normalizationFailed)
        status = SyncStatus::error;
    else if (snapshot.isReady)
        status = SyncStatus::synced;
    const SyncStatus previous = s.state().syncStatus;
    if (previous != status)
        DebugLog::write(QStringLiteral("[podcast-sync] ") + s.recordingId() + QLatin1Char(' ')
                        + QString::fromUtf8(syncStatusName(previous)) + QStringLiteral(" -> ")
                        + QString::fromUtf8(syncStatusName(status)));
    TranscriptEditChanges c;
    c.syncStatus = status;
    c.isCorruptRecording = false;
    c.normalizationFailed = snapshot.normalizationFailed;
    c.uploadFailed = snapshot.uploadFailed;
    c.downloadFailed = snapshot.downloadFailed;
    c.downloadedFileCount = snapshot.downloadedFileCount;
    c.totalFileCount = snapshot.totalFileCount;
    c.isNormalizing = snapshot.isNormalizing;
    c.normalizedFileCount = snapshot.normalizedFileCount;
    c.totalNormalizationCount = snapshot.totalNormalizationCount;
    if (snapshot.normalizationFraction)
        c.normalizationFraction = *snapshot.normalizationFraction;
    else
        c.clearNormalizationFraction = true;
    c.normalizationStalled = snapshot.normalizationStalled;
    c.normalizationCancelled = false;
    if (status != SyncStatus::downloading) {
        c.bytesDownloaded = 0;
        c.bytesTotalLowerBound = 0;
        c.downloadExpectedFiles = 0;
        c.activeDownloadFiles = 0;
        c.clearBytesTotal = true;
        c.clearDownloadFraction = true;
        c.clearDownloadBytesPerSecond = true;
    }
    s.emitSnapshot(s.state().copyWith(c));
    if (!snapshot.isReady || s.context().handle)
        return;
    const bool deferred = s.context().lastInitFailureAt && s.state().projectInitError
                          && s.context().lastInitFailureAt->msecsTo(s.clock().now()) < kDeferral.count();
    if (deferred) {
        armDeferredRetry();
        return;
    }
    [](SessionOpening *self) -> QCoro::Task<void> { co_await self->runAutoInitOnce(); }(this);
}

void SessionOpening::armDeferredRetry()
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    m_autoInitRetryTimer = s.timers().singleShot(kRetryDelay, [alive, self = this] {
        if (!alive)
            return;
        SessionCore &session = *alive;
        if (session.closingOrClosed() || session.context().handle || !session.state().projectInitError
            || session.state().syncStatus == SyncStatus::downloading)
            return;
        [](SessionOpening *opening) -> QCoro::Task<void> { co_await opening->runAutoInitOnce(); }(self);
    });
}

void SessionOpening::applyDownloadProgress(const DownloadGroupProgress &progress)
{
    SessionCore &s = m_session;
    if (s.closingOrClosed())
        return;
    TranscriptEditChanges c;
    c.bytesDownloaded = progress.bytes;
    const bool totalKnown = progress.totalsKnown && progress.files > 0;
    if (totalKnown)
        c.bytesTotal = progress.totalBytes;
    else
        c.clearBytesTotal = true;
    c.bytesTotalLowerBound = progress.totalBytes;
    if (const std::optional<double> value = progress.value())
        c.downloadFraction = *value;
    else
        c.clearDownloadFraction = true;
    c.downloadExpectedFiles = progress.files;
    c.activeDownloadFiles = progress.active;
    if (progress.bytesPerSecond)
        c.downloadBytesPerSecond = *progress.bytesPerSecond;
    else
        c.clearDownloadBytesPerSecond = true;
    s.emitSnapshot(s.state().copyWith(c));
}

} // namespace corvane
