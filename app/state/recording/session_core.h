#pragma once

#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/editor_toast.h"
#include "app/state/recording/session_context.h"
#include "app/state/recording/session_refresh.h"
#include "app/state/recording/transcript_edit_state.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class EditorPersistenceService;
class SaveGate;
class SessionCore;

// How a step the session carried out for a collaborator ended.
struct StepOutcome {
    std::exception_ptr failure; // none when it succeeded
};

// A resume guard on an editing session, for its collaborators: made before a
// wait and checked after it. It never keeps the session alive.
//
//     const SessionWatch alive = m_session.watch();
//     co_await ...;
//     if (!alive)
//         co_return; // gone, closing or closed: user work stops here
class SessionWatch {
public:
    explicit SessionWatch(SessionCore &core);

    // The session is there and close has not begun (neither closing nor
    // closed): the check after every wait of work a user started.
    explicit operator bool() const { return open(); }
    bool open() const;
    // The session is there, closing or not: only for the close's own work
    // (the terminal save and what it records).
    bool exists() const { return static_cast<bool>(m_life); }

    SessionCore *operator->() const { return m_core; }
    SessionCore &operator*() const { return *m_core; }

private:
    LifeWatch m_life;
    SessionCore *m_core;
};

// What the editing session's collaborators see of it: the snapshot and its
// emit, the engine handle, busy marking, save scheduling, the closing-or-closed
// check, and the steps that take several areas in turn (the session carries
// those out, so that no collaborator reaches another through it).
// TranscriptEditCubit is the one implementation.
class SessionCore {
public:
    SessionCore(const SessionCore &) = delete;
    SessionCore &operator=(const SessionCore &) = delete;

    virtual const QString &recordingId() const = 0;

    // ---- the snapshot ----
    virtual const TranscriptEditState &state() const = 0;
    // Delivers a snapshot unless the session is closed.
    virtual void emitSnapshot(TranscriptEditState next) = 0;
    // Re-reads the engine and emits one snapshot; engine failures reach the
    // caller. Without a handle nothing happens.
    virtual QCoro::Task<void> emitRefreshedState(RefreshOptions options = {}) = 0;

    // ---- the engine, busy marking, saving, the edit guard ----
    virtual engine::VeskEditorHandlePtr editorHandle() const = 0;
    virtual void setBusy(bool busy, std::optional<BusyReason> reason = std::nullopt) = 0;
    virtual void scheduleDebouncedSave() = 0;
    virtual QCoro::Task<bool> guardEditMutation(QString operation) = 0;
    // A save whose files could not all be recorded: the failure toast, and
    // (unless the session is closing) another save later.
    virtual void saveDeferred() = 0;
    // The gate every save passes, and the persistence service; work that
    // records saved files keeps the service while it runs, so the files the
    // engine wrote are recorded even when the session is gone.
    virtual SaveGate &saveGate() = 0;
    virtual std::shared_ptr<EditorPersistenceService> sharedPersistence() const = 0;

    // ---- closing, then closed ----
    // Close has begun: closing (its teardown and terminal save still run) or
    // closed. Work a user started stops at its next resume once this holds.
    virtual bool closingOrClosed() const = 0;
    SessionWatch watch() { return SessionWatch(*this); }

    // ---- the bookkeeping shared by opening, saving, healing and the rest ----
    virtual SessionContext &context() = 0;
    virtual const SessionContext &context() const = 0;
    int initGeneration() const { return context().initGeneration; }
    // An opening attempt is still the current one: the session is open, no
    // newer attempt began and the recording's saved files were not cleared.
    bool openingCurrent(int generation) const
    {
        return !closingOrClosed() && generation == context().initGeneration
               && context().loadGeneration.isCurrentFor(recordingId());
    }
    virtual void rememberOwnVeskprojFileId(const std::optional<QString> &id) = 0;

    virtual const Clock &clock() const = 0;
    virtual TimerFactory &timers() const = 0;
    virtual void showToast(const EditorToast &toast) const = 0;
    virtual void showEditErrorToast(const QString &text) = 0;

