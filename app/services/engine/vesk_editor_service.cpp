#include "app/services/engine/vesk_editor_service.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/async_mutex.h"
#include "app/services/engine/platform_assets.h"
#include "app/services/engine/vesk_editor_runtime.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

struct ServiceState {
    std::unique_ptr<AsyncMutex> engineLock;
    const Clock *clock = nullptr;
    VeskEditorHandlePtr sharedHandle;
    std::optional<QString> loadedRecordingId;
    std::optional<QString> loadedProjectPath;
    std::optional<QString> loadedProjectDir;
    std::optional<SavedFilesGeneration> loadedGeneration;
    qint64 loadSequence = 0;
    std::shared_ptr<Completion> exportHold;
    bool vstInitialized = false;
    std::optional<QString> vantelPluginPath, clampelPluginPath;
    std::optional<QString> musicDetectModelPath, enhancementModelPath;
    std::optional<VeskEditorService::SessionFactory> factory;
    QSet<QString> releasedRecordings; // unsaved edits given up
};

ServiceState &state()
{
    static ServiceState s;
    return s;
}

std::string str(const QString &s) { return s.toStdString(); }
std::optional<std::string> str(const std::optional<QString> &s)
{
    return s ? std::optional<std::string>(s->toStdString()) : std::nullopt;
}
std::vector<std::string> strs(const QStringList &list)
{
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const auto &s : list)
        out.push_back(s.toStdString());
    return out;
}

QCoro::Task<VeskEditorHandlePtr> engineLoadProject(const ProjectLoadRequest &r)
{
    if (state().factory)
        co_return co_await state().factory->loadProject(r);
    co_return co_await engine::VeskEditorHandle::loadProject(
        str(r.projectPath), str(r.audioPath), str(r.projectDir), strs(r.sessionAudioPaths), strs(r.sessionUnitsPaths),
        str(r.workingStatePath), str(r.namedStatesPath), str(r.detectorStatePath), str(r.musicDetectModelPath),
        str(r.audioFileId), str(r.recordingId));
}

QCoro::Task<ImportedHandle> engineImportRecording(const RecordingImportRequest &r)
{
    if (state().factory)
        co_return co_await state().factory->importRecording(r);
    co_return co_await engine::VeskEditorHandle::importRecording(str(r.audioPath), str(r.transcriptPath),
                                                                 str(r.projectDir), str(r.musicDetectModelPath),
                                                                 str(r.audioFileId), str(r.recordingId));
}

void clearLoaded()
{
    ServiceState &s = state();
    s.loadedProjectPath.reset();
    s.loadedProjectDir.reset();
    s.loadedRecordingId.reset();
}

// Inside the lock. Each step may fail; the state is cleared in any case.
QCoro::Task<void> disposeSequence()
{
    ServiceState &s = state();
    const VeskEditorHandlePtr handle = s.sharedHandle;
    if (!handle)
        co_return;
    try {
        const uint64_t generation = handle->getBreathScanGeneration();
        handle->cancelBreathScan(generation);
    } catch (...) {
    }
    try {
        co_await handle->stopAudio();
    } catch (...) {
    }
    try {
        co_await handle->quiesceDetectors();
    } catch (...) {
    }
    try {
        co_await handle->stopStemWorkerAndClose();
    } catch (...) {
    }
    s.sharedHandle.reset();
    s.vstInitialized = false;
    clearLoaded();
    s.loadedGeneration.reset();
}

// Inside the lock, before the shared handle is re-targeted: edits of the
// recording it holds are never dropped silently.
QCoro::Task<void> refuseRetargetWithUnsavedEdits()
{
    ServiceState &s = state();
    const auto held = s.loadedRecordingId;
    if (!s.sharedHandle || !held || s.releasedRecordings.contains(*held))
        co_return;
    const VeskEditorHandlePtr handle = s.sharedHandle;
    if (co_await handle->hasUnsavedProjectChanges())
        throw UnsavedEngineChangesException(*held);
}

