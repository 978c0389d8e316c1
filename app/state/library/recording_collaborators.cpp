/*
 * Gathers the outside calls of the podcast library and hands the reset and the import their share.
 * withDefaults copies the set and fills the empty places with the real services, leaving given
 * ones as they are. resetSteps and importTools pass on what they find, so they belong on the
 * filled copy; on an unfilled one they would hand over empty functions.
 */
#include "app/state/library/recording_collaborators.h"

#include "app/app_config.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/preferences/video_source_store.h"
#include "app/services/storage/app_paths.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/editor_toast_presenter.h"
#include "app/state/sync_session.h"
#include "corvane/clock.h"

namespace corvane {

namespace {

// The runtime has to be initialised before the engine handle is used. Each task sits in its own
// block, so it is destroyed before the next step begins.
QCoro::Task<void> engineResetBreathData(QString projectDir, QStringList sourceIds)
{
    {
        auto pending = VeskEditorRuntime::ensureInitialized();
        co_await std::move(pending);
    }
    std::vector<std::string> ids;
    for (const QString &id : sourceIds)
        ids.push_back(id.toStdString());
    {
        auto pending = engine::VeskEditorHandle::resetBreathData(projectDir.toStdString(), ids);
        co_await std::move(pending);
    }
}

} // namespace

ImportNotices::~ImportNotices() = default;

RecordingReset::Steps RecordingCollaborators::resetSteps() const
{
    return {.resetBreathData = resetBreathData,
            .clearPendingSavedFiles = clearPendingSavedFiles,
            .invalidateEditorHandle = invalidateEditorHandle,
            .attachmentsDirectory = attachmentsDirectory,
            .assistantUrl = assistantUrl};
}

RecordingImport::Tools RecordingCollaborators::importTools(SyncSessionHolder &session,
                                                           std::shared_ptr<sync::SyncDatabase> db) const
{
    // The queue is passed as a function that asks the session at each call, so an import does not
    // hold on to a queue the session has since replaced.
    return {.db = std::move(db),
            .api = api,
            .podcastQueue = [&session] { return session.podcastQueue(); },
            .videoAudio = videoAudio.value_or(VideoAudioTools{}),
            .loadingToast = loadingToast,
            .saveVideoSource = saveVideoSource,
            .clock = clock};
}

RecordingCollaborators RecordingCollaborators::withDefaults(SyncSessionHolder &session,
                                                            std::shared_ptr<ImportNotices> notices) const
{
    // Works on a copy; the caller's set keeps its gaps and can be filled again for another
    // session.
    RecordingCollaborators c = *this;
    if (!c.resetBreathData)
        c.resetBreathData = engineResetBreathData;
    if (!c.clearPendingSavedFiles)
        c.clearPendingSavedFiles = [](QString id) { return EditorSavedFilesWriter::clearPendingForRecording(id); };
    if (!c.invalidateEditorHandle)
        c.invalidateEditorHandle = [](QString id) { return EditorHandleInvalidator::invalidateForRecording(id); };
    // A string has no unset form of its own, so an empty address counts as not given.
    if (c.assistantUrl.isEmpty())
        c.assistantUrl = AppConfig::assistantUrl();
    if (!c.attachmentsDirectory)
        c.attachmentsDirectory = [] { return AppPaths::attachments(); };
    // The session outlives the holders of its tree.
    if (!c.api)
        c.api = [&session] { return session.apiService(); };
    if (!c.refreshSyncStream)
        c.refreshSyncStream = [&session](QString reason) { return session.refreshSyncStream(std::move(reason)); };
    // Has to be filled before uploadFailed, whose default copies the toast sink as it is at that
    // moment.
    if (!c.toasts)
        c.toasts = presenterToastSink();
    if (!c.uploadFailed)
        c.uploadFailed = [toasts = c.toasts, notices](QPointer<QWidget> context, QString title, QString message) {
            // The QPointer turns null when the view is destroyed during the upload. The dialog
            // needs a living view, so the message then goes out as a toast.
            if (context && notices) {
                notices->uploadFailed(context, title, message);
                return;
            }
            toasts({.text = message, .kind = EditorToastKind::error, .dedupeKey = std::nullopt, .title = title});
        };
    if (!c.videoAudio)
        c.videoAudio = VideoAudioTools::engine();
    if (!c.loadingToast)
        c.loadingToast = [notices](QString message) -> std::function<void()> {
            // Without notices the result is an empty function, and calling one throws; whoever
            // receives the dismissal has to test it first.
            return notices ? notices->showLoading(message) : std::function<void()>();
        };
    if (!c.saveVideoSource)
        c.saveVideoSource = [](QString recordingId, QString videoPath) {
            VideoSourceStore().save(recordingId, videoPath);
        };
    if (!c.clock)
        c.clock = &Clock::system();
    if (!c.timers)
        c.timers = &TimerFactory::system();
    return c;
}

} // namespace corvane
