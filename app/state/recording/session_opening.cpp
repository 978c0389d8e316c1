#include "app/state/recording/session_opening.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/transcript_edit_cubit.h"

#include <QFileInfo>
#include <QPointer>

namespace corvane {

namespace {

// The audio file id of a storage key: the key itself when it is a plain name.
std::optional<QString> audioFileIdOf(const QString &key)
{
    if (key.isEmpty() || key.contains(QLatin1Char('/')))
        return std::nullopt;
    return key;
}

} // namespace

bool SessionOpening::stillCurrent(int generation) const
{
    const TranscriptEditCubit &s = m_session;
    return !s.m_isClosing && !s.m_isClosed && generation == s.m_initGeneration
           && s.m_loadGeneration.isCurrentFor(s.recordingId());
}

QCoro::Task<void> SessionOpening::initializeForRecording(QList<Vesk> vesks, Recording recording)
{
    TranscriptEditCubit &s = m_session;
    if (s.m_isClosing || s.m_isClosed)
        co_return;
    if (m_inFlight) {
        const auto running = m_inFlight;
        co_await running->wait();
        co_return;
    }
    if (s.m_handle)
        co_return;
    const int generation = ++s.m_initGeneration;
    const auto mine = Completion::create();
    m_inFlight = mine;
    std::exception_ptr failure;
    try {
        auto running = run(std::move(vesks), std::move(recording), generation);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_inFlight == mine)
        m_inFlight.reset();
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> SessionOpening::run(QList<Vesk> vesks, Recording recording, int generation)
{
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
    TranscriptEditCubit &s = m_session;
    const ProjectInitError classified = ProjectInitError::fromException(error);
    static const char *const kinds[] = {"cancelled", "filesMissing", "schemaMismatch", "unknown"};
    AppLogger::error(what + QStringLiteral(" (recording=") + s.recordingId() + QStringLiteral(", kind=")
                         + QString::fromUtf8(kinds[int(classified.kind)]) + QStringLiteral(")"),
                     error);
    s.m_lastInitFailureAt = s.m_clock.now();
    TranscriptEditChanges c;
    c.isLoading = false;
    c.projectInitError = classified;
    s.emitSnapshot(s.state().copyWith(c));
}

QCoro::Task<void> SessionOpening::fromImport(QList<Vesk> vesks, Recording recording, int generation)
{
    TranscriptEditCubit &s = m_session;
    const QPointer<TranscriptEditCubit> alive(&s);
    const EditorSyncDependencies deps = s.m_sync;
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
        audioPath = *audio;
        if (!stillCurrent(generation))
            co_return;
    } catch (...) {
        failed(std::current_exception(), QStringLiteral("Failed to initialize from recording import"));
        co_return;
    }

    try {
        if (alive && !s.m_isClosed) {
            TranscriptEditChanges c;
            c.isLoading = true;
            s.emitSnapshot(s.state().copyWith(c));
        }
        auto starting = VeskEditorRuntime::ensureInitialized();
        co_await std::move(starting);
        if (!alive || !stillCurrent(generation))
            co_return;
        RecordingImportRequest request;
        request.recordingId = s.recordingId();
        request.audioPath = audioPath;
        request.transcriptPath = transcriptPath;
        request.projectDir = projectDir;
        request.audioFileId = audioFileId;
        request.musicDetectModelPath = VeskEditorService::resolveMusicDetectModelPath();
        request.generation = s.m_loadGeneration;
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
        if (currentAfterImport) {
            s.setEngineHandle(handle);
            auto ready = afterLoading(generation, false);
            co_await std::move(ready);
        }
        // Whether or not the attempt is still current, the files the engine
        // wrote are recorded and queued.
        if (alive && deps.recordingRepository) {
            try {
                auto remember = [alive](const QString &id) {
                    if (alive)
                        alive->rememberOwnVeskprojFileId(id);
                };
                auto processing =
                    s.m_saving->persistence().processSavedFilesFromImport(files, remember, s.recordingId(), deps.targets());
                const std::optional<QString> projectFile = co_await std::move(processing);
                if (alive)
                    s.rememberOwnVeskprojFileId(projectFile);
            } catch (const SavedFileProcessingException &e) {
                AppLogger::error(QStringLiteral("Import saved-files processing deferred"), e);
                if (alive) {
                    s.notifySaveFailed();
                    if (!s.m_isClosing)
                        s.scheduleDebouncedSave();
                }
            }
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Failed to initialize from import"), std::current_exception());
        if (alive && !s.m_isClosed) {
            TranscriptEditChanges c;
            c.isLoading = false;
            s.emitSnapshot(s.state().copyWith(c));
        }
    }
}

QCoro::Task<void> SessionOpening::fromProject(QList<Vesk> vesks, Recording recording, int generation)
{
    TranscriptEditCubit &s = m_session;
    const QPointer<TranscriptEditCubit> alive(&s);
    const EditorSyncDependencies deps = s.m_sync;
    if (vesks.isEmpty() || !recording.veskprojFileId) {
        AppLogger::warning(QStringLiteral("No project files available for recording ") + recording.id);
        co_return;
    }
    s.rememberOwnVeskprojFileId(recording.veskprojFileId);
    try {
        if (!s.m_isClosed) {
            TranscriptEditChanges c;
            c.isLoading = true;
            c.clearProjectInitError = true;
            s.emitSnapshot(s.state().copyWith(c));
        }
        auto starting = VeskEditorRuntime::ensureInitialized();
        co_await std::move(starting);
        if (!alive || s.m_isClosed || !deps.recordingQueue || !deps.veskQueue)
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
        const auto local = [&](const std::optional<QString> &id) -> std::optional<QString> {
            if (!id || id->isEmpty())
                return std::nullopt;
            return deps.recordingQueue->getLocalFile(*id);
        };
        ProjectLoadRequest request;
        request.recordingId = s.recordingId();
        request.projectPath = *project;
        request.projectDir = QFileInfo(*project).path();
        request.audioPath = *audio;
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
                request.sessionAudioPaths << *a;
                request.sessionUnitsPaths << *u;
            }
        }
        request.musicDetectModelPath = VeskEditorService::resolveMusicDetectModelPath();
        request.generation = s.m_loadGeneration;
        if (!stillCurrent(generation))
            co_return;
        engine::VeskEditorHandlePtr handle;
        try {
            auto loading = VeskEditorService::loadOrReloadProject(request);
            handle = co_await std::move(loading);
        } catch (const StaleEngineLoadException &) {
            co_return;
        }
        if (!alive || !handle || !stillCurrent(generation))
            co_return;
        s.setEngineHandle(handle);
        auto ready = afterLoading(generation, true);
        co_await std::move(ready);
        if (!alive || !stillCurrent(generation))
            co_return;
        s.m_lastInitFailureAt.reset();
        TranscriptEditChanges c;
        c.clearProjectInitError = true;
        s.emitSnapshot(s.state().copyWith(c));
        auto asking = EditorSavedFilesWriter::hasPending(s.recordingId(), deps.recordingQueue);
        if (co_await std::move(asking) && alive)
            s.scheduleDebouncedSave();
    } catch (...) {
        if (!alive)
            co_return;
        const std::exception_ptr error = std::current_exception();
        failed(error, QStringLiteral("Failed to initialize from project"));
        if (ProjectInitError::fromException(error).kind == ProjectInitErrorKind::filesMissing) {
            // Audio that is still syncing may be fetched; the opening is retried then.
            [](SessionHealing *healing, QString text, int gen) -> QCoro::Task<void> {
                auto healing_ = healing->healMissingEngineAudio(std::move(text), gen);
                co_await std::move(healing_);
            }(s.m_healing.get(), LogText(error).text(), generation);
        }
    }
}

