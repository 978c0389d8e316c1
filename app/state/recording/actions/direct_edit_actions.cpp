/*
 * Carries out deletions and silence edits that are committed at once. Both actions ask the
 * session's guard first, run the engine call inside its playback coordination and then turn flags
 * and exceptions into an outcome. A shared flag records whether the engine finished the edit,
 * because the session may close at any wait and a finished edit must still be reported as applied.
 * Exceptions are stored and handled after the try block, where the session can be checked first.
 */
#include "app/state/recording/actions/direct_edit_actions.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/quit/bounded_wait.h"
#include "app/state/recording/actions/editor_action_registry.h"

#include <algorithm>

namespace corvane {

namespace {

constexpr const char *notAccepting = "The editor is not accepting edits right now.";

ActionOutcome nothingToDo(const QString &reason)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::nothingToDo;
    o.reason = reason;
    return o;
}

// A committed edit whose units the engine does not list one by one.
ActionOutcome appliedCommitted(const QString &description)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::applied;
    o.appliedChange = AppliedChange::committed;
    o.description = description;
    return o;
}

// The two texts take the arguments in opposite order. Index 12 and 500 ms give "Inserted 500ms of
// silence after unit 12" or "Resized silence 12 to 500ms".
QString silenceDescription(bool insert, const SilenceEditArgs &args)
{
    return insert ? QStringLiteral("Inserted %1ms of silence after unit %2").arg(args.durationMs).arg(args.stateIndex)
                  : QStringLiteral("Resized silence %1 to %2ms").arg(args.stateIndex).arg(args.durationMs);
}

} // namespace

// The registration is dereferenced without a test, so editor.delete_range must be registered
// before this action is constructed.
DeleteRangeAction::DeleteRangeAction(TranscriptEditActionSurface &session)
    : m_session(session), m_spec(EditorActionRegistry::registrationFor(QStringLiteral("editor.delete_range"))->spec)
{
}

