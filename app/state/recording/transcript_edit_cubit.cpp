#include "app/state/recording/transcript_edit_cubit.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/actions/editor_action_runner.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_exports.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_opening.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_speakers.h"
#include "corvane/live_guard.h"

#include <QCoreApplication>

namespace corvane {

// The runner's error toasts: always the one fixed text.
class TranscriptEditCubit::ToastSink final : public EditorActionToastSink {
public:
    explicit ToastSink(TranscriptEditCubit &session) : m_session(session) {}
    void showError(const QString &) override
    {
        m_session.toast({QString::fromUtf8(editFailedToast), EditorToastKind::error, std::chrono::seconds(3)});
    }

private:
    TranscriptEditCubit &m_session;
};

TranscriptEditCubit::TranscriptEditCubit(QString recordingId, EditorSessionEnvironment environment)
    : Cubit(TranscriptEditState{})
    , m_recordingId(std::move(recordingId))
    , m_clock(environment.clock ? *environment.clock : Clock::system())
    , m_timers(environment.timers ? *environment.timers : TimerFactory::system())
    , m_quitFlusher(environment.quitFlusher ? *environment.quitFlusher : QuitSaveFlusher::instance())
    , m_toasts(std::move(environment.toasts))
    , m_closeDone(Completion::create())
{
    // Each area gets the core and the areas it builds on, so an area is made
    // after those.
    SessionCore &core = *this;
    m_edits = std::make_unique<SessionEdits>(core);
    m_saving = std::make_unique<SessionSaving>(core, m_clock, m_timers);
    m_processing = std::make_unique<SessionProcessing>(core);
    m_mix = std::make_unique<SessionMix>(core);
    m_breaths = std::make_unique<SessionBreaths>(core);
    m_sourceEffects = std::make_unique<SessionSourceEffects>(core);
    m_compositions = std::make_unique<SessionCompositions>(core);
    m_playback = std::make_unique<SessionPlayback>(core, m_edits->editService());
    m_speakers = std::make_unique<SessionSpeakers>(core);
    m_corrections = std::make_unique<SessionCorrections>(core, m_edits->editService());
    m_healing = std::make_unique<SessionHealing>(core);
    m_opening = std::make_unique<SessionOpening>(core);
    m_importedAudio = std::make_unique<SessionImportedAudio>(core, std::move(environment.pickImportFile));
    m_clips = std::make_unique<SessionClips>(core, *m_importedAudio,
                                             [this]() -> EditorActionRunner & { return actionRunner(); });
    m_exports = std::make_unique<SessionExports>(core);
    m_context.loadGeneration = EditorSavedFilesWriter::captureGeneration(m_recordingId);
    m_quitFlusher.registerSave(this, [this]() { return m_saving->saveProjectIfNeeded(true); });
}

TranscriptEditCubit::~TranscriptEditCubit()
{
    // The collaborators' waits see the session gone before its members go.
    endLife();
    m_quitFlusher.unregister(this);
    // Destroyed during its teardown: the teardown stops at its next resume
    // (its guard sees the session gone). Whoever waits for the close is told
    // from the event loop, once this session no longer exists.
    if (!m_closeDone->isDone()) {
        const auto done = m_closeDone;
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [done] { done->complete(); }, Qt::QueuedConnection);
        else
            done->complete();
    }
}

void TranscriptEditCubit::emitSnapshot(TranscriptEditState next)
{
    if (isClosed())
        return;
    emitState(std::move(next));
    if (m_compositions->holdsSetAside())
        m_compositions->restoreSetAsideWhenOpen();
}

QCoro::Task<void> TranscriptEditCubit::emitRefreshedState(RefreshOptions options)
{
    const engine::VeskEditorHandlePtr handle = m_context.handle;
    if (!handle)
        co_return;
    const LiveGuard alive(this);
    auto reading = SessionRefresh::read(handle, !options.hasPendingEdits.has_value());
    const EngineReadout readout = co_await std::move(reading);
    if (!alive)
        co_return;
    emitSnapshot(SessionRefresh::apply(state(), readout, options));
}

