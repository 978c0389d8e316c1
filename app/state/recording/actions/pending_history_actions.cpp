/*
 * Settles pending edits and steps through the edit history for the assistant. Two action classes
 * each serve a pair of opposite operations, chosen by a Kind fixed at construction. A run starts
 * the matching session call, awaits it, tests a HostWatch created beforehand, and only then builds
 * the outcome from the EditResult and, where needed, the session's edit state.
 */
#include "app/state/recording/actions/pending_history_actions.h"

#include "app/state/recording/actions/editor_action_registry.h"

namespace corvane {

// The spec is looked up through name(), which reads m_kind, so m_kind must be initialised before
// m_spec. The row is dereferenced without a test, so both names need a registration.
PendingEditAction::PendingEditAction(AssistantToolSurface &session, Kind kind)
    : m_session(session), m_kind(kind), m_spec(EditorActionRegistry::registrationFor(name())->spec)
{
}

// The returned text is also the registry key used by the constructor, so a renamed tool needs its
// row renamed with it.
QString PendingEditAction::name() const
{
    return m_kind == Kind::accept ? QStringLiteral("accept_pending") : QStringLiteral("reject_pending");
}

QCoro::Task<ActionOutcome> PendingEditAction::runWith(ActionContext &, std::optional<quint64> groupId)
{
    const bool accept = m_kind == Kind::accept;

    // The session may close or go while the engine settles the edits.
    const HostWatch host(m_session);
    // No group id means the whole set of pending edits. An id of 0 is still an id and takes the
    // group path below.
    if (!groupId) {
        auto settling = accept ? m_session.acceptPendingEdits() : m_session.rejectPendingEdits();
        const EditResult result = co_await std::move(settling);
        if (!host)
            co_return editorClosedOutcome();
        QJsonObject map{{QStringLiteral("scope"), QStringLiteral("all")},
                        {QStringLiteral("has_pending_edits"), m_session.editState().hasPendingEdits}};
        co_return editResultOutcome(
            result, accept ? QStringLiteral("Applied every pending edit") : QStringLiteral("Discarded every pending edit"),
            toolResultPayload(map),
            accept ? QStringLiteral("Accepting the pending edits") : QStringLiteral("Discarding the pending edits"),
            accept ? QStringLiteral("There are no pending edits to apply")
                   : QStringLiteral("There are no pending edits to discard"));
    }
    // The id goes into the payload as text, which keeps each digit of a value above 2^53 that a
    // JSON number read as a double could lose.
    const QString g = QString::number(*groupId);
    auto settling = accept ? m_session.acceptGroup(*groupId) : m_session.discardGroup(*groupId);
    const EditResult result = co_await std::move(settling);
    if (!host)
        co_return editorClosedOutcome();
    QJsonObject map{{QStringLiteral("scope"), QStringLiteral("group")}, {QStringLiteral("group_id"), g}};
    co_return editResultOutcome(
        result, (accept ? QStringLiteral("Applied pending group ") : QStringLiteral("Discarded pending group ")) + g,
        toolResultPayload(map),
        (accept ? QStringLiteral("Accepting pending group ") : QStringLiteral("Discarding pending group ")) + g,
        QStringLiteral("There is no pending group ") + g
            + (accept ? QStringLiteral(" to apply") : QStringLiteral(" to discard")));
}

// As with the pending edits, the lookup depends on m_kind being set first and on a registered row
// for each name.
HistoryStepAction::HistoryStepAction(AssistantToolSurface &session, Kind kind)
    : m_session(session), m_kind(kind), m_spec(EditorActionRegistry::registrationFor(name())->spec)
{
}

QCoro::Task<ActionOutcome> HistoryStepAction::runWith(ActionContext &, NoArgs)
{
    const bool undo = m_kind == Kind::undo;
    const HostWatch host(m_session);
    auto stepping = undo ? m_session.undoLastEdit() : m_session.redoLastEdit();
    const EditResult result = co_await std::move(stepping);
    if (!host)
        co_return editorClosedOutcome();
    // Taken after the step and after the watch test, so the flags describe the history as it
    // stands now: an empty undoList gives can_undo false.
    const TranscriptEditState &s = m_session.editState();
    // With no current commit the key is still present and holds null. The id is written as a
    // double, which is exact for whole numbers up to 2^53.
    QJsonObject map{{QStringLiteral("active_commit_id"),
                     s.currentCommitId ? QJsonValue(double(*s.currentCommitId)) : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("can_undo"), !s.undoList.isEmpty()},
                    {QStringLiteral("can_redo"), !s.redoList.isEmpty()}};
    co_return editResultOutcome(result,
                                undo ? QStringLiteral("Undid the last edit") : QStringLiteral("Redid the last undone edit"),
                                toolResultPayload(map), undo ? QStringLiteral("Undo") : QStringLiteral("Redo"),
                                undo ? QStringLiteral("There is nothing to undo")
                                     : QStringLiteral("There is nothing to redo"));
}

} // namespace corvane
