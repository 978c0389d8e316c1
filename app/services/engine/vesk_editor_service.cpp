/*
 * Keeps one engine handle for the whole process and points it at one recording at a time. Loads
 * first pass submitLoad, which may wait for an export and gives them a sequence number, and then
 * run under engineLock, where enterLoad turns away overtaken ones and the handle is created or
 * re-targeted. Saving, querying and disposing queue on the same lock. Code that runs inside the
 * lock, such as disposeSequence, must not await a method that takes it: that run would wait for
 * itself.
 */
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

// recordLoaded fills the loaded fields after a successful load, and disposeSequence empties them
// with the handle. A handle without a loadedRecordingId occurs while a project reload is under
// way. The four plug-in and model paths are caches filled at the first successful lookup.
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
    if (state().factory) {
        auto loading = state().factory->loadProject(r);
        co_return co_await std::move(loading);
    }
    // The converted values are locals of this coroutine, so they stay alive until the awaited
    // engine call has ended. The request comes by reference, so the caller must keep it alive too;
    // loadOrReloadProject holds it in the closure that runs under the lock.
    const std::string projectPath = str(r.projectPath), audioPath = str(r.audioPath), projectDir = str(r.projectDir);
    const auto audios = strs(r.sessionAudioPaths), units = strs(r.sessionUnitsPaths);
    const auto working = str(r.workingStatePath), named = str(r.namedStatesPath), detector = str(r.detectorStatePath);
    const auto model = str(r.musicDetectModelPath), audioFileId = str(r.audioFileId);
    const std::optional<std::string> recordingId = str(r.recordingId);
    auto loading = engine::VeskEditorHandle::loadProject(projectPath, audioPath, projectDir, audios, units, working,
                                                         named, detector, model, audioFileId, recordingId);
    co_return co_await std::move(loading);
}

QCoro::Task<ImportedHandle> engineImportRecording(const RecordingImportRequest &r)
{
    if (state().factory) {
        auto importing = state().factory->importRecording(r);
        co_return co_await std::move(importing);
    }
    const std::string audioPath = str(r.audioPath), transcriptPath = str(r.transcriptPath),
                      projectDir = str(r.projectDir);
    const auto model = str(r.musicDetectModelPath), audioFileId = str(r.audioFileId);
    const std::optional<std::string> recordingId = str(r.recordingId);
    auto importing = engine::VeskEditorHandle::importRecording(audioPath, transcriptPath, projectDir, model,
                                                               audioFileId, recordingId);
    co_return co_await std::move(importing);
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
    // The local copy keeps the handle usable through the suspensions below. Each step has its own
    // try block, so a failure in one doesn't skip the ones after it.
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
    // Cleared after the engine has been asked to stop its work. vstInitialized belongs to the
    // handle, so the next handle must have its hosts set up afresh.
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
    // Edits given up through releaseUnsavedChangesOf don't count. The target isn't looked at, so a
    // forced reload of the same recording is refused too while it has unsaved changes.
    if (!s.sharedHandle || !held || s.releasedRecordings.contains(*held))
        co_return;
    const VeskEditorHandlePtr handle = s.sharedHandle;
    if (co_await handle->hasUnsavedProjectChanges())
        throw UnsavedEngineChangesException(*held);
}

// Before the lock: waits for an export hold when asked to, refuses a stale
// generation and takes the load's number in the sequence.
// Inside the lock: a load overtaken by a later one, or whose generation went
// stale, ends here; otherwise the runtime is started.
QCoro::Task<void> enterLoad(qint64 sequence, SavedFilesGeneration generation, QString recordingId)
{
    // If loads 4 and 5 are both submitted while the lock is busy, 4 finds loadSequence at 5 and
    // throws, and 5 goes on. A load already past these tests isn't interrupted; the later one runs
    // after it.
    const auto stillCurrent = [&] {
        if (state().loadSequence != sequence || !generation.isCurrentFor(recordingId))
            throw StaleEngineLoadException();
    };
    stillCurrent();
    co_await VeskEditorRuntime::ensureInitialized();
    // Starting the runtime may suspend, and a newer load can arrive meanwhile, so the test is
    // repeated before the handle is touched.
    stillCurrent();
}