// Deletes from the smallest to the largest given index in one engine call. Once the engine has
// deleted the words, the outcome is applied, even if the refresh or parking afterwards fails.
QCoro::Task<ActionOutcome> DeleteRangeAction::runWith(ActionContext &context, DeleteRangeArgs args)
{
    // The session may close or go while any wait below runs.
    const HostWatch host(m_session);
    auto guarding = m_session.guardEditMutation(QStringLiteral("deleteAtIndices"));
    const bool allowed = co_await std::move(guarding);
    if (!host)
        co_return editorClosedOutcome();
    if (!allowed)
        co_return ActionOutcome::refused(QString::fromUtf8(notAccepting));
    const engine::VeskEditorHandlePtr handle = context.editor();
    // An empty list has to stop here, since first() and last() below need at least one element.
    if (!handle || args.stateIndices.isEmpty())
        co_return nothingToDo(QStringLiteral("Nothing to delete"));
    // The indices may come in any order: 5, 3, 4 gives first 3 and last 5, described as "Deleted 3
    // unit(s) at 3..5".
    QList<qint64> sorted = args.stateIndices;
    std::sort(sorted.begin(), sorted.end());
    const qint64 first = sorted.first(), last = sorted.last();
    const std::optional<qint64> commitId = m_session.currentCommitId();
    if (!commitId)
        co_return ActionOutcome::refused(QStringLiteral("No composition is active yet."));

    // Shared between this coroutine and the lambda, so it can be read here even after the edit has
    // thrown.
    auto committed = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        TranscriptEditActionSurface *session = &m_session;
        auto running = m_session.runEditWithPlaybackCoordination(
            [session, host, handle, first, last, commitId, committed]() -> QCoro::Task<void> {
                auto deleting = handle->deleteRangeAndCommit(uint64_t(first), uint64_t(last), uint64_t(*commitId));
                const engine::CommitEditResult result = co_await std::move(deleting);
                *committed = true;
                // The flag is set before this check and before the refresh, so neither a closed
                // session nor a failed refresh can hide a deletion that has happened.
                if (!host)
                    co_return;
                auto applying = session->applyAutoCommitResult(commitId, std::get<1>(result));
                co_await std::move(applying);
            },
            first, last, true);
        co_await std::move(running);
        // A missing or negative index means no parking. It runs inside the try, so an error while
        // parking is treated like a failed refresh and does not undo the deletion.
        if (args.parkAtIndexAfterEdit && *args.parkAtIndexAfterEdit >= 0 && host) {
            auto parking = m_session.goToStateIndex(int(*args.parkAtIndexAfterEdit));
            co_await std::move(parking);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed meanwhile: words the engine deleted stay deleted (the close's
    // last save keeps them); nothing else of the session is touched.
    if (!host) {
        if (!*committed)
            co_return editorClosedOutcome();
        co_return appliedCommitted(
            QStringLiteral("Deleted %1 unit(s) at %2..%3").arg(args.stateIndices.size()).arg(first).arg(last));
    }
    if (failure) {
        AppLogger::warning(QStringLiteral("deleteAtIndices failed"), failure);
        QString toast;
        // After a commit the user is told that just the refresh failed, and the code goes on to
        // the applied outcome at the end. Asking to try again would risk deleting other words.
        if (*committed) {
            toast = QStringLiteral("Words deleted, but the editor could not refresh.");
        } else {
            // Rethrown to sort it by type: an engine error brings its own message, and anything
            // else gets a general text.
            try {
                std::rethrow_exception(failure);
            } catch (const engine::EngineError &e) {
                toast = QStringLiteral("Couldn't delete these words: ") + QString::fromStdString(e.message());
            } catch (...) {
                toast = QStringLiteral("Couldn't delete these words. Try again.");
            }
        }
        m_session.showEditErrorToast(toast);
        if (!*committed)
            co_return ActionOutcome::failed(describeError(failure));
    }
    co_return appliedCommitted(
        QStringLiteral("Deleted %1 unit(s) at %2..%3").arg(args.stateIndices.size()).arg(first).arg(last));
}

// name() reads m_kind, so m_kind has to be initialised before m_spec. Members are initialised in
// the order the class declares them, not in the order written here.
SilenceAction::SilenceAction(TranscriptEditActionSurface &session, Kind kind)
    : m_session(session), m_kind(kind), m_spec(EditorActionRegistry::registrationFor(name())->spec)
{
}

QString SilenceAction::name() const
{
    return m_kind == Kind::insert ? QStringLiteral("editor.insert_silence") : QStringLiteral("editor.resize_silence");
}

// Runs the edit through commitDirectSilenceEdit(), refreshes the editor and then decides the
// outcome from the flag and the first stored exception.
QCoro::Task<ActionOutcome> SilenceAction::runWith(ActionContext &context, SilenceEditArgs args)
{
    const bool insert = m_kind == Kind::insert;
    // The session may close or go while any wait below runs.
    const HostWatch host(m_session);
    auto guarding = m_session.guardEditMutation(insert ? QStringLiteral("insertSilence") : QStringLiteral("resizeSilence"));
    const bool allowed = co_await std::move(guarding);
    if (!host)
        co_return editorClosedOutcome();
    if (!allowed)
        co_return ActionOutcome::refused(QString::fromUtf8(notAccepting));
    const engine::VeskEditorHandlePtr handle = context.editor();
    if (!handle)
        co_return ActionOutcome::refused(QStringLiteral("The editor is not ready."));

    // Stays false if the edit throws or never gets to run, so true means that
    // commitDirectSilenceEdit() reported success.
    auto done = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        SilenceAction *self = this;
        auto running = m_session.runEditWithPlaybackCoordination(
            [self, handle, args, done]() -> QCoro::Task<void> {
                auto committing = self->commitDirectSilenceEdit(handle, args);
                *done = co_await std::move(committing);
            },
            args.stateIndex, args.stateIndex, false);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the session gone the flag alone decides: a finished edit is reported as applied,
    // anything else as a closed editor.
    if (!host)
        co_return *done ? appliedCommitted(silenceDescription(insert, args)) : editorClosedOutcome();
    // Runs after a failed edit too, so the editor shows the engine's actual state. An error here
    // is kept only if the edit itself left none, as the first one is the cause.
    try {
        auto refreshing = m_session.refreshEditorState();
        co_await std::move(refreshing);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (!host)
        co_return *done ? appliedCommitted(silenceDescription(insert, args)) : editorClosedOutcome();
    if (failure) {
        AppLogger::warning(insert ? QStringLiteral("insertSilence failed") : QStringLiteral("resizeSilence failed"),
                           failure);
        m_session.showEditErrorToast(insert ? QStringLiteral("Couldn't insert silence")
                                            : QStringLiteral("Couldn't resize silence"));
        co_return ActionOutcome::failed(describeError(failure));
    }
    // Reached without an exception when commitDirectSilenceEdit() has caught and logged an error
    // itself and returned false.
    if (!*done)
        co_return ActionOutcome::failed(QStringLiteral("The silence edit did not complete."));
    co_return appliedCommitted(silenceDescription(insert, args));
}

// Makes the edit in one of two ways. With an active commit the engine edits and commits in one
// call; without one the silence is staged as a group that is accepted right away. Errors from
// either way are logged and come back as false.
QCoro::Task<bool> SilenceAction::commitDirectSilenceEdit(engine::VeskEditorHandlePtr handle, SilenceEditArgs args)
{
    const bool insert = m_kind == Kind::insert;
    const HostWatch host(m_session);
    const std::optional<qint64> oldId = m_session.currentCommitId();
    const EditorEditService &service = m_session.editService();
    std::optional<qint64> resulting = oldId;
    bool ok = false;
    try {
        if (oldId) {
            auto committing = insert ? service.insertSilenceAndCommit(handle, args.stateIndex, args.durationMs, *oldId)
                                     : service.resizeSilenceAndCommit(handle, args.stateIndex, args.durationMs, *oldId);
            const engine::CommitEditResult result = co_await std::move(committing);
            // The engine need not return a new id; without one the current commit stays the
            // result.
            if (std::get<1>(result))
                resulting = qint64(*std::get<1>(result));
            ok = true;
        } else {
            // Staging alone is not success: ok turns true only after the group has been accepted.
            auto staging = insert ? service.insertSilence(handle, args.stateIndex, args.durationMs)
                                  : service.resizeSilence(handle, args.stateIndex, args.durationMs);
            const std::optional<uint64_t> group = co_await std::move(staging);
            // Closed meanwhile: the staged group stays pending for review.
            if (group && host) {
                auto accepting = handle->acceptGroup(*group);
                co_await std::move(accepting);
                ok = true;
            }
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("direct silence edit failed"), std::current_exception());
        // Goes back to the old id, so the refresh below shows the commit that was open before the
        // attempt.
        ok = false;
        resulting = oldId;
    }
    if (!host)
        co_return ok;
    auto refreshing = m_session.refreshEditorState(resulting);
    co_await std::move(refreshing);
    if (!host)
        co_return ok;
    m_session.scheduleDebouncedSave();
    // Announces a composition only when the id changed: going from 4 to 5 does, staying on 4 does
    // not. The staged way starts and ends without an id, so it announces nothing.
    if (resulting && resulting != oldId)
        m_session.notifyNewCompositionCreated(*resulting);
    co_return ok;
}

} // namespace corvane