void recordLoaded(const QString &recordingId, std::optional<QString> projectPath, const QString &projectDir,
                  const SavedFilesGeneration &generation)
{
    ServiceState &s = state();
    s.loadedRecordingId = recordingId;
    s.loadedProjectPath = std::move(projectPath);
    s.loadedProjectDir = projectDir;
    s.loadedGeneration = generation;
    s.releasedRecordings.remove(recordingId);
}

std::optional<QString> firstReadableDirectory(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isDir())
            continue;
        QDir dir(candidate);
        if (!dir.isReadable())
            continue;
        dir.entryList(); // an unlistable folder counts as not readable
        if (dir.exists())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> resolveBundle(std::optional<QString> &slot, const QString &name)
{
    if (!slot)
        slot = firstReadableDirectory(platformAssets().vstPluginCandidates(name));
    return slot;
}

std::optional<QString> resolveModel(std::optional<QString> &slot, const QString &relative)
{
    if (!slot) {
        for (const QString &candidate : platformAssets().modelCandidates(relative))
            if (QFileInfo(candidate).isFile()) {
                slot = candidate;
                break;
            }
    }
    return slot;
}

} // namespace

UnsavedEngineChangesException::UnsavedEngineChangesException(const QString &id)
    : std::runtime_error(("The engine still holds unsaved changes of recording " + id
                          + "; they must be saved before another project is opened")
                             .toStdString())
    , recordingId(id)
{
}

VstChainBundles VstChainBundles::resolve(const std::optional<QString> &vantelPath,
                                         const std::optional<QString> &clampelPath)
{
    VstChainBundles out;
    if (!vantelPath || vantelPath->isEmpty())
        out.missing << QStringLiteral("VANTEL");
    if (!clampelPath || clampelPath->isEmpty())
        out.missing << QStringLiteral("Clampel");
    if (out.missing.isEmpty())
        out.bundlePaths = {*vantelPath, *clampelPath};
    return out;
}

AsyncMutex &VeskEditorService::engineLock()
{
    ServiceState &s = state();
    if (!s.engineLock)
        s.engineLock = std::make_unique<AsyncMutex>(QStringLiteral("engineLock"), s.clock ? *s.clock : Clock::system());
    return *s.engineLock;
}

QCoro::Task<void> VeskEditorService::waitForExportHold()
{
    while (state().exportHold) {
        const auto hold = state().exportHold;
        co_await hold->wait();
    }
}

QCoro::Task<VeskEditorHandlePtr> VeskEditorService::loadOrReloadProject(ProjectLoadRequest request)
{
    if (loadWaitsForExport(request.projectPath, request.forceReload))
        co_await waitForExportHold();
    if (!request.generation.isCurrentFor(request.recordingId))
        throw StaleEngineLoadException();
    const qint64 sequence = ++state().loadSequence;
    co_return co_await engineLock().run(
        [request = std::move(request), sequence]() -> QCoro::Task<VeskEditorHandlePtr> {
            ServiceState &s = state();
            if (s.loadSequence != sequence || !request.generation.isCurrentFor(request.recordingId))
                throw StaleEngineLoadException();
            co_await VeskEditorRuntime::ensureInitialized();
            if (!request.generation.isCurrentFor(request.recordingId))
                throw StaleEngineLoadException();
            if (!s.sharedHandle) {
                co_await VeskEditorRuntime::ensureInitialized();
                VeskEditorHandlePtr handle = co_await engineLoadProject(request);
                s.sharedHandle = handle;
                recordLoaded(request.recordingId, request.projectPath, request.projectDir, request.generation);
                co_return handle;
            }
            if (!request.forceReload && s.loadedProjectPath == request.projectPath)
                co_return s.sharedHandle;
            co_await refuseRetargetWithUnsavedEdits();
            const VeskEditorHandlePtr handle = s.sharedHandle;
            clearLoaded();
            const auto previousGeneration = s.loadedGeneration;
            std::optional<engine::DetectorRunResult> detectors;
            std::exception_ptr failure;
            try {
                detectors = co_await handle->reloadProject(
                    str(request.projectPath), str(request.audioPath), str(request.projectDir),
                    strs(request.sessionAudioPaths), strs(request.sessionUnitsPaths), str(request.workingStatePath),
                    str(request.namedStatesPath), str(request.detectorStatePath), str(request.audioFileId),
                    str(request.recordingId));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                co_await disposeSequence();
                std::rethrow_exception(failure);
            }
            if (detectors && request.onDetectorResult && previousGeneration)
                request.onDetectorResult(*detectors, *previousGeneration);
            recordLoaded(request.recordingId, request.projectPath, request.projectDir, request.generation);
            co_return handle;
        },
        QStringLiteral("loadOrReloadProject"));
}