// A failed re-target disposes the shared handle, so it can never be saved
// into the wrong project, and rethrows.
template<typename T>
QCoro::Task<T> disposeOnFailure(QCoro::Task<T> reloading)
{
    // C++ doesn't allow co_await in a catch handler, so the failure is kept and the disposal runs
    // after it. disposeSequence is called directly because the caller already holds engineLock;
    // disposeSharedHandle would queue behind the run that awaits it.
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(reloading));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await disposeSequence();
        std::rethrow_exception(failure);
    }
    co_return std::move(*value);
}

// Called once the engine has taken the project. An import passes no project path, so a later load
// of that project finds no match and reloads instead of reusing the handle. Removing the id from
// releasedRecordings makes edits from now on count as unsaved again.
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

// Only a found path is remembered. While the slot is empty each call searches again, so a bundle
// installed later is picked up without a restart.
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

// All or nothing: bundlePaths is filled only when both paths are present, with VANTEL first. If
// either is absent or empty, its name goes into missing and bundlePaths stays empty.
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

// Created at first use, so that a clock set beforehand is the one it measures with.
AsyncMutex &VeskEditorService::engineLock()
{
    ServiceState &s = state();
    if (!s.engineLock)
        s.engineLock = std::make_unique<AsyncMutex>(QStringLiteral("engineLock"), s.clock ? *s.clock : Clock::system());
    return *s.engineLock;
}

// A loop, because another hold may have begun by the time a waiter resumes. The local copy keeps
// the event alive during the wait: its awaiter holds a plain pointer, and endHold drops the
// reference in the state.
QCoro::Task<void> VeskEditorService::waitForExportHold()
{
    while (state().exportHold) {
        const auto hold = state().exportHold;
        co_await hold->wait();
    }
}

// Runs before the lock is taken, so a load waiting for an export doesn't block saves and queries.
// The generation is tested after the wait, since it may go stale during it. A stale load throws
// before taking a number and so doesn't overtake a valid one.
QCoro::Task<qint64> VeskEditorService::submitLoad(bool waitForHold, SavedFilesGeneration generation,
                                                  QString recordingId)
{
    if (waitForHold)
        co_await waitForExportHold();
    if (!generation.isCurrentFor(recordingId))
        throw StaleEngineLoadException();
    co_return ++state().loadSequence;
}

// Three cases are told apart under the lock: with no handle yet, one is created; for the same
// project without forceReload, the handle is returned as it is; otherwise the existing handle is
// re-targeted, so copies of it held elsewhere then refer to the new project.
QCoro::Task<VeskEditorHandlePtr> VeskEditorService::loadOrReloadProject(ProjectLoadRequest request)
{
    auto submitting = submitLoad(loadWaitsForExport(request.projectPath, request.forceReload), request.generation,
                                 request.recordingId);
    const qint64 sequence = co_await std::move(submitting);
    // The request moves into the closure only now, after submitLoad has received its generation
    // and id. AsyncMutex keeps the closure on the heap during the run, so its captures survive the
    // suspensions inside.
    auto body = [request = std::move(request), sequence]() -> QCoro::Task<VeskEditorHandlePtr> {
            ServiceState &s = state();
            auto entering = enterLoad(sequence, request.generation, request.recordingId);
            co_await std::move(entering);
            if (!s.sharedHandle) {
                co_await VeskEditorRuntime::ensureInitialized();
                VeskEditorHandlePtr handle = co_await engineLoadProject(request);
                s.sharedHandle = handle;
                recordLoaded(request.recordingId, request.projectPath, request.projectDir, request.generation);
                co_return handle;
            }
            if (!request.forceReload && s.loadedProjectPath == request.projectPath) {
                // co_return of a member would move out of it: return a copy.
                const VeskEditorHandlePtr same = s.sharedHandle;
                co_return same;
            }
            // Must come before clearLoaded, which erases the id that the test reads. When it
            // throws, the handle and the record of its project are unchanged.
            co_await refuseRetargetWithUnsavedEdits();
            const VeskEditorHandlePtr handle = s.sharedHandle;
            // Until recordLoaded runs, the getters that don't take the lock answer none instead of
            // the old project.
            clearLoaded();
            const auto previousGeneration = s.loadedGeneration;
            std::optional<engine::DetectorRunResult> detectors;
            {
                const std::string projectPath = str(request.projectPath), audioPath = str(request.audioPath),
                                  projectDir = str(request.projectDir);
                const auto audios = strs(request.sessionAudioPaths), units = strs(request.sessionUnitsPaths);
                const auto working = str(request.workingStatePath), named = str(request.namedStatesPath),
                           detector = str(request.detectorStatePath), audioFileId = str(request.audioFileId);
                const std::optional<std::string> recordingId = str(request.recordingId);
                auto reloading = disposeOnFailure(handle->reloadProject(projectPath, audioPath, projectDir, audios,
                                                                        units, working, named, detector, audioFileId,
                                                                        recordingId));
                detectors = co_await std::move(reloading);
            }
            // The detector result goes out with the generation loaded before this reload, not the
            // request's own.
            if (detectors && request.onDetectorResult && previousGeneration)
                request.onDetectorResult(*detectors, *previousGeneration);
            recordLoaded(request.recordingId, request.projectPath, request.projectDir, request.generation);
            co_return handle;
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("loadOrReloadProject"));
    co_return co_await std::move(locked);
}

