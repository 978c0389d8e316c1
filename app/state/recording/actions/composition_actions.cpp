/*
 * Runs the assistant's composition commands against the open session. The actions check their
 * preconditions, if any, start one operation on the session's compositions and wait for it, then
 * build an outcome from the session's state as it is afterwards. The session can go away during
 * that wait, so a HostWatch is taken before it and tested before the session is touched again. The
 * small helpers at the top convert commit ids and look compositions up in the session's list.
 */
#include "app/state/recording/actions/composition_actions.h"

#include "app/services/app_logger.h"
#include "app/state/recording/actions/state_report_action.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"

#include <QJsonArray>

namespace corvane {

namespace {

QString quotedName(const QString &text) { return QStringLiteral("\"") + text + QStringLiteral("\""); }

// The session keeps ids as signed 64-bit numbers and the engine as unsigned ones. The cast keeps
// all 64 bits, so an id above the signed range appears negative in the session and comes back
// unchanged here.
std::optional<quint64> activeId(const TranscriptEditCubit &session)
{
    const std::optional<qint64> id = session.state().currentCommitId;
    return id ? std::optional<quint64>(quint64(*id)) : std::nullopt;
}

QJsonValue activeJson(const TranscriptEditCubit &session) { return commitIdJson(session.state().currentCommitId); }

// Returns a pointer into the session's own list, or null for an unlisted id. Use it at once and do
// not hold it across a wait, since the list may change meanwhile.
const CompositionInfo *listed(const TranscriptEditCubit &session, quint64 commitId)
{
    for (const CompositionInfo &c : session.state().compositions)
        if (quint64(c.commitId) == commitId)
            return &c;
    return nullptr;
}

} // namespace

QString compositionName(const TranscriptEditCubit &session, std::optional<quint64> commitId)
{
    if (!commitId)
        return QStringLiteral("the active composition");
    if (const CompositionInfo *c = listed(session, *commitId))
        return quotedName(displayCompositionName(c->name, c->isRaw));
    return QStringLiteral("that composition");
}

// An id that is not in the list counts as not raw, so callers that refuse the original let an
// unlisted id through to the operation itself.
bool _isRaw(const TranscriptEditCubit &session, quint64 commitId)
{
    const CompositionInfo *c = listed(session, commitId);
    return c && c->isRaw;
}

QCoro::Task<ActionOutcome> ListCompositionsAction::runWith(ActionContext &, NoArgs)
{
    const HostWatch host(m_session);
    auto listing = m_session.compositions().getCommits();
    const std::vector<engine::CommitInfo> commits = co_await std::move(listing);
    // The commits are already in a local vector, but the active id is still to be read from the
    // session, so a closed session ends the action here.
    if (!host)
        co_return editorClosedOutcome();
    QJsonArray list;
    for (const engine::CommitInfo &c : commits)
        list.append(compositionJson(c));
    ActionOutcome o;
    o.kind = ActionOutcomeKind::read;
    o.result = toolReadPayload(
        QJsonObject{{QStringLiteral("active_commit_id"), activeJson(m_session)}, {QStringLiteral("compositions"), list}});
    co_return o;
}

QCoro::Task<ActionOutcome> SwitchCompositionAction::runWith(ActionContext &, quint64 target)
{
    // Nothing is switched while edits are pending. The outcome carries both commit ids and a hint
    // naming the calls to make first, so the assistant can settle the edits and retry with the
    // same target.
    if (m_session.state().hasPendingEdits) {
        const QString text = QStringLiteral(
            "Pending edits exist on the active composition. Decide what to do with them before switching.");
        co_return ActionOutcome::blockedWith(
            text, toolErrorPayload(QJsonObject{{QStringLiteral("active_commit_id"), activeJson(m_session)},
                                               {QStringLiteral("target_commit_id"), commitIdJson(target)}},
                                   QStringLiteral("pending_edits_exist"), text,
                                   QStringLiteral("Call accept_pending or reject_pending first, then retry "
                                                  "switch_composition.")));
    }
    const HostWatch host(m_session);
    auto restoring = m_session.compositions().restoreCommit(qint64(target));
    const EditResult result = co_await std::move(restoring);
    if (!host)
        co_return editorClosedOutcome();
    // The active id and the names are read after the wait, so the payload shows the composition
    // the session is on now, whether or not the switch took place.
    co_return editResultOutcome(result, QStringLiteral("Switched to ") + compositionName(m_session, target),
                                toolResultPayload({{QStringLiteral("active_commit_id"), activeJson(m_session)}}),
                                QStringLiteral("Switching to composition ") + QString::number(target),
                                compositionName(m_session, target) + QStringLiteral(" is already the active one"));
}

QCoro::Task<ActionOutcome> CreateCompositionAction::runWith(ActionContext &, QString name)
{
    const HostWatch host(m_session);
    auto creating = m_session.compositions().createCommit(name);
    const EditResult result = co_await std::move(creating);
    if (!host)
        co_return editorClosedOutcome();
    // The active id is read after the wait, so it reflects the session once the creation has
    // ended.
    co_return editResultOutcome(result, QStringLiteral("Created composition ") + quotedName(name),
                                toolResultPayload({{QStringLiteral("active_commit_id"), activeJson(m_session)},
                                                   {QStringLiteral("name"), name}}),
                                QStringLiteral("Creating composition ") + quotedName(name));
}

QCoro::Task<ActionOutcome> DeleteCompositionAction::runWith(ActionContext &, quint64 target)
{
    // Looked up before the deletion: once the composition has left the list, the lookup would
    // yield just "that composition".
    const QString name = compositionName(m_session, target);
    // The original recording is where every composition comes from.
    if (_isRaw(m_session, target))
        co_return ActionOutcome::refused(QString::fromUtf8(SessionCompositions::originalNotDeletable));
    // Has to be noted before the wait, because deleting the open composition moves the session to
    // another one. With no active composition the comparison is false.
    const bool wasActive = activeId(m_session) == target;
    const HostWatch host(m_session);
    auto deleting = m_session.compositions().deleteCommit(qint64(target));
    const EditResult result = co_await std::move(deleting);
    if (!host)
        co_return editorClosedOutcome();
    const bool applied = result == EditResult::applied;
    const bool wasOpen = applied && wasActive;
    // Deleting the open composition "Cut" while the session moves to "Draft" reads: Deleted "Cut".
    // That was the open composition, so the editor is now on "Draft". For a composition that was
    // not open, the text stops after the name.
    const QString description = wasOpen ? QStringLiteral("Deleted ") + name
            + QStringLiteral(". That was the open composition, so the editor is now on ")
            + compositionName(m_session, activeId(m_session)) + QStringLiteral(".")
                                         : QStringLiteral("Deleted ") + name;
    QJsonObject map;
    // The payload names a deleted commit only if the deletion was applied; the active id goes in
    // for every result.
    if (applied)
        map.insert(QStringLiteral("deleted_commit_id"), commitIdJson(target));
    map.insert(QStringLiteral("active_commit_id"), activeJson(m_session));
    if (wasOpen)
        map.insert(QStringLiteral("switched_active_composition"), true);
    co_return editResultOutcome(result, description, toolResultPayload(map),
                                QStringLiteral("Deleting composition ") + name);
}

QCoro::Task<ActionOutcome> DuplicateCompositionAction::runWith(ActionContext &, QString name)
{
    // Kept in a local from before the wait, because the check for a real copy and the messages
    // need the id that was copied, not whatever is active later.
    const std::optional<quint64> source = activeId(m_session);
    if (!source)
        co_return ActionOutcome::refused(QStringLiteral("No active composition to duplicate"));
    QStringList names;
    for (const CompositionInfo &c : m_session.state().compositions)
        names << c.name;
    // The name is made unique against the stored names of all listed compositions, and the
    // adjusted name is the one reported back.
    const QString unique = CompositionNamer::deconflict(name, names);
    const HostWatch host(m_session);
    auto duplicating = m_session.compositions().duplicateCommit(qint64(*source), unique, false);
    const std::optional<qint64> created = co_await std::move(duplicating);
    if (!host)
        co_return editorClosedOutcome();
    // No id, or the id of the source itself, means there is no separate copy. Reporting success
    // then would let later edits land on the source.
    if (!created || quint64(*created) == *source) {
        AppLogger::error(QStringLiteral("EditorAssistant: ") + QString::fromUtf8(noCopy)
                         + QStringLiteral(" (source commit ") + QString::number(*source) + QStringLiteral(")"));
        co_return ActionOutcome::failed(QString::fromUtf8(noCopy));
    }
    // Reached only once a separate copy exists; it is given the id of the source, not that of the
    // copy.
    m_session.compositions().notifyAssistantCompositionSwitch(qint64(*source));
    co_return ActionOutcome::appliedCommitted(QStringLiteral("Duplicated composition ") + QString::number(*source)
                                   + QStringLiteral(" as ") + quotedName(unique),
                               toolResultPayload({{QStringLiteral("new_commit_id"), commitIdJson(quint64(*created))},
                                                  {QStringLiteral("composition_name"), unique}}));
}

// The active id is taken once at the start, so the rename and the report speak of the same commit
// even if another one becomes active during the wait.
QCoro::Task<ActionOutcome> RenameCompositionAction::runWith(ActionContext &, QString name)
{
    const std::optional<quint64> active = activeId(m_session);
    if (!active)
        co_return ActionOutcome::refused(QStringLiteral("No active composition to rename"));
    if (_isRaw(m_session, *active))
        co_return ActionOutcome::refused(QStringLiteral("Original cannot be renamed. Duplicate it and rename the copy."));
    const HostWatch host(m_session);
    auto renaming = m_session.compositions().renameCommit(qint64(*active), name);
    const EditResult result = co_await std::move(renaming);
    if (!host)
        co_return editorClosedOutcome();
    QJsonObject map{{QStringLiteral("commit_id"), commitIdJson(*active)}};
    // The new name goes into the payload only when it was applied; otherwise the payload has just
    // the commit id.
    if (result == EditResult::applied)
        map.insert(QStringLiteral("composition_name"), name);
    const QString id = QString::number(*active);
    co_return editResultOutcome(result, QStringLiteral("Renamed composition ") + id + QStringLiteral(" to ") + quotedName(name),
                                toolResultPayload(map), QStringLiteral("Renaming composition ") + id,
                                QStringLiteral("That composition is already named ") + quotedName(name));
}

} // namespace corvane
