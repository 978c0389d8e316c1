/*
 * Drives one action from start to finish: it claims the compound slot if needed, counts the run,
 * marks the session busy by policy, awaits the action, commits the groups it staged and closes the
 * compound scope. An exception from the action or the commit becomes a failed outcome, with an
 * error toast while the runner lives. Overlapping runs share the running count, the list of active
 * runs and a single compound flag. waitUntilIdle lets a caller wait until the last of them has
 * ended.
 */
#include "app/state/recording/actions/editor_action_runner.h"

#include "app/services/quit/bounded_wait.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/completion.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane {

namespace {


ActionOutcome failedWith(QString message)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::failed;
    o.message = std::move(message);
    return o;
}

} // namespace

EditorActionRunner::EditorActionRunner(EditorActionHost &host, EditorActionToastSink &toasts, TimerFactory &timers)
    : m_host(host), m_toasts(toasts), m_timers(timers)
{
}

// The action is held by shared pointer in the coroutine frame, so it survives every wait even if
// the caller lets go of it.
QCoro::Task<ActionOutcome> EditorActionRunner::run(std::shared_ptr<EditorAction> action, std::any args)
{
    const EditorActionSpec spec = action->spec();
    const QString name = action->name();
    const bool compound = spec.undoScope == UndoScope::compound;
    engine::VeskEditorHandlePtr compoundHandle;
    if (compound) {
        // Taken once, so that begin and end reach the same engine handle even if the host switches
        // to another in between.
        compoundHandle = m_host.editorHandle();
        if (m_compoundOpen)
            co_return ActionOutcome::refused(QStringLiteral("Another grouped edit is still open."));
        if (!compoundHandle)
            co_return ActionOutcome::refused(QStringLiteral("The editor is not ready."));
        // No wait lies between the test of this flag and setting it, so a second compound run
        // cannot slip in. Both refusals come before the run is counted and need no cleanup.
        m_compoundOpen = true;
    }

    // The runner dies with its session, which may happen while the action
    // runs: after every wait, members and the host are touched only while it
    // lives. A compound scope the engine opened is closed either way.
    const LifeWatch alive = m_life.watch();
    // Counted from here to the end of the frame, however the run ends.
    struct Running {
        EditorActionRunner *runner;
        LifeWatch alive;
        explicit Running(EditorActionRunner *r) : runner(r), alive(r->m_life.watch()) { ++runner->m_running; }
        ~Running()
        {
            if (alive)
                runner->runEnded();
        }
    } counted(this);
    // Allocated on the heap so that its address stays fixed: m_activeRuns stores the raw pointer
    // until cleanUp erases it.
    auto record = std::make_unique<EditorActionRun>(m_host, name);
    bool markedBusy = false;
    bool begun = false;
    bool closeReached = false;
    std::unique_ptr<Timer> busyTimer;
    // Marks at most once per run, which pairs with the single release in cleanUp.
    const auto markBusy = [&] {
        if (alive && spec.busyReason && !markedBusy) {
            m_host.markBusyByName(*spec.busyReason);
            markedBusy = true;
        }
    };
    // The timer goes first, even when the runner is gone, because its callback refers to locals of
    // this frame.
    const auto cleanUp = [&] {
        busyTimer.reset();
        if (!alive)
            return;
        if (markedBusy)
            m_host.releaseBusyByName(*spec.busyReason);
        std::erase(m_activeRuns, record.get());
        // Reached when setup throws before the compound was begun; from closeReached on,
        // closeCompound decides about the flag.
        if (compound && !begun && !closeReached)
            m_compoundOpen = false;
    };

    ActionOutcome outcome;
    try {
        if (spec.tracksRun)
            m_activeRuns.push_back(record.get());
        // With the default of 300 ms, a run that takes 200 ms resets the timer before it fires and
        // never shows as busy, while one that takes 2 s is marked at 300 ms and released at its
        // end.
        if (spec.busyBlocking == BusyBlocking::debounced)
            busyTimer = m_timers.singleShot(spec.debounce, markBusy);
        else if (spec.busyBlocking == BusyBlocking::immediate)
            markBusy();

        // C++ forbids co_await inside a catch block, so the exception is carried out of it and
        // handled below, where the compound can still be closed with a wait.
        std::exception_ptr failure;
        try {
            if (compound) {
                co_await compoundHandle->beginCompound();
                // Set before the check for a lost runner, so the throw below still leads to
                // endCompound.
                begun = true;
                if (!alive)
                    throw std::runtime_error("The editor was closed.");
            }
            auto running = action->run(record->context, std::move(args));
            outcome = co_await std::move(running);
            // A session gone meanwhile leaves the staged groups pending for review.
            if (alive && outcome.kind == ActionOutcomeKind::applied && spec.commitPolicy == CommitPolicy::commit) {
                auto committing = acceptAndCommit(std::move(outcome));
                outcome = co_await std::move(committing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLogger::error(QStringLiteral("EditorActionRunner: ") + name + QStringLiteral(" failed"), failure);
            if (alive)
                m_toasts.showError(QString::fromUtf8(failureToast));
            outcome = failedWith(describeError(failure));
        }
        if (compound) {
            // Set before the wait, so cleanUp does not free a slot whose closing failed.
            closeReached = true;
            std::optional<QString> message;
            if (alive) {
                auto closing = closeCompound(begun, compoundHandle);
                message = co_await std::move(closing);
            } else if (begun) {
                // Without the runner, the handle kept in this frame is enough: the body of
                // endCompoundOf uses no runner member.
                auto closing = endCompoundOf(compoundHandle);
                message = co_await std::move(closing);
            }
            // A failed close turns a good outcome into a failure, but an earlier failure keeps its
            // own message and is not announced twice.
            if (message && outcome.kind != ActionOutcomeKind::failed) {
                if (alive)
                    m_toasts.showError(QString::fromUtf8(failureToast));
                outcome = failedWith(*message);
            }
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    co_return outcome;
}

void EditorActionRunner::runEnded()
{
    // With two runs, the first to end takes the count from 2 to 1 and returns; the second takes it
    // to 0 and wakes the waiters, if there are any.
    if (--m_running > 0 || !m_idle)
        return;
    // Told from the event loop: the run that ended is still on the stack, and
    // the waiter (the host's close) may go on to delete this runner.
    auto idle = std::move(m_idle);
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [idle] { idle->complete(); }, Qt::QueuedConnection);
    else
        idle->complete();
}

QCoro::Task<void> EditorActionRunner::waitUntilIdle()
{
    if (m_running == 0)
        co_return;
    // Waiters that overlap share one completion.
    if (!m_idle)
        m_idle = Completion::create();
    // This copy keeps the completion alive, since runEnded moves m_idle away and the runner may be
    // gone on resume. No member is used after the wait.
    const std::shared_ptr<Completion> idle = m_idle;
    co_await idle->wait();
}

// Every id is parsed before the first group is accepted, so one unreadable id stops the whole
// commit: with "12" and "x", group 12 stays pending too. An outcome without groups is returned as
// it came.
QCoro::Task<ActionOutcome> EditorActionRunner::acceptAndCommit(ActionOutcome outcome)
{
    const QStringList groupIds = outcome.groupIds;
    if (groupIds.isEmpty())
        co_return outcome;
    const engine::VeskEditorHandlePtr handle = m_host.editorHandle();
    const QString n = QString::number(groupIds.size());
    if (!handle) {
        AppLogger::error(QStringLiteral("EditorActionRunner: cannot commit — no editor handle; ") + n
                         + QStringLiteral(" group(s) left pending"));
        co_return failedWith(QStringLiteral("The edit was staged but could not be committed: the editor is not "
                                            "ready. ")
                             + n + QStringLiteral(" group(s) are still awaiting review."));
    }
    QStringList unreadable;
    std::vector<quint64> ids;
    for (const QString &id : groupIds) {
        bool ok = false;
        const quint64 value = id.toULongLong(&ok, 10);
        // A leading minus is refused whatever the conversion reports, since group ids are
        // unsigned.
        if (!ok || id.startsWith(QLatin1Char('-')))
            unreadable << id;
        else
            ids.push_back(value);
    }
    if (!unreadable.isEmpty()) {
        AppLogger::error(QStringLiteral("EditorActionRunner: unreadable staged group id(s) ")
                         + unreadable.join(QStringLiteral(", "))
                         + QStringLiteral("; refusing to commit a partial accept"));
        co_return failedWith(QStringLiteral("The edit was staged but could not be committed: ")
                             + QString::number(unreadable.size())
                             + QStringLiteral(" staged group id(s) were unreadable."));
    }
    // Each commit builds on the one before. Starting at commit 40 with groups 7 and 8, if
    // accepting 7 creates 41, then 8 is committed on 41; if no new id comes back, the current one
    // is kept. Without a commit id, groups are accepted without committing. The loop uses locals
    // alone, so it does not touch the runner after a wait.
    std::optional<qint64> commitId = m_host.currentCommitId();
    QStringList accepted;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!commitId) {
            co_await handle->acceptGroup(ids[i]);
        } else {
            const auto result = co_await handle->acceptGroupAndCommit(ids[i], quint64(*commitId));
            if (const auto created = std::get<2>(result))
                commitId = qint64(*created);
        }
        accepted << groupIds[qsizetype(i)];
    }
    if (accepted.isEmpty())
        co_return failedWith(
            QStringLiteral("The edit was staged but could not be committed: no staged group id was readable."));
    co_return ActionOutcome::committed(outcome.description.value_or(QString()), outcome.result, {}, accepted);
}

// Frees the compound slot if the engine never opened the scope or has closed it. After a failed
// close the slot stays taken and later compound runs are refused.
QCoro::Task<std::optional<QString>> EditorActionRunner::closeCompound(bool begun, engine::VeskEditorHandlePtr handle)
{
    if (!begun) {
        m_compoundOpen = false;
        co_return std::nullopt;
    }
    if (!handle) {
        AppLogger::error(
            QStringLiteral("EditorActionRunner: compound left open — the editor handle went away before endCompound"));
        co_return QStringLiteral("The editor went away before the grouped edit was closed.");
    }
    // A swap is logged but does not change the target, because the scope was opened on the old
    // handle.
    if (handle != m_host.editorHandle())
        AppLogger::error(QStringLiteral(
            "EditorActionRunner: editor handle swapped mid-compound; closing on the handle that opened it"));
    const LifeWatch alive = m_life.watch();
    auto ending = endCompoundOf(handle);
    const std::optional<QString> message = co_await std::move(ending);
    if (!message && alive)
        m_compoundOpen = false;
    co_return message;
}

// Reports a failure as a message instead of throwing, so run can weigh it against the outcome it
// already has.
QCoro::Task<std::optional<QString>> EditorActionRunner::endCompoundOf(engine::VeskEditorHandlePtr handle)
{
    std::exception_ptr failure;
    try {
        co_await handle->endCompound();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLogger::error(QStringLiteral("EditorActionRunner: endCompound failed"), failure);
        co_return QStringLiteral("The grouped edit could not be closed: ") + describeError(failure);
    }
    co_return std::nullopt;
}

} // namespace corvane