// Unlike loadOrReloadProject it never reuses what is loaded: importing the recording already held
// re-targets the handle too. The answer pairs the handle with the files the engine returned.
QCoro::Task<ImportedHandle> VeskEditorService::importOrReloadRecording(RecordingImportRequest request)
{
    // Every import waits for a running export render.
    auto submitting = submitLoad(true, request.generation, request.recordingId);
    const qint64 sequence = co_await std::move(submitting);
    auto body = [request = std::move(request), sequence]() -> QCoro::Task<ImportedHandle> {
            ServiceState &s = state();
            auto entering = enterLoad(sequence, request.generation, request.recordingId);
            co_await std::move(entering);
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
            {
                const std::string audioPath = str(request.audioPath), transcriptPath = str(request.transcriptPath),
                                  projectDir = str(request.projectDir);
                const auto model = str(request.musicDetectModelPath), audioFileId = str(request.audioFileId);
                const std::optional<std::string> recordingId = str(request.recordingId);
                // The engine may hold part of the new recording after a
                // failure: it is disposed like a failed project reload.
                auto reloading = disposeOnFailure(
                    handle->reloadFromImport(audioPath, transcriptPath, projectDir, model, audioFileId, recordingId));
                reloaded = co_await std::move(reloading);
            }
            auto &[files, detectors] = reloaded;
            if (detectors && request.onDetectorResult && previousGeneration)
                request.onDetectorResult(*detectors, *previousGeneration);
            recordLoaded(request.recordingId, std::nullopt, request.projectDir, request.generation);
            co_return ImportedHandle{handle, std::move(files)};
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("importOrReloadRecording"));
    co_return co_await std::move(locked);
}

// Answers none when the engine doesn't hold this recording, an empty list when onlyIfDirty is set
// and nothing is unsaved, and otherwise what saveProject returns. A caller must not take none for
// a successful save.
QCoro::Task<std::optional<std::vector<engine::SavedFile>>>
VeskEditorService::saveProjectForRecording(QString recordingId, bool onlyIfDirty)
{
    auto body = [recordingId, onlyIfDirty]() -> QCoro::Task<std::optional<std::vector<engine::SavedFile>>> {
            ServiceState &s = state();
            if (!s.sharedHandle || s.loadedRecordingId != recordingId)
                co_return std::nullopt;
            const VeskEditorHandlePtr handle = s.sharedHandle;
            if (onlyIfDirty && !(co_await handle->hasUnsavedProjectChanges()))
                co_return std::vector<engine::SavedFile>{};
            co_return co_await handle->saveProject();
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("saveProjectForRecording"));
    co_return co_await std::move(locked);
}

QCoro::Task<bool> VeskEditorService::hasPendingChangesForRecording(QString recordingId)
{
    auto body = [recordingId]() -> QCoro::Task<bool> {
            ServiceState &s = state();
            if (!s.sharedHandle || s.loadedRecordingId != recordingId)
                co_return false;
            const VeskEditorHandlePtr handle = s.sharedHandle;
            co_return co_await handle->hasUnsavedProjectChanges();
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("hasPendingChangesForRecording"));
    co_return co_await std::move(locked);
}

// With a hold active and project A loaded, an unforced load of A goes on at once, while a forced
// one, or a load of B, would re-target the engine and must wait. With no path recorded, as after
// an import, every load waits.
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