QCoro::Task<void> TranscriptEditCubit::refreshEditorState(std::optional<qint64> currentCommitId)
{
    RefreshOptions options;
    options.currentCommitId = currentCommitId;
    auto refreshing = emitRefreshedState(options);
    co_await std::move(refreshing);
}

void TranscriptEditCubit::setBusy(bool busy, std::optional<BusyReason> reason)
{
    if (busy) {
        if (isClosed())
            return;
        const TranscriptEditState &s = state();
        if (!s.isBusy || s.busyReason != reason) {
            TranscriptEditChanges c;
            c.isBusy = true;
            c.busyReason = reason;
            emitSnapshot(s.copyWith(c));
            if (!m_busyOverlayTimer) {
                m_busyOverlayTimer = m_timers.singleShot(busyOverlayDelay, [this] {
                    // Dropped from inside its own timeout: deleted by the event loop.
                    m_busyOverlayTimer->stop();
                    m_busyOverlayTimer.release()->deleteLater();
                    if (!isClosed() && state().isBusy) {
                        TranscriptEditChanges c;
                        c.showBusyOverlay = true;
                        emitSnapshot(state().copyWith(c));
                    }
                });
            }
        }
        return;
    }
    m_busyOverlayTimer.reset();
    const TranscriptEditState &s = state();
    if (s.isBusy || s.showBusyOverlay || s.busyReason) {
        TranscriptEditChanges c;
        c.isBusy = false;
        c.showBusyOverlay = false;
        c.clearBusyReason = true;
        emitSnapshot(s.copyWith(c));
    }
}

void TranscriptEditCubit::clearBusy()
{
    m_busyMarks.clear();
    setBusy(false);
}

void TranscriptEditCubit::markBusyByName(const QString &name)
{
    const auto reason = busyReasonFromName(name);
    if (!reason)
        return;
    ++m_busyMarks[*reason];
    setBusy(true, reason);
}

void TranscriptEditCubit::releaseBusyByName(const QString &name)
{
    const auto reason = busyReasonFromName(name);
    if (!reason || !m_busyMarks.contains(*reason))
        return;
    if (--m_busyMarks[*reason] <= 0)
        m_busyMarks.remove(*reason);
    if (m_busyMarks.isEmpty()) {
        setBusy(false);
        return;
    }
    // Another run still holds the session busy: show its reason.
    if (state().busyReason == reason)
        setBusy(true, m_busyMarks.lastKey());
}

QCoro::Task<bool> TranscriptEditCubit::guardEditMutation(QString operation)
{
    if (state().isAnalyzingAudio) {
        DebugLog::write(QStringLiteral("Blocked \"") + operation + QStringLiteral("\" — audio analysis running"));
        co_return false;
    }
    co_return true;
}

EditorActionRunner &TranscriptEditCubit::actionRunner()
{
    if (!m_actionRunner) {
        m_toastSink = std::make_unique<ToastSink>(*this);
        m_actionRunner = std::make_unique<EditorActionRunner>(*this, *m_toastSink, m_timers);
    }
    return *m_actionRunner;
}

QCoro::Task<std::optional<ActionOutcome>> TranscriptEditCubit::runRegisteredAction(QString name, std::any args)
{
    std::shared_ptr<EditorAction> action = EditorActionRegistry::actionFor(name, *this);
    if (!action)
        co_return std::nullopt;
    auto running = actionRunner().run(std::move(action), std::move(args));
    co_return co_await std::move(running);
}

void TranscriptEditCubit::showEditErrorToast(const QString &text)
{
    toast({text, EditorToastKind::error, std::chrono::seconds(3)});
}

void TranscriptEditCubit::toast(EditorToast t) const
{
    if (m_toasts)
        m_toasts(t);
}

void TranscriptEditCubit::setEngineHandle(engine::VeskEditorHandlePtr handle)
{
    adoptEngineHandle(std::move(handle));
}

QCoro::Task<bool> TranscriptEditCubit::hasUnsavedChanges()
{
    const engine::VeskEditorHandlePtr handle = m_context.handle;
    if (!handle)
        co_return false;
    // The engine knows whether its project is written. The session's own flag
    // waits for the debounced save, so it stays set after a save that wrote
    // everything (the explicit save before an export leaves it alone).
    co_return co_await handle->hasUnsavedProjectChanges();
}