    // ---- ordering across areas, carried out by the session ----
    // Stops playback and its polling (a breath preview ends with it).
    virtual QCoro::Task<void> stopPlayback() = 0;
    virtual void startPlaybackPolling() = 0;
    virtual void stopPlaybackPolling() = 0;
    // Ends a running breath preview.
    virtual void cancelBreathPreview() = 0;
    // The engine reports playback stopped: a breath preview still running ends.
    virtual void playbackStopped() = 0;
    virtual QCoro::Task<void> goToStateIndex(int stateIndex) = 0;
    // After an engine call that committed: refresh on the answered composition.
    virtual QCoro::Task<void> applyAutoCommitResult(std::optional<qint64> commitId,
                                                    std::optional<uint64_t> newCommitId) = 0;
    virtual void notifyNewCompositionCreated(qint64 commitId) = 0;
    virtual void selectGroup(std::optional<quint64> groupId) = 0;
    virtual void notifySpeakerLinksChanged() = 0;
    // An automatic level pass runs (the mix does not count it as the user's).
    virtual bool applyingAutoLevel() const = 0;
    // A speaker's committed gain (an automatic level pass writes several).
    virtual QCoro::Task<EditResult> setSpeakerGain(QString speaker, double gainDb) = 0;
    // After a render of the source: the breaths read again and shown, unless
    // the render's work no longer counts.
    virtual QCoro::Task<void> refreshBreathsAfterRender(engine::VeskEditorHandlePtr handle, int generation) = 0;
    // The road of a committed edit: playback stops around `edit` over the
    // state indices first..last and resumes after it.
    virtual QCoro::Task<void> runEditWithPlaybackCoordination(std::function<QCoro::Task<void>()> edit, qint64 first,
                                                              qint64 last, bool resumeOneUnitBefore = false) = 0;
    // Opens the recording again from its project (healing after missing audio).
    virtual QCoro::Task<void> runAutoInitOnce() = 0;

    // ---- the opening's steps across areas, carried out by the session ----
    // Takes the engine handle an opening loaded (plug-in hosts set up on
    // another handle are forgotten); nothing once close has begun.
    virtual void adoptEngineHandle(engine::VeskEditorHandlePtr handle) = 0;
    // Records the files the engine wrote for an import (none: the files an
    // earlier save left journaled); `deferredNote` is logged when some stay
    // deferred. Runs on while the session closes.
    virtual QCoro::Task<void> recordImportedFiles(std::vector<engine::SavedFile> files, SavedFilesTargets targets,
                                                  QString deferredNote) = 0;
    // After loading: the stem fill, the enhancement model and the speech service.
    virtual QCoro::Task<void> configureOpenedEngine(int generation, std::optional<QString> token) = 0;
    // The first state, the last pending group (`projectPath`), the detectors
    // and the effects set-up.
    virtual QCoro::Task<void> finishOpening(int generation, bool projectPath) = 0;
    // Where the engine delivers the detectors' result of a load.
    virtual std::function<void(const engine::DetectorRunResult &, const SavedFilesGeneration &)>
    detectorResultHandler() = 0;
    // A project load that failed for missing audio: fetch it and open again.
    virtual void healMissingAudio(QString errorText, int generation) = 0;

    // ---- a composition switch, carried out by the session ----
    // Drops the pending save and waits for a running one to end.
    virtual QCoro::Task<void> holdSavesForSwitch() = 0;
    // Runs the engine's switch with the render's delayed busy state and
    // progress.
    virtual QCoro::Task<StepOutcome> runCompositionSwitch(engine::VeskEditorHandlePtr handle,
                                                          std::function<QCoro::Task<void>()> action) = 0;

protected:
    SessionCore() = default;
    ~SessionCore() = default;
    // The implementation ends the session's life first thing in its destructor.
    void endLife() { m_life.end(); }

private:
    friend class SessionWatch;
    LifeToken m_life;
};

inline SessionWatch::SessionWatch(SessionCore &core) : m_life(core.m_life.watch()), m_core(&core) {}

inline bool SessionWatch::open() const { return m_life && !m_core->closingOrClosed(); }

} // namespace corvane