// The caller must give the returned hold to endHold, or the loads waiting for it never resume. A
// second hold replaces the first in the state; waiters woken by the first then find the second and
// wait again.
std::shared_ptr<Completion> VeskEditorService::beginHold()
{
    auto hold = Completion::create();
    state().exportHold = hold;
    return hold;
}

void VeskEditorService::endHold(const std::shared_ptr<Completion> &hold)
{
    // Compared first, so that ending an older hold leaves a newer one in place. The state is
    // cleared before complete, which resumes the waiters on the spot: they test exportHold again
    // and would otherwise see the ended hold.
    if (state().exportHold == hold)
        state().exportHold.reset();
    hold->complete();
}

// The recording is compared inside the lock, after earlier loads and saves have finished, so a
// handle that has moved on to another recording is left alone. Unsaved changes aren't checked.
QCoro::Task<void> VeskEditorService::invalidateForRecording(QString recordingId)
{
    auto body = [recordingId]() -> QCoro::Task<void> {
            if (state().loadedRecordingId == recordingId)
                co_await disposeSequence();
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("invalidateForRecording"));
    co_await std::move(locked);
}

QCoro::Task<void> VeskEditorService::disposeIfHoldsRecording(QString recordingId)
{
    auto body = [recordingId]() -> QCoro::Task<void> {
            if (state().loadedRecordingId == recordingId)
                co_await disposeSequence();
        };
    auto locked = engineLock().run(std::move(body), QStringLiteral("disposeIfHoldsRecording"));
    co_await std::move(locked);
}

QCoro::Task<void> VeskEditorService::disposeSharedHandle()
{
    auto body = []() -> QCoro::Task<void> { co_await disposeSequence(); };
    auto locked = engineLock().run(std::move(body), QStringLiteral("disposeSharedHandle"));
    co_await std::move(locked);
}

// Queues on the lock, so it answers what is loaded after the operations submitted earlier;
// loadedRecordingId reads the state at once.
QCoro::Task<std::optional<QString>> VeskEditorService::currentlyLoadedRecordingId()
{
    auto body = []() -> QCoro::Task<std::optional<QString>> {
        const std::optional<QString> loaded = state().loadedRecordingId; // a copy, not the member itself
        co_return loaded;
    };
    auto locked = engineLock().run(std::move(body), QStringLiteral("currentlyLoadedRecordingId"));
    co_return co_await std::move(locked);
}

// Lets a re-target discard this recording's edits instead of throwing
// UnsavedEngineChangesException. It lasts until recordLoaded removes the id at the recording's
// next load.
void VeskEditorService::releaseUnsavedChangesOf(const QString &recordingId)
{
    state().releasedRecordings.insert(recordingId);
}

QCoro::Task<void> VeskEditorService::ensureVstInitialized(VeskEditorHandlePtr handle)
{
    if (state().vstInitialized || !handle)
        co_return;
    const auto bundles = VstChainBundles::resolve(resolveVantelVstPluginPath(), resolveClampelVstPluginPath());
    // The chain needs both bundles. vstInitialized stays false, so a later call looks for them
    // again.
    if (!bundles.missing.isEmpty())
        co_return;
    const auto paths = strs(bundles.bundlePaths);
    auto initializing = handle->initVstHostsManaged(paths);
    (void)co_await std::move(initializing);
    // The shared handle may have been disposed or replaced during the await; setting the flag then
    // would make a new handle skip its own set-up.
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

// These three getters don't queue on the lock, so they may see an operation half done.
VeskEditorHandlePtr VeskEditorService::sharedHandle() { return state().sharedHandle; }
std::optional<QString> VeskEditorService::loadedRecordingId() { return state().loadedRecordingId; }
std::optional<QString> VeskEditorService::loadedProjectPath() { return state().loadedProjectPath; }

// Dropping the lock makes the next engineLock call build one with the new clock. No run may be
// queued or running then, since a run uses its AsyncMutex again after waiting.
void VeskEditorService::setClockForTesting(const Clock *clock)
{
    state().clock = clock;
    state().engineLock.reset();
}

void VeskEditorService::setSessionFactoryForTesting(std::optional<SessionFactory> factory)
{
    state().factory = std::move(factory);
}

// The clock and the session factory are carried over. The lock, cached paths, export hold and
// handle reference are dropped without the stop calls of disposeSequence.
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
