#pragma once

// The outside work of the podcast library holder, each replaceable in tests.

#include "app/app_export.h"
#include "app/state/library/recording_import.h"
#include "app/state/library/recording_reset.h"
#include "app/state/library/video_import_audio.h"
#include "app/state/recording/editor_toast.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class SyncSessionHolder;
class TimerFactory;
class VeskApiService;

// What the import shows outside the library's own state; the views fill it
// (the application gives a dialog and a loading toast).
class CORVANE_APP_EXPORT ImportNotices {
public:
    virtual ~ImportNotices();
    // Tells the user about a failed upload; `context` is the calling view,
    // gone when it was closed meanwhile.
    virtual void uploadFailed(QPointer<QWidget> context, const QString &title, const QString &message) = 0;
    // Shows a loading message without a close button; returns its dismissal.
    virtual std::function<void()> showLoading(const QString &message) = 0;
};

struct CORVANE_APP_EXPORT RecordingCollaborators {
    // Deletes the stored breath data of the sources in the project folder
    // (loads the engine first). Default: the engine's resetBreathData.
    std::function<QCoro::Task<void>(QString projectDir, QStringList sourceIds)> resetBreathData;
    // Forgets saved editor files not yet recorded. Default: the saved-files writer.
    std::function<QCoro::Task<void>(QString recordingId)> clearPendingSavedFiles;
    // Drops the shared engine handle when it holds the recording. Default: the invalidator.
    std::function<QCoro::Task<void>(QString recordingId)> invalidateEditorHandle;
    // Base address of the assistant. Default: the configuration's.
    QString assistantUrl;
    // Where the project folder is without a podcast queue. Default: the attachments folder.
    std::function<QString()> attachmentsDirectory;
    // The upload service client. Default: the sync session's.
    std::function<std::shared_ptr<VeskApiService>()> api;
    // Reopens the sync stream. Default: the sync session's.
    std::function<QCoro::Task<void>(QString reason)> refreshSyncStream;
    // Tells the user about a failed upload; the context is the calling
    // view, gone when it was closed meanwhile. Default: the notices' dialog,
    // or an error toast without notices or without a view.
    std::function<void(QPointer<QWidget> context, QString title, QString message)> uploadFailed;
    EditorToastSink toasts;
    // The video road: the engine's probes and conversion, the loading
    // message (returns its dismissal), and where the source video of a new
    // podcast is remembered. Defaults: the engine, the notices' loading
    // message (none without notices), VideoSourceStore.
    std::optional<VideoAudioTools> videoAudio;
    std::function<std::function<void()>(QString message)> loadingToast;
    std::function<void(QString recordingId, QString videoPath)> saveVideoSource;
    Clock *clock = nullptr;
    TimerFactory *timers = nullptr;

    // What the reset and the import road take of these.
    RecordingReset::Steps resetSteps() const;
    RecordingImport::Tools importTools(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db) const;

    // These with every unset one filled from its default; `notices` may be
    // none (tests, a tree without views).
    RecordingCollaborators withDefaults(SyncSessionHolder &session,
                                        std::shared_ptr<ImportNotices> notices = nullptr) const;
};

} // namespace corvane
