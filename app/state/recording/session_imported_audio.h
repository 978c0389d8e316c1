#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/services/media/empty_audio_probe.h"
#include "app/state/recording/editor_toast.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

class TimerFactory;
class SessionCore;

// Asks the user for one file to import: its path, or none when cancelled.
using ImportFilePicker = std::function<QCoro::Task<std::optional<QString>>()>;

// The open panel for one file of any type, starting in the folder last used
// for media imports, which it remembers again.
ImportFilePicker systemImportFilePicker();

// What an import reports while it runs.
struct ImportCallbacks {
    std::function<void()> onConversionFailed;
    std::function<void(const QString &name)> onFileName;
    std::function<void(std::optional<double> progress)> onProgress;
    std::function<void(int step)> onStep;
    std::function<void(ImportStage stage)> onStage;
};

// What the user reads when an import cannot be decoded as audio.
CORVANE_APP_EXPORT QString undecodableImportDetail(const QString &fileName);

// Converts an outside file into the editor's working WAV, reporting the
// engine's progress every 100 ms.
class CORVANE_APP_EXPORT RecordingService {
public:
    explicit RecordingService(TimerFactory &timers) : m_timers(timers) {}
    QCoro::Task<bool> convertToEditorWorkingWavWithProgress(engine::VeskEditorHandlePtr handle, QString sourcePath,
                                                            std::function<void(std::optional<double>)> onProgress,
                                                            std::function<void(int)> onStep, QString outputPath);

private:
    TimerFactory &m_timers;
};

// Picking, checking, converting and staging outside audio, for transcript
// units and for background-music clips.
class CORVANE_APP_EXPORT EditorImportService {
public:
    EditorImportService(TimerFactory &timers, ImportFilePicker picker, EditorToastSink toasts);

    QCoro::Task<std::optional<ImportedAudioFile>> pickAndPrepareAudioFile(engine::VeskEditorHandlePtr handle,
                                                                          ImportCallbacks callbacks);
    // Answers the engine's clip id, or none.
    QCoro::Task<std::optional<QString>> pickAndImportBackgroundMusic(engine::VeskEditorHandlePtr handle,
                                                                     ImportCallbacks callbacks,
                                                                     double timelineStartSeconds);

private:
    struct Picked {
        QString originalName;
        QString wavPath;
    };
    QCoro::Task<std::optional<Picked>> pickAndConvertToWav(engine::VeskEditorHandlePtr handle,
                                                           ImportCallbacks callbacks);
    void refuse(const QString &title, const QString &detail) const;

    RecordingService m_converter;
    ImportFilePicker m_picker;
    EditorToastSink m_toasts;
};

// The session's imported audio units: a picked file staged as a chip, the
// chip placed at a gap, inserted imports moved or removed, and chips whose
// unit the edit no longer holds recovered.
class CORVANE_APP_EXPORT SessionImportedAudio {
public:
    SessionImportedAudio(SessionCore &session, ImportFilePicker picker);

    QCoro::Task<void> pickAndStageAudioFile();
    QCoro::Task<void> insertStagedAudioAtPosition(qint64 stateIndex);
    QCoro::Task<void> moveImport(quint64 unitId, qint64 targetStateIndex);
    QCoro::Task<void> removeImport(quint64 unitId);
    void cancelStagedAudio();

    EditorImportService &importService() { return m_importService; }
    // The state updates an import reports through (also for background music).
    ImportCallbacks stateCallbacks();
    // The handle a new import runs on, with the stage, progress and file name
    // cleared; none, with a warning, while the editor is not ready (logged as
    // `notReadyWarning`) or another import runs.
    engine::VeskEditorHandlePtr beginImport(const QString &notReadyWarning);
    // isImporting false and the stage, progress and file name cleared.
    void clearImportFields();
    void clearImportProgressFields();

private:
    using ImportCommit =
        std::function<QCoro::Task<engine::CommitEditResult>(engine::VeskEditorHandlePtr handle, uint64_t commitId)>;
    // A move or removal of an inserted import; an orphaned chip is recovered instead.
    QCoro::Task<void> changeImport(const char *operation, quint64 unitId, std::optional<qint64> reinsertAt,
                                   ImportCommit commit);
    QCoro::Task<bool> isImportUnitLive(engine::VeskEditorHandlePtr handle, quint64 unitId);
    QCoro::Task<void> recoverOrphanedImport(quint64 unitId, std::optional<qint64> reinsertAt);
    QCoro::Task<void> pauseIfPlaying(engine::VeskEditorHandlePtr handle);

    SessionCore &m_session;
    EditorImportService m_importService;
};

} // namespace corvane
