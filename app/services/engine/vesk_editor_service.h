#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/settled.h"
#include "app/state/recording/editor_saved_files_writer.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace corvane {

class AsyncMutex;
class Clock;

// A load or import overtaken by a later one, or whose recording's saved files
// were cleared meanwhile; it never reached the engine.
class StaleEngineLoadException : public std::runtime_error {
public:
    StaleEngineLoadException() : std::runtime_error("StaleEngineLoadException: load superseded before it ran") {}
};

// The shared handle still holds edits of another recording that were neither
// saved nor given up; re-targeting it would lose them, so the open is refused
// and the handle left as it was.
class UnsavedEngineChangesException : public std::runtime_error {
public:
    explicit UnsavedEngineChangesException(const QString &recordingId);
    QString recordingId;
};

using DetectorResultCallback = std::function<void(const engine::DetectorRunResult &, const SavedFilesGeneration &)>;

struct ProjectLoadRequest {
    QString recordingId;
    QString projectPath;
    bool forceReload = false;
    QString projectDir;
    QString audioPath;
    std::optional<QString> audioFileId;
    std::optional<QString> workingStatePath;
    std::optional<QString> namedStatesPath;
    std::optional<QString> detectorStatePath;
    QStringList sessionAudioPaths;
    QStringList sessionUnitsPaths;
    std::optional<QString> musicDetectModelPath;
    SavedFilesGeneration generation;
    DetectorResultCallback onDetectorResult;
};

struct RecordingImportRequest {
    QString recordingId;
    QString audioPath;
    QString transcriptPath;
    QString projectDir;
    std::optional<QString> audioFileId;
    std::optional<QString> musicDetectModelPath;
    SavedFilesGeneration generation;
    DetectorResultCallback onDetectorResult;
};

using ImportedHandle = std::tuple<engine::VeskEditorHandlePtr, std::vector<engine::SavedFile>>;

// The two plug-in bundles in host order (Vantel first), or the chains whose
// bundle was not found.
struct CORVANE_APP_EXPORT VstChainBundles {
    QStringList bundlePaths;
    QStringList missing;
    static VstChainBundles resolve(const std::optional<QString> &vantelPath, const std::optional<QString> &clampelPath);
};

// The owner of the process's one engine session. It re-targets the shared
// handle from recording to recording and runs every load, import, save,
// pending-changes test and disposal under the engine lock "engineLock".
class CORVANE_APP_EXPORT VeskEditorService {
public:
    // How a new engine session is made; tests wrap these to count or observe.
    struct SessionFactory {
        std::function<QCoro::Task<engine::VeskEditorHandlePtr>(const ProjectLoadRequest &)> loadProject;
        std::function<QCoro::Task<ImportedHandle>(const RecordingImportRequest &)> importRecording;
    };

    static QCoro::Task<engine::VeskEditorHandlePtr> loadOrReloadProject(ProjectLoadRequest request);
    static QCoro::Task<ImportedHandle> importOrReloadRecording(RecordingImportRequest request);
    // Absent when the handle holds another recording (or none).
    static QCoro::Task<std::optional<std::vector<engine::SavedFile>>> saveProjectForRecording(QString recordingId,
                                                                                              bool onlyIfDirty = false);
    static QCoro::Task<bool> hasPendingChangesForRecording(QString recordingId);

    // Runs an export render while holding the project: loads of another
    // project and every import wait until it ends.
    template<typename Fn>
    static auto holdProjectDuring(Fn body) -> decltype(body())
    {
        using T = typename decltype(body())::value_type;
        return holdImpl<T>(std::move(body));
    }
    static bool loadWaitsForExport(const QString &projectPath, bool forceReload);
    static bool exportHoldActive();

    static QCoro::Task<void> invalidateForRecording(QString recordingId);
    static QCoro::Task<void> disposeIfHoldsRecording(QString recordingId);
    static QCoro::Task<void> disposeSharedHandle();
    static QCoro::Task<std::optional<QString>> currentlyLoadedRecordingId();

    // The recording's unsaved engine edits are given up: a later re-target
    // may drop them.
    static void releaseUnsavedChangesOf(const QString &recordingId);

    static QCoro::Task<void> ensureVstInitialized(engine::VeskEditorHandlePtr handle);
    static std::optional<QString> resolveVantelVstPluginPath();
    static std::optional<QString> resolveClampelVstPluginPath();
    static std::optional<QString> resolveMusicDetectModelPath();
    static std::optional<QString> resolveEnhancementModelPath();

    // Read-only views of what is recorded as loaded.
    static engine::VeskEditorHandlePtr sharedHandle();
    static std::optional<QString> loadedRecordingId();
    static std::optional<QString> loadedProjectPath();

    // Tests: the clock of the engine lock, the session factory, a full reset
    // (the shared handle is dropped without the dispose sequence).
    static void setClockForTesting(const Clock *clock);
    static void setSessionFactoryForTesting(std::optional<SessionFactory> factory);
    static void resetForTesting();
    static AsyncMutex &engineLock();

private:
    static QCoro::Task<void> waitForExportHold();
    static QCoro::Task<qint64> submitLoad(bool waitForHold, SavedFilesGeneration generation, QString recordingId);
    static std::shared_ptr<corvane::Completion> beginHold();
    static void endHold(const std::shared_ptr<corvane::Completion> &hold);

    template<typename T, typename Fn>
    static QCoro::Task<T> holdImpl(Fn body)
    {
        auto hold = beginHold();
        auto running = settle<T>(std::make_shared<Fn>(std::move(body)));
        Settled<T> result = co_await std::move(running);
        endHold(hold);
        if constexpr (std::is_void_v<T>)
            result.take();
        else
            co_return result.take();
    }
};

} // namespace corvane