void TranscriptEditCubit::abandonUnsavedChanges()
{
    m_context.savesAbandoned = true;
    m_context.unsavedChanges = false;
    m_saving->cancelTimer();
    // The engine may drop these edits when it moves on to another project.
    VeskEditorService::releaseUnsavedChangesOf(m_recordingId);
}

// ---- opening (SessionOpening) ----
QCoro::Task<void> TranscriptEditCubit::runAutoInitOnce() { return m_opening->runAutoInitOnce(); }
QCoro::Task<void> TranscriptEditCubit::retry()
{
    m_context.lastInitFailureAt.reset();
    return m_opening->startSync(true);
}

// ---- saving (SessionSaving) ----
const SavedFilesGeneration &TranscriptEditCubit::persistenceGeneration() const
{
    return m_saving->persistence().generation();
}
void TranscriptEditCubit::scheduleDebouncedSave() { m_saving->scheduleDebouncedSave(); }

void TranscriptEditCubit::rememberOwnVeskprojFileId(const std::optional<QString> &id)
{
    if (id && !id->isEmpty())
        m_ownVeskprojFileIds.insert(*id);
}

QCoro::Task<std::optional<SetAsideComposition>> TranscriptEditCubit::setAsideUnsavedEdits() const
{
    QHash<qint64, QString> shownNames;
    for (const CompositionInfo &c : state().compositions)
        shownNames.insert(c.commitId, c.isRaw ? CompositionNamer::fallbackForIndex(0) : c.name);
    return readUnsavedCompositionAside(m_context.handle, m_recordingId, m_context.unsavedChanges,
                                       std::move(shownNames));
}

bool TranscriptEditCubit::isForeignVeskprojFileId(const std::optional<QString> &id) const
{
    return id && !id->isEmpty() && !m_ownVeskprojFileIds.contains(*id);
}

// ---- edits, pending groups and compositions, playback, speakers ----

QCoro::Task<bool> TranscriptEditCubit::deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit)
{
    auto running = runRegisteredAction(QStringLiteral("editor.delete_range"),
                                       DeleteRangeArgs{std::move(indices), parkAtIndexAfterEdit});
    const std::optional<ActionOutcome> outcome = co_await std::move(running);
    co_return outcome && outcome->kind == ActionOutcomeKind::applied;
}

QCoro::Task<void> TranscriptEditCubit::insertSilence(qint64 stateIndex, qint64)
{
    auto running = runRegisteredAction(QStringLiteral("editor.insert_silence"), SilenceEditArgs{stateIndex, 500});
    co_await std::move(running);
}

QCoro::Task<bool> TranscriptEditCubit::resizeSilence(qint64 stateIndex, qint64 durationMs)
{
    auto running = runRegisteredAction(QStringLiteral("editor.resize_silence"), SilenceEditArgs{stateIndex, durationMs});
    const std::optional<ActionOutcome> outcome = co_await std::move(running);
    co_return outcome && outcome->kind == ActionOutcomeKind::applied;
}

QCoro::Task<void> TranscriptEditCubit::runEditWithPlaybackCoordination(std::function<QCoro::Task<void>()> edit,
                                                                       qint64 first, qint64 last,
                                                                       bool resumeOneUnitBefore)
{
    auto running = m_edits->runEditWithPlaybackCoordination(std::move(edit), first, last, resumeOneUnitBefore);
    co_await std::move(running);
}

QCoro::Task<void> TranscriptEditCubit::applyAutoCommitResult(std::optional<qint64> commitId,
                                                             std::optional<uint64_t> newCommitId)
{
    auto applying = m_edits->applyAutoCommitResult(commitId, newCommitId);
    co_await std::move(applying);
}

QCoro::Task<void> TranscriptEditCubit::goToStateIndex(int stateIndex)
{
    auto going = m_playback->goToStateIndex(stateIndex);
    co_await std::move(going);
}

