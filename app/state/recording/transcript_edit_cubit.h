#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/state/cubit.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/editor_toast.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"
#include "app/state/recording/session_context.h"
#include "app/state/recording/session_core.h"
#include "app/state/recording/session_refresh.h"
#include "app/state/recording/session_sync_dependencies.h"
#include "app/state/recording/transcript_edit_state.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class EditorActionRunner;
class QuitSaveFlusher;
class SessionBreaths;
class SessionClips;
class SessionCompositions;
class SessionCorrections;
class SessionEdits;
class SessionExports;
class SessionHealing;
class SessionImportedAudio;
class SessionMix;
class SessionOpening;
class SessionPlayback;
class SessionProcessing;
class SessionSaving;
class SessionSourceEffects;
class SessionSpeakers;
struct SetAsideComposition;

// Picks a file to import (the same alias as SessionImportedAudio's).
using ImportFilePicker = std::function<QCoro::Task<std::optional<QString>>()>;

// What an editing session runs on. Unset members take the process-wide ones;
// without a toast sink toasts are dropped (the window passes presenterToastSink()).
struct EditorSessionEnvironment {
    const Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
    QuitSaveFlusher *quitFlusher = nullptr;
    EditorToastSink toasts{};
    // Picks a file to import; unset: the system's open panel.
    ImportFilePicker pickImportFile{};
};