QCoro::Task<void> SessionOpening::runAutoInitOnce()
{
    if (m_autoInit) {
        const auto running = m_autoInit;
        co_await running->wait();
        co_return;
    }
    TranscriptEditCubit &s = m_session;
    const EditorSyncDependencies deps = s.m_sync;
    if (!deps.recordingRepository || !deps.veskRepository)
        co_return;
    const auto mine = Completion::create();
    m_autoInit = mine;
    const QPointer<TranscriptEditCubit> alive(&s);
    const auto showError = [&] {
        TranscriptEditChanges c;
        c.syncStatus = SyncStatus::error;
        c.isCorruptRecording = false;
        s.emitSnapshot(s.state().copyWith(c));
    };
    try {
        auto reading = deps.recordingRepository->getById(s.recordingId());
        const std::optional<Recording> recording = co_await std::move(reading);
        if (alive && !s.m_isClosed) {
            if (!recording) {
                showError();
            } else {
                auto listing = deps.veskRepository->getForRecording(recording->ownerId, recording->id);
                const QList<Vesk> vesks = co_await std::move(listing);
                if (alive && !s.m_isClosed) {
                    auto opening = initializeForRecording(vesks, *recording);
                    co_await std::move(opening);
                    if (alive && !s.m_isClosed && !s.m_handle)
                        showError();
                }
            }
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Auto-initialize failed"), std::current_exception());
        if (alive && !s.m_isClosed)
            showError();
    }
    if (m_autoInit == mine)
        m_autoInit.reset();
    mine->complete();
}

QCoro::Task<void> SessionOpening::afterLoading(int generation, bool)
{
    TranscriptEditCubit &s = m_session;
    const engine::VeskEditorHandlePtr handle = s.m_handle;
    auto parking = s.corrections().assertStemFillPark(handle);
    co_await std::move(parking);
    if (!stillCurrent(generation))
        co_return;
    s.corrections().startStemStatusPolling();
    std::optional<qint64> active;
    try {
        auto asking = handle->getActiveCommitId();
        const auto id = co_await std::move(asking);
        if (id)
            active = qint64(*id);
    } catch (...) {
    }
    if (!stillCurrent(generation))
        co_return;
    RefreshOptions options;
    options.isLoading = false;
    options.currentCommitId = active;
    auto refreshing = s.emitRefreshedState(options);
    co_await std::move(refreshing);
    if (stillCurrent(generation))
        s.processing().scheduleEffectsAndVstSetup(generation);
}

} // namespace corvane