QCoro::Task<ImportedHandle> VeskEditorService::importOrReloadRecording(RecordingImportRequest request)
{
    co_await waitForExportHold();
    if (!request.generation.isCurrentFor(request.recordingId))
        throw StaleEngineLoadException();
    const qint64 sequence = ++state().loadSequence;
    co_return co_await engineLock().run(
        [request = std::move(request), sequence]() -> QCoro::Task<ImportedHandle> {
            ServiceState &s = state();
            if (s.loadSequence != sequence || !request.generation.isCurrentFor(request.recordingId))
                throw StaleEngineLoadException();
            co_await VeskEditorRuntime::ensureInitialized();
            if (!request.generation.isCurrentFor(request.recordingId))
                throw StaleEngineLoadException();
            if (!s.sharedHandle) {
                co_await VeskEditorRuntime::ensureInitialized();
                ImportedHandle imported = co_await engineImportRecording(request);
                s.sharedHandle = std::get<0>(imported);
                recordLoaded(request.recordingId, std::nullopt, request.projectDir, request.generation);
                co_return imported;
            }
            co_await refuseRetargetWithUnsavedEdits();
            const VeskEditorHandlePtr handle = s.sharedHandle;
            const auto previousGeneration = s.loadedGeneration;
            engine::ReloadImportResult reloaded;
            std::exception_ptr failure;
            try {
                reloaded = co_await handle->reloadFromImport(str(request.audioPath), str(request.transcriptPath),
                                                             str(request.projectDir), str(request.musicDetectModelPath),
                                                             str(request.audioFileId), str(request.recordingId));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The engine may hold part of the new recording now: saving
                // into the old project must not be possible.
                co_await disposeSequence();
                std::rethrow_exception(failure);
            }
            auto &[files, detectors] = reloaded;
            if (detectors && request.onDetectorResult && previousGeneration)
                request.onDetectorResult(*detectors, *previousGeneration);
            recordLoaded(request.recordingId, std::nullopt, request.projectDir, request.generation);
            co_return ImportedHandle{handle, std::move(files)};
        },
        QStringLiteral("importOrReloadRecording"));
}

QCoro::Task<std::optional<std::vector<engine::SavedFile>>>
VeskEditorService::saveProjectForRecording(QString recordingId, bool onlyIfDirty)
{
    co_return co_await engineLock().run(
        [recordingId, onlyIfDirty]() -> QCoro::Task<std::optional<std::vector<engine::SavedFile>>> {
            ServiceState &s = state();
            if (!s.sharedHandle || s.loadedRecordingId != recordingId)
                co_return std::nullopt;
            const VeskEditorHandlePtr handle = s.sharedHandle;
            if (onlyIfDirty && !co_await handle->hasUnsavedProjectChanges())
                co_return std::vector<engine::SavedFile>{};
            co_return co_await handle->saveProject();
        },
        QStringLiteral("saveProjectForRecording"));
}

QCoro::Task<bool> VeskEditorService::hasPendingChangesForRecording(QString recordingId)
{
    co_return co_await engineLock().run(
        [recordingId]() -> QCoro::Task<bool> {
            ServiceState &s = state();
            if (!s.sharedHandle || s.loadedRecordingId != recordingId)
                co_return false;
            const VeskEditorHandlePtr handle = s.sharedHandle;
            co_return co_await handle->hasUnsavedProjectChanges();
        },
        QStringLiteral("hasPendingChangesForRecording"));
}

bool VeskEditorService::loadWaitsForExport(const QString &projectPath, bool forceReload)
{
    const ServiceState &s = state();
    if (!s.exportHold)
        return false;
    if (forceReload)
        return true;
    return s.loadedProjectPath != projectPath;
}