// The editing session of one recording: it holds the recording's engine
// handle, emits TranscriptEditState after every change and is the host of
// every editor action. It is a façade: each area of behaviour lives in a
// collaborator of its own (see docs/architecture.md).
//
// Lifetime: an owner that is done with a session hands it to
// closeAndRelease() and drops it at once; the session then keeps itself
// alive until its teardown (terminal save included) and the actions it runs
// (which stop at their next resume once it closes) have ended, and deletes
// itself. An owner that must know the teardown finished awaits
// closeAndWait() before it drops the session. Deleting a session directly is
// safe at any moment, but cuts its teardown short. Every operation that
// waits (on the engine, a repository, another collaborator) checks a
// LiveGuard on the session after each wait and touches neither the session
// nor a collaborator once it is gone or closed; what a wait needs (the
// engine handle, the persistence service) is copied into the frame first.
class CORVANE_APP_EXPORT TranscriptEditCubit final : public Cubit<TranscriptEditState>,
                                                     public TranscriptEditActionSurface,
                                                     public AssistantToolSurface,
                                                     private SessionCore {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds busyOverlayDelay{300};
    static constexpr const char *editFailedToast = "Couldn't complete that edit";

    explicit TranscriptEditCubit(QString recordingId, EditorSessionEnvironment environment = {});
    ~TranscriptEditCubit() override;

    const QString &recordingId() const override { return m_recordingId; }
    const TranscriptEditState &state() const override { return Cubit::state(); }

    // Delivers a snapshot unless the session is closed.
    void emitSnapshot(TranscriptEditState next) override;

    // Re-reads the engine and emits one snapshot; engine failures reach the
    // caller and nothing is emitted. Without a handle nothing happens.
    QCoro::Task<void> emitRefreshedState(RefreshOptions options = {}) override;
    QCoro::Task<void> refreshEditorState(std::optional<qint64> currentCommitId = std::nullopt) override;

    // Busy marking with the delayed overlay.
    void setBusy(bool busy, std::optional<BusyReason> reason = std::nullopt) override;
    void clearBusy() override;
    void markBusyByName(const QString &name) override;
    void releaseBusyByName(const QString &name) override;

    QCoro::Task<bool> guardEditMutation(QString operation) override;

    // Runs a registered action through the session's runner; none when no
    // action has that name (or its action is not available).
    QCoro::Task<std::optional<ActionOutcome>> runRegisteredAction(QString name, std::any args = {});

    void showEditErrorToast(const QString &text) override;

    engine::VeskEditorHandlePtr editorHandle() const override { return m_context.handle; }
    std::optional<qint64> currentCommitId() const override { return state().currentCommitId; }
    bool isAudioAnalysisRunning() const override { return state().isAnalyzingAudio; }
    // Asks the engine to stop the staging of pending edits that runs now (an
    // assistant tool that ran out of time); nothing without a handle.
    void requestStagingCancel();

    // The opening path hands the session the shared engine handle here.
    void setEngineHandle(engine::VeskEditorHandlePtr handle);

    QCoro::Task<bool> hasUnsavedChanges();
    // Reads the edits not yet saved aside (before abandonUnsavedChanges and a
    // reload of the project); none when there are none. The reading does not
    // need this session to live on.
    QCoro::Task<std::optional<SetAsideComposition>> setAsideUnsavedEdits() const;
    void abandonUnsavedChanges();
    bool unsavedChanges() const { return m_context.unsavedChanges; }
    bool savesAbandoned() const { return m_context.savesAbandoned; }

    // ---- the areas: each view and test goes to the area it needs ----
    // Saving: the debounced save every change schedules, the quit-time flush
    // (force), the explicit save and the failure toast.
    SessionSaving &saving() { return *m_saving; }
    // The detectors after opening and the healing of missing audio.
    SessionHealing &healing() { return *m_healing; }
    // Opening by import or from the project, and following the recording's files.
    SessionOpening &opening() { return *m_opening; }
    SessionEdits &edits() { return *m_edits; }
    SessionCompositions &compositions() { return *m_compositions; }
    SessionPlayback &playback() { return *m_playback; }
    SessionSpeakers &speakers() { return *m_speakers; }
    SessionProcessing &processing() { return *m_processing; }
    SessionSourceEffects &sourceEffects() { return *m_sourceEffects; }
    SessionMix &mix() { return *m_mix; }
    SessionBreaths &breathsArea() { return *m_breaths; }
    SessionCorrections &corrections() { return *m_corrections; }
    SessionImportedAudio &importedAudio() { return *m_importedAudio; }
    SessionClips &clips() { return *m_clips; }
    SessionExports &exports() { return *m_exports; }

    // The error card's retry: open again at once.
    QCoro::Task<void> retry();

    // The sync collaborators the details screen hands over, and the project
    // files this session opened or wrote itself.
    void setSyncDependencies(EditorSyncDependencies dependencies) { m_context.sync = std::move(dependencies); }
    const EditorSyncDependencies &syncDependencies() const { return m_context.sync; }
    void rememberOwnVeskprojFileId(const std::optional<QString> &id) override;
    bool isForeignVeskprojFileId(const std::optional<QString> &id) const;

    // Starts the ordered teardown once; later calls do nothing more.
    void close() override;
    // Closes the session and lets the caller drop it at once: the teardown
    // owns it from here and deletes it when it has ended.
    static void closeAndRelease(std::unique_ptr<TranscriptEditCubit> session);
    // Starts the teardown if needed and completes when it has finished.
    QCoro::Task<void> closeAndWait();
    // Close has begun (closing, or already closed): work the user started
    // stops at its next resume (LiveGuard::open()); only the teardown and its
    // last save go on. isClosed() (the state holder's own) holds once the
    // teardown has ended and the state stream is closed.
    bool isClosing() const override { return m_context.isClosing; }
    // The bookkeeping the opening, saving, healing, processing and source-effects collaborators share with the session.
    SessionContext &context() override { return m_context; }
    const SessionContext &context() const override { return m_context; }
    bool closingOrClosed() const override { return m_context.isClosing; }
    int initGeneration() const { return m_context.initGeneration; }

    const Clock &clock() const override { return m_clock; }
    TimerFactory &timers() const override { return m_timers; }
    void showToast(const EditorToast &t) const override { toast(t); }
    void scheduleDebouncedSave() override;
    const TranscriptEditState &editState() const override { return state(); }

    // Answers true exactly when the words were deleted.
    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit = std::nullopt);
    // The views always insert 500 ms pauses.
    QCoro::Task<void> insertSilence(qint64 stateIndex, qint64 durationMs = 500);
    // Answers true exactly when the silence took the new length.
    QCoro::Task<bool> resizeSilence(qint64 stateIndex, qint64 durationMs);
    QCoro::Task<void> runEditWithPlaybackCoordination(std::function<QCoro::Task<void>()> edit, qint64 first,
                                                      qint64 last, bool resumeOneUnitBefore = false) override;
    QCoro::Task<void> applyAutoCommitResult(std::optional<qint64> commitId,
                                            std::optional<uint64_t> newCommitId) override;
    void notifyNewCompositionCreated(qint64 commitId) override;
    const EditorEditService &editService() const override;
    QCoro::Task<void> goToStateIndex(int stateIndex) override;
    QCoro::Task<EditResult> acceptPendingEdits() override;
    QCoro::Task<EditResult> acceptGroup(quint64 groupId) override;
    QCoro::Task<EditResult> rejectPendingEdits() override;
    QCoro::Task<EditResult> discardGroup(quint64 groupId) override;
    QCoro::Task<EditResult> undoLastEdit() override;
    QCoro::Task<EditResult> redoLastEdit() override;

    const SavedFilesGeneration &loadGeneration() const { return m_context.loadGeneration; }
    const SavedFilesGeneration &persistenceGeneration() const;
    EditorActionRunner &actionRunner();

