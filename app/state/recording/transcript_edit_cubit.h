#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/state/cubit.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/editor_toast.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"
#include "app/state/recording/session_refresh.h"
#include "app/state/recording/session_sync_dependencies.h"
#include "app/state/recording/transcript_edit_state.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>

#include <any>
#include <memory>
#include <optional>

namespace corvane {

class EditorActionRunner;
class QuitSaveFlusher;
class SessionHealing;
class SessionOpening;
class SessionSaving;

// What an editing session runs on. Unset members take the process-wide ones;
// without a toast sink toasts are dropped.
struct EditorSessionEnvironment {
    const Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
    QuitSaveFlusher *quitFlusher = nullptr;
    EditorToastSink toasts;
};

// The editing session of one recording: it holds the recording's engine
// handle, emits TranscriptEditState after every change and is the host of
// every editor action. It is a façade: each area of behaviour lives in a
// collaborator of its own (see docs/architecture.md).
class CORVANE_APP_EXPORT TranscriptEditCubit final : public Cubit<TranscriptEditState>,
                                                     public TranscriptEditActionSurface,
                                                     public AssistantToolSurface {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds busyOverlayDelay{300};
    static constexpr const char *editFailedToast = "Couldn't complete that edit";

    explicit TranscriptEditCubit(QString recordingId, EditorSessionEnvironment environment = {});
    ~TranscriptEditCubit() override;

    const QString &recordingId() const { return m_recordingId; }

    // Delivers a snapshot unless the session is closed.
    void emitSnapshot(TranscriptEditState next);

    // Re-reads the engine and emits one snapshot; engine failures reach the
    // caller and nothing is emitted. Without a handle nothing happens.
    QCoro::Task<void> emitRefreshedState(RefreshOptions options = {});
    QCoro::Task<void> refreshEditorState(std::optional<qint64> currentCommitId = std::nullopt) override;

    // Busy marking with the delayed overlay.
    void setBusy(bool busy, std::optional<BusyReason> reason = std::nullopt);
    void clearBusy() override;
    void markBusyByName(const QString &name) override;
    void releaseBusyByName(const QString &name) override;

    QCoro::Task<bool> guardEditMutation(QString operation) override;

    // Runs a registered action through the session's runner; none when no
    // action has that name (or its action is not available).
    QCoro::Task<std::optional<ActionOutcome>> runRegisteredAction(QString name, std::any args = {});

    void showEditErrorToast(const QString &text) override;

    engine::VeskEditorHandlePtr editorHandle() const override { return m_handle; }
    std::optional<qint64> currentCommitId() const override { return state().currentCommitId; }
    bool isAudioAnalysisRunning() const override { return state().isAnalyzingAudio; }

    // The opening path hands the session the shared engine handle here.
    void setEngineHandle(engine::VeskEditorHandlePtr handle);

    QCoro::Task<bool> hasUnsavedChanges();
    void abandonUnsavedChanges();
    bool unsavedChanges() const { return m_unsavedChanges; }
    bool savesAbandoned() const { return m_savesAbandoned; }

    // Saving (SessionSaving): the debounced save every change schedules, the
    // quit-time flush (force), the explicit save and the failure toast.
    void scheduleDebouncedSave();
    QCoro::Task<void> saveProjectIfNeeded(bool force = false);
    QCoro::Task<void> saveVeskProj(RecordingRepository *recordingRepository,
                                   std::optional<QString> newCompositionName = std::nullopt);
    void notifySaveFailed();
    SessionSaving &saving() { return *m_saving; }

    // Opening (SessionOpening): by import without a project file, else from the project.
    QCoro::Task<void> initializeForRecording(QList<Vesk> vesks, Recording recording);
    QCoro::Task<void> runAutoInitOnce();

    // The sync collaborators the details screen hands over, and the project
    // files this session opened or wrote itself.
    void setSyncDependencies(EditorSyncDependencies dependencies) { m_sync = std::move(dependencies); }
    const EditorSyncDependencies &syncDependencies() const { return m_sync; }
    void rememberOwnVeskprojFileId(const std::optional<QString> &id);
    bool isForeignVeskprojFileId(const std::optional<QString> &id) const;

    // Starts the ordered teardown once; later calls do nothing more.
    void close() override;
    // Starts the teardown if needed and completes when it has finished.
    QCoro::Task<void> closeAndWait();
    bool isClosing() const { return m_isClosing; }
    bool isSessionClosed() const { return m_isClosed; }
    int initGeneration() const { return m_initGeneration; }

    const SavedFilesGeneration &loadGeneration() const { return m_loadGeneration; }
    const SavedFilesGeneration &persistenceGeneration() const;
    EditorActionRunner &actionRunner();

private:
    friend class SessionHealing;
    friend class SessionOpening;
    friend class SessionSaving;
    class ToastSink;
    QCoro::Task<void> teardown();
    void toast(EditorToast toast) const;

    QString m_recordingId;
    const Clock &m_clock;
    TimerFactory &m_timers;
    QuitSaveFlusher &m_quitFlusher;
    EditorToastSink m_toasts;

    engine::VeskEditorHandlePtr m_handle;
    SavedFilesGeneration m_loadGeneration;
    int m_initGeneration = 0;
    bool m_isClosing = false;
    bool m_isClosed = false;
    std::shared_ptr<Completion> m_closeDone;
    std::unique_ptr<Timer> m_busyOverlayTimer;
    QMap<BusyReason, int> m_busyMarks;
    std::unique_ptr<ToastSink> m_toastSink;
    std::unique_ptr<EditorActionRunner> m_actionRunner;
    bool m_unsavedChanges = false;
    bool m_savesAbandoned = false;
    std::optional<QDateTime> m_lastInitFailureAt;
    EditorSyncDependencies m_sync;
    QSet<QString> m_ownVeskprojFileIds;
    std::unique_ptr<SessionSaving> m_saving;
    std::unique_ptr<SessionOpening> m_opening;
    std::unique_ptr<SessionHealing> m_healing;
};

} // namespace corvane
