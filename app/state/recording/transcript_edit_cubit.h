#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/state/cubit.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/editor_toast.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_refresh.h"
#include "app/state/recording/session_speakers.h"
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
// without a toast sink toasts are dropped (the window passes presenterToastSink()).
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
    // Asks the engine to stop the staging of pending edits that runs now (an
    // assistant tool that ran out of time); nothing without a handle.
    void requestStagingCancel();
    // The session after an assistant tool changed it (SessionCompositions).
    QCoro::Task<void> refreshAfterAssistantTool();

    // The opening path hands the session the shared engine handle here.
    void setEngineHandle(engine::VeskEditorHandlePtr handle);

    QCoro::Task<bool> hasUnsavedChanges();
    void abandonUnsavedChanges();
    bool unsavedChanges() const { return m_unsavedChanges; }
    bool savesAbandoned() const { return m_savesAbandoned; }

    // Saving (SessionSaving): the debounced save every change schedules, the
    // quit-time flush (force), the explicit save and the failure toast.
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

    // ---- edits, pending groups and compositions, playback, speakers ----
    // Each area is a collaborator; the members below forward to it.
    SessionEdits &edits() { return *m_edits; }
    SessionCompositions &compositions() { return *m_compositions; }
    SessionPlayback &playback() { return *m_playback; }
    SessionSpeakers &speakers() { return *m_speakers; }
    const Clock &clock() const { return m_clock; }
    TimerFactory &timers() const { return m_timers; }
    void showToast(const EditorToast &t) const { toast(t); }
    void scheduleDebouncedSave() override;
    const TranscriptEditState &editState() const override { return state(); }

    // Answers true exactly when the words were deleted.
    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit = std::nullopt);
    // The views always insert 500 ms pauses.
    QCoro::Task<void> insertSilence(qint64 stateIndex, qint64 durationMs = 500);
    QCoro::Task<void> resizeSilence(qint64 stateIndex, qint64 durationMs);
    QCoro::Task<void> runEditWithPlaybackCoordination(std::function<QCoro::Task<void>()> edit, qint64 first,
                                                      qint64 last, bool resumeOneUnitBefore = false) override;
    QCoro::Task<void> applyAutoCommitResult(std::optional<qint64> commitId,
                                            std::optional<uint64_t> newCommitId) override;
    void notifyNewCompositionCreated(qint64 commitId) override { m_edits->notifyNewCompositionCreated(commitId); }
    const EditorEditService &editService() const override { return m_edits->editService(); }
    QCoro::Task<void> goToStateIndex(int stateIndex) override;
    void selectGroup(quint64 groupId, std::optional<SessionCompositions::Arrival> arrival = std::nullopt)
    {
        m_compositions->selectGroup(groupId, arrival);
    }
    QCoro::Task<EditResult> acceptPendingEdits() override;
    QCoro::Task<EditResult> acceptGroup(quint64 groupId) override;
    QCoro::Task<EditResult> rejectPendingEdits() override;
    QCoro::Task<EditResult> discardGroup(quint64 groupId) override;
    QCoro::Task<EditResult> undoLastEdit() override;
    QCoro::Task<EditResult> redoLastEdit() override;
    void startPlaybackPolling() { m_playback->startPlaybackPolling(); }
    void stopPlaybackPolling() { m_playback->stopPlaybackPolling(); }
    void notifySpeakerLinksChanged() { m_speakers->notifySpeakerLinksChanged(); }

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
    std::unique_ptr<SessionEdits> m_edits;
    std::unique_ptr<SessionCompositions> m_compositions;
    std::unique_ptr<SessionPlayback> m_playback;
    std::unique_ptr<SessionSpeakers> m_speakers;
    EditorSyncDependencies m_sync;
    QSet<QString> m_ownVeskprojFileIds;
    std::unique_ptr<SessionSaving> m_saving;
    std::unique_ptr<SessionOpening> m_opening;
    std::unique_ptr<SessionHealing> m_healing;
};

} // namespace corvane
