/*
 * Gets the edits of a session to disk and keeps retrying when that fails. An edit raises the
 * unsaved flag and restarts a timer; its timeout goes through the save gate to an attempt that has
 * the engine write its files and then records them. Explicit saves pass through the same gate, so
 * two saves never interleave. Closing takes two steps: the engine save is submitted first, and
 * finishing it later processes its files and waits until the gate is idle. Since the session can
 * vanish during any wait, a watch is checked before members are used again.
 */
#include "app/state/recording/session_saving.h"

#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/state/recording/session_core.h"

#include "corvane/live_guard.h"

#include <exception>

namespace corvane {

// The persistence service is shared, so a save still running can hold it after this object is
// gone.
SessionSaving::SessionSaving(SessionCore &session, const Clock &clock, TimerFactory &timers)
    : m_session(session), m_clock(clock), m_timers(timers), m_persistence(std::make_shared<EditorPersistenceService>(session.recordingId()))
{
}

SessionSaving::~SessionSaving() = default;

void SessionSaving::scheduleDebouncedSave()
{
    if (m_session.closingOrClosed())
        return;
    m_session.context().unsavedChanges = true;
    // Counted even when the timer is only restarted: gatedAttempt() compares the count to notice
    // edits made during a save.
    ++m_schedules;
    // A save that waits already waits the debounce again on its own timer:
    // a timer made for each edit, and the one it replaced taken down, cost
    // the edit more than the restart.
    if (m_saveTimer) {
        m_saveTimer->start(debounce, true);
        return;
    }
    m_saveTimer = m_timers.singleShot(debounce, [this] {
        // Dropped from inside its own timeout: deleted by the event loop.
        m_saveTimer->stop();
        m_saveTimer.release()->deleteLater();
        // The object is passed as an argument because a coroutine keeps its parameters in its
        // frame, while a lambda's captures would die with the temporary lambda.
        [](SessionSaving *self) -> QCoro::Task<void> {
            auto saving = self->saveProjectIfNeeded(false);
            co_await std::move(saving);
        }(this);
    });
}

void SessionSaving::cancelTimer()
{
    if (m_saveTimer) {
        m_saveTimer->stop();
        m_saveTimer.release()->deleteLater();
    }
}

// Cheap refusals come before queueing at the gate. `force` skips the composition-switch and
// spacing checks, but not these.
QCoro::Task<void> SessionSaving::saveProjectIfNeeded(bool force)
{
    SessionCore &s = m_session;
    if (s.closingOrClosed() || s.context().savesAbandoned || !s.editorHandle() || !s.context().unsavedChanges)
        co_return;
    const SessionWatch alive = s.watch();
    // The gate gets the watch as its cancel condition, so a save still queued when the session
    // goes away doesn't touch it.
    auto running = m_gate.run([this, force]() { return gatedAttempt(force); }, [alive]() { return !alive; });
    co_await std::move(running);
}

QCoro::Task<void> SessionSaving::gatedAttempt(bool force)
{
    // Checked again because the wait at the gate may have been long: the save ahead of this one
    // may have cleared the flag, or the handle may be gone.
    SessionCore &s = m_session;
    if (s.context().savesAbandoned || !s.editorHandle() || !s.context().unsavedChanges)
        co_return;
    // A composition switch postpones non-forced saves.
    if (!force && s.context().restoreInFlight) {
        scheduleDebouncedSave();
        co_return;
    }
    const QDateTime now = m_clock.now();
    // A save 1.2 s after the last one (1200 < 2000 ms) is put off by a full debounce, not by the
    // missing 0.8 s. The first save of a session has no predecessor and passes.
    if (!force && m_lastSavedAt && m_lastSavedAt->msecsTo(now) < qint64(std::chrono::milliseconds(spacing).count())) {
        scheduleDebouncedSave();
        co_return;
    }
    // Taken before the engine is asked: an edit during the save may have missed the files being
    // written.
    const quint64 schedulesBefore = m_schedules;
    const SessionWatch alive = s.watch();
    bool ok = false;
    try {
        auto saving = saveProjectNow(std::nullopt);
        ok = co_await std::move(saving);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Save project failed"), std::current_exception());
    }
    // The session (and this collaborator with it) may be gone or closed by now.
    if (!alive)
        co_return;
    if (ok) {
        m_lastSavedAt = m_clock.now();
        // An edit made while the attempt ran keeps the flag; its own timer saves it.
        if (schedulesBefore == m_schedules)
            s.context().unsavedChanges = false;
        co_return;
    }
    // The unsaved flag is still set, so the rescheduled attempt won't be refused as unneeded.
    notifySaveFailed();
    if (!s.closingOrClosed())
        scheduleDebouncedSave();
}

// Returns false when the save should be tried again. `presubmitted` is an engine save already
// under way; without it a new one is started here.
QCoro::Task<bool> SessionSaving::saveProjectNow(std::optional<EngineSave> presubmitted)
{
    SessionCore &s = m_session;
    const EditorSyncDependencies deps = s.context().sync;
    const QString recordingId = s.recordingId();
    // A save already submitted is still awaited, so its failure is logged instead of being lost.
    if (!s.editorHandle() || !deps.recordingRepository) {
        if (presubmitted) {
            try {
                co_await std::move(*presubmitted);
            } catch (...) {
                AppLogger::warning(QStringLiteral("Pre-submitted save failed after teardown: ")
                                   + LogText(std::current_exception()).text());
            }
        }
        co_return false;
    }
    // Only frame locals are used after a wait: the files the engine wrote are
    // recorded even when the session went away meanwhile.
    const SessionWatch alive = s.watch();
    const std::shared_ptr<EditorPersistenceService> persistence = m_persistence;
    try {
        std::optional<std::vector<engine::SavedFile>> files;
        if (presubmitted) {
            files = co_await std::move(*presubmitted);
        } else {
            auto saving = VeskEditorService::saveProjectForRecording(recordingId, true);
            files = co_await std::move(saving);
        }
        // No file list at all, unlike an empty one, means the engine has let the project go. That
        // counts as done: true keeps the caller from showing the toast and scheduling another
        // attempt.
        if (!files) {
            AppLogger::error(QStringLiteral("[save] DROPPED: engine no longer holds project for ") + recordingId
                             + QStringLiteral(" (switched away before close-save ran)"));
            co_return true;
        }
        auto asking = EditorSavedFilesWriter::hasPending(recordingId, deps.recordingQueue);
        const bool pending = co_await std::move(asking);
        // Files left from an earlier attempt are worked off even when the engine wrote nothing new
        // this time.
        if (!files->empty() || pending) {
            // Guarded on its own, because it can be called after the session has been destroyed
            // while the processing goes on.
            auto remember = [alive](const QString &id) {
                if (alive.exists())
                    alive->rememberOwnVeskprojFileId(id);
            };
            auto processing = persistence->processSavedFilesFromImport(*files, remember, recordingId, deps.targets());
            const std::optional<QString> projectFile = co_await std::move(processing);
            if (projectFile)
                remember(*projectFile);
        }
        co_return true;
    } catch (...) {
        AppLogger::error(QStringLiteral("Auto-save failed"), std::current_exception());
        co_return false;
    }
}

// Failures at 0 s, 10 s and 31 s show two toasts: the second falls within the 30 s, the third
// doesn't. A suppressed one doesn't move the start of the interval.
void SessionSaving::notifySaveFailed()
{
    const QDateTime now = m_clock.now();
    if (m_lastToastAt
        && m_lastToastAt->msecsTo(now) < qint64(std::chrono::milliseconds(toastInterval).count()))
        return;
    m_lastToastAt = now;
    m_session.showToast({QString::fromUtf8(saveFailedToast), EditorToastKind::error, std::chrono::seconds(4)});
}

QCoro::Task<void> SessionSaving::saveVeskProj(RecordingRepository *recordingRepository,
                                              std::optional<QString> newCompositionName)
{
    if (!m_session.editorHandle())
        co_return;
    // Through the gate like every other save: a composition switch and the
    // close wait for it, so it never outlives the session's teardown.
    const SessionWatch alive = m_session.watch();
    auto running = m_gate.run(
        [this, recordingRepository, newCompositionName]() { return gatedVeskProjSave(recordingRepository, newCompositionName); },
        [alive]() { return !alive; });
    co_await std::move(running);
}

QCoro::Task<void> SessionSaving::gatedVeskProjSave(RecordingRepository *recordingRepository,
                                                   std::optional<QString> newCompositionName)
{
    // The handle is fetched only now, as it may have been replaced or dropped while the save
    // waited at the gate.
    SessionCore &s = m_session;
    const engine::VeskEditorHandlePtr handle = s.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = s.watch();
    auto remember = [alive](const QString &id) {
        if (alive.exists())
            alive->rememberOwnVeskprojFileId(id);
    };
    SavedFilesTargets targets = s.context().sync.targets();
    targets.recordingRepository = recordingRepository;
    std::optional<qint64> refreshCommit;
    const std::shared_ptr<EditorPersistenceService> persistence = m_persistence;
    try {
        auto saving = persistence->saveVeskProj(handle, s.recordingId(), s.state().currentCommitId,
                                                 newCompositionName, remember, targets);
        const SaveResult result = co_await std::move(saving);
        if (result.projectFileUuid)
            remember(*result.projectFileUuid);
        refreshCommit = result.newCommitId;
    } catch (const SavedFileProcessingException &e) {
        AppLogger::error(QStringLiteral("saveVeskProj: saved-files processing deferred"), e);
        if (!alive)
            co_return;
        notifySaveFailed();
        if (!s.closingOrClosed())
            scheduleDebouncedSave();
        refreshCommit = e.commitId;
    }
    if (!alive)
        co_return;
    RefreshOptions options;
    options.currentCommitId = refreshCommit;
    auto refreshing = s.emitRefreshedState(options);
    co_await std::move(refreshing);
}

// Runs outside the gate, so the engine has the request before the close goes on. The task is kept
// for finishTerminalSave().
void SessionSaving::submitTerminalSave()
{
    if (!m_session.context().savesAbandoned && m_session.editorHandle())
        m_terminalSave.emplace(VeskEditorService::saveProjectForRecording(m_session.recordingId(), true));
}

QCoro::Task<void> SessionSaving::finishTerminalSave()
{
    const SessionWatch alive = m_session.watch();
    if (m_terminalSave) {
        std::optional<EngineSave> submitted = std::move(m_terminalSave);
        // A moved-from optional still holds a value, so without the reset a second call would
        // await an emptied task.
        m_terminalSave.reset();
        // Capturing `submitted` by reference is sound because this coroutine stays suspended until
        // the gate is done with the body.
        auto body = [this, &submitted]() -> QCoro::Task<void> {
            // Saves were given up while this one waited: the engine's work is awaited but its
            // files aren't recorded.
            if (m_session.context().savesAbandoned) {
                try {
                    co_await std::move(*submitted);
                } catch (...) {
                }
                co_return;
            }
            auto saving = saveProjectNow(std::move(submitted));
            co_await std::move(saving);
        };
        try {
            // A session destroyed while the gate was busy leaves its save to the engine.
            auto running = m_gate.run(body, [alive] { return !alive.exists(); });
            co_await std::move(running);
        } catch (...) {
            AppLogger::error(QStringLiteral("Force-save during close failed (continuing teardown)"),
                             std::current_exception());
        }
        if (!alive.exists())
            co_return;
    }
    // No save of the session outlives its close: one still running (an
    // explicit save, or one that queued behind the terminal save) ends first.
    auto idle = m_gate.waitUntilIdle();
    co_await std::move(idle);
}

} // namespace corvane