QCoro::Task<EditResult> TranscriptEditCubit::acceptPendingEdits()
{
    auto settling = m_compositions->acceptPendingEdits();
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> TranscriptEditCubit::acceptGroup(quint64 groupId)
{
    auto settling = m_compositions->acceptGroup(groupId);
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> TranscriptEditCubit::rejectPendingEdits()
{
    auto settling = m_compositions->rejectPendingEdits();
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> TranscriptEditCubit::discardGroup(quint64 groupId)
{
    auto settling = m_compositions->discardGroup(groupId);
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> TranscriptEditCubit::undoLastEdit()
{
    auto stepping = m_compositions->undoLastEdit();
    co_return co_await std::move(stepping);
}

QCoro::Task<EditResult> TranscriptEditCubit::redoLastEdit()
{
    auto stepping = m_compositions->redoLastEdit();
    co_return co_await std::move(stepping);
}

void TranscriptEditCubit::close()
{
    if (m_context.isClosing)
        return;
    auto tearingDown = teardown(); // runs on by itself; every resume is guarded
}

void TranscriptEditCubit::closeAndRelease(std::unique_ptr<TranscriptEditCubit> session)
{
    if (!session)
        return;
    const auto done = session->m_closeDone;
    session->close();
    if (done->isDone())
        return; // `session` is deleted here
    // The teardown holds the session until it has ended.
    [](std::unique_ptr<TranscriptEditCubit> held, std::shared_ptr<Completion> ended) -> QCoro::Task<void> {
        co_await ended->wait();
        // Deleted from the event loop: the teardown's last step may still be on the stack.
        held.release()->deleteLater();
    }(std::move(session), done);
}

QCoro::Task<void> TranscriptEditCubit::closeAndWait()
{
    const auto done = m_closeDone;
    close();
    co_await done->wait();
}

QCoro::Task<void> TranscriptEditCubit::teardown()
{
    // The session may be destroyed while this waits (an owner that did not
    // hand it to closeAndRelease): every step after a wait checks first.
    const LiveGuard alive(this);
    // 1 to 3: no opening step, timer or scan outlives the start of closing.
    m_context.isClosing = true;
    ++m_context.initGeneration;
    m_busyOverlayTimer.reset();
    m_playback->shutdown();
    m_breaths->shutdown();
    m_processing->shutdown();
    m_mix->shutdown();
    m_corrections->stopStemStatusPolling();
    m_opening->stopFollowing();

    m_saving->cancelTimer();

    // 4: the terminal save goes to the engine lock before anything else.
    const engine::VeskEditorHandlePtr handle = m_context.handle;
    if (!m_context.savesAbandoned && handle) {
        m_saving->submitTerminalSave();
        DebugLog::write(QStringLiteral("[save] ") + m_recordingId
                        + QStringLiteral(" terminal save submitted (dirtyFlag=")
                        + (m_context.unsavedChanges ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    }

    // 6: stop playback and the stem worker; failures do not matter here.
    if (handle) {
        try {
            co_await handle->pauseAudio();
        } catch (...) {
        }
        try {
            co_await handle->stopStemWorkerAndClose();
        } catch (...) {
        }
    }
    if (!alive.exists())
        co_return;

    // 7: the close-time save runs through the save gate and processes its
    // files like any other save; its failure does not stop the teardown.
    auto finishing = m_saving->finishTerminalSave();
    co_await std::move(finishing);
    if (!alive.exists())
        co_return;

    // The actions still running (an assistant's composition switch, an edit
    // waiting on the engine) stop at their next resume now that the session
    // is closing; the session lets go of its handle, and its owner of the
    // session, only once the last of them has ended.
    if (m_actionRunner) {
        auto settling = m_actionRunner->waitUntilIdle();
        co_await std::move(settling);
        if (!alive.exists())
            co_return;
    }

    // 8 to 10: the session lets go of the handle (the engine session stays
    // loaded for the next recording) and ends its state stream.
    m_context.handle.reset();
    m_quitFlusher.unregister(this);
    Cubit::close();
    m_closeDone->complete();
}

void TranscriptEditCubit::requestStagingCancel()
{
    if (!m_context.handle)
        return;
    try {
        m_context.handle->requestStagingCancel();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("requestStagingCancel failed"), e);
    }
}

const EditorEditService &TranscriptEditCubit::editService() const { return m_edits->editService(); }

} // namespace corvane