bool VeskEditorService::exportHoldActive() { return bool(state().exportHold); }

std::shared_ptr<Completion> VeskEditorService::beginHold()
{
    auto hold = Completion::create();
    state().exportHold = hold;
    return hold;
}

void VeskEditorService::endHold(const std::shared_ptr<Completion> &hold)
{
    if (state().exportHold == hold)
        state().exportHold.reset();
    hold->complete();
}

QCoro::Task<void> VeskEditorService::invalidateForRecording(QString recordingId)
{
    co_await engineLock().run(
        [recordingId]() -> QCoro::Task<void> {
            if (state().loadedRecordingId == recordingId)
                co_await disposeSequence();
        },
        QStringLiteral("invalidateForRecording"));
}

QCoro::Task<void> VeskEditorService::disposeIfHoldsRecording(QString recordingId)
{
    co_await engineLock().run(
        [recordingId]() -> QCoro::Task<void> {
            if (state().loadedRecordingId == recordingId)
                co_await disposeSequence();
        },
        QStringLiteral("disposeIfHoldsRecording"));
}

QCoro::Task<void> VeskEditorService::disposeSharedHandle()
{
    co_await engineLock().run([]() -> QCoro::Task<void> { co_await disposeSequence(); },
                              QStringLiteral("disposeSharedHandle"));
}

QCoro::Task<std::optional<QString>> VeskEditorService::currentlyLoadedRecordingId()
{
    co_return co_await engineLock().run(
        []() -> QCoro::Task<std::optional<QString>> { co_return state().loadedRecordingId; },
        QStringLiteral("currentlyLoadedRecordingId"));
}

void VeskEditorService::releaseUnsavedChangesOf(const QString &recordingId)
{
    state().releasedRecordings.insert(recordingId);
}

QCoro::Task<void> VeskEditorService::ensureVstInitialized(VeskEditorHandlePtr handle)
{
    if (state().vstInitialized || !handle)
        co_return;
    const auto bundles = VstChainBundles::resolve(resolveVantelVstPluginPath(), resolveClampelVstPluginPath());
    if (!bundles.missing.isEmpty())
        co_return;
    (void)co_await handle->initVstHostsManaged(strs(bundles.bundlePaths));
    if (state().sharedHandle == handle)
        state().vstInitialized = true;
}

std::optional<QString> VeskEditorService::resolveVantelVstPluginPath()
{
    return resolveBundle(state().vantelPluginPath, QStringLiteral("plugin2.vst3"));
}

std::optional<QString> VeskEditorService::resolveClampelVstPluginPath()
{
    return resolveBundle(state().clampelPluginPath, QStringLiteral("plugin1.vst3"));
}

std::optional<QString> VeskEditorService::resolveMusicDetectModelPath()
{
    return resolveModel(state().musicDetectModelPath,
                        QStringLiteral("assets/music_detect/crnn_conformer_noisehn.onnx.enc"));
}

std::optional<QString> VeskEditorService::resolveEnhancementModelPath()
{
    return resolveModel(state().enhancementModelPath,
                        QStringLiteral("assets/audio_enhancement/gtcrn_postfilter_silence.onnx.enc"));
}

VeskEditorHandlePtr VeskEditorService::sharedHandle() { return state().sharedHandle; }
std::optional<QString> VeskEditorService::loadedRecordingId() { return state().loadedRecordingId; }
std::optional<QString> VeskEditorService::loadedProjectPath() { return state().loadedProjectPath; }

void VeskEditorService::setClockForTesting(const Clock *clock)
{
    state().clock = clock;
    state().engineLock.reset();
}

void VeskEditorService::setSessionFactoryForTesting(std::optional<SessionFactory> factory)
{
    state().factory = std::move(factory);
}

void VeskEditorService::resetForTesting()
{
    ServiceState &s = state();
    const Clock *clock = s.clock;
    auto factory = std::move(s.factory);
    s = ServiceState{};
    s.clock = clock;
    s.factory = std::move(factory);
}

} // namespace corvane