private:
    // ---- ordering across areas, for the collaborators (SessionCore) ----
    QCoro::Task<void> stopPlayback() override;
    void startPlaybackPolling() override;
    void stopPlaybackPolling() override;
    void cancelBreathPreview() override;
    void playbackStopped() override;
    void selectGroup(std::optional<quint64> groupId) override;
    void notifySpeakerLinksChanged() override;
    bool applyingAutoLevel() const override;
    QCoro::Task<EditResult> setSpeakerGain(QString speaker, double gainDb) override;
    QCoro::Task<void> refreshBreathsAfterRender(engine::VeskEditorHandlePtr handle, int generation) override;
    QCoro::Task<void> runAutoInitOnce() override;

    // ---- saving, for the collaborators (SessionCore) ----
    void saveDeferred() override;
    SaveGate &saveGate() override;
    std::shared_ptr<EditorPersistenceService> sharedPersistence() const override;

    // ---- the opening's steps across areas (transcript_edit_sequences.cpp) ----
    void adoptEngineHandle(engine::VeskEditorHandlePtr handle) override;
    QCoro::Task<void> recordImportedFiles(std::vector<engine::SavedFile> files, SavedFilesTargets targets,
                                          QString deferredNote) override;
    QCoro::Task<void> configureOpenedEngine(int generation, std::optional<QString> token) override;
    QCoro::Task<void> finishOpening(int generation, bool projectPath) override;
    std::function<void(const engine::DetectorRunResult &, const SavedFilesGeneration &)>
    detectorResultHandler() override;
    void healMissingAudio(QString errorText, int generation) override;

    // ---- a composition switch (transcript_edit_sequences.cpp) ----
    QCoro::Task<void> holdSavesForSwitch() override;
    QCoro::Task<StepOutcome> runCompositionSwitch(engine::VeskEditorHandlePtr handle,
                                                  std::function<QCoro::Task<void>()> action) override;

    class ToastSink;
    QCoro::Task<void> teardown();
    void toast(EditorToast toast) const;

    QString m_recordingId;
    const Clock &m_clock;
    TimerFactory &m_timers;
    QuitSaveFlusher &m_quitFlusher;
    EditorToastSink m_toasts;

    SessionContext m_context;
    std::shared_ptr<corvane::Completion> m_closeDone;
    std::unique_ptr<Timer> m_busyOverlayTimer;
    QMap<BusyReason, int> m_busyMarks;
    std::unique_ptr<ToastSink> m_toastSink;
    std::unique_ptr<EditorActionRunner> m_actionRunner;
    QSet<QString> m_ownVeskprojFileIds;
    // The areas, in the order they are made (each after those it builds on).
    std::unique_ptr<SessionEdits> m_edits;
    std::unique_ptr<SessionSaving> m_saving;
    std::unique_ptr<SessionProcessing> m_processing;
    std::unique_ptr<SessionMix> m_mix;
    std::unique_ptr<SessionBreaths> m_breaths;
    std::unique_ptr<SessionSourceEffects> m_sourceEffects;
    std::unique_ptr<SessionCompositions> m_compositions;
    std::unique_ptr<SessionPlayback> m_playback;
    std::unique_ptr<SessionSpeakers> m_speakers;
    std::unique_ptr<SessionCorrections> m_corrections;
    std::unique_ptr<SessionHealing> m_healing;
    std::unique_ptr<SessionOpening> m_opening;
    std::unique_ptr<SessionImportedAudio> m_importedAudio;
    std::unique_ptr<SessionClips> m_clips;
    std::unique_ptr<SessionExports> m_exports;
};

} // namespace corvane
