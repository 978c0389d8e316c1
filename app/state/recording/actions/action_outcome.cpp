/*
 * Builds the result of an editing action and turns it into the JSON and text handed on to others.
 * The factories fix the kind together with the fields that belong to it, and toWire() later picks
 * the keys to write by that kind. Editor results enter through editResultOutcome(), with worstOf()
 * reducing several of them to one. The payload helpers at the end wrap JSON that is already built.
 */
#include "app/state/recording/actions/action_outcome.h"

#include <QJsonArray>

namespace corvane {

// The status text for a kind. Blocked and refused share "blocked", so a reader of the wire form
// can't tell them apart; a read has no status and gives nullopt.
std::optional<QString> wireStatus(ActionOutcomeKind kind)
{
    switch (kind) {
    case ActionOutcomeKind::applied:
        return QStringLiteral("applied");
    case ActionOutcomeKind::nothingToDo:
        return QStringLiteral("nothing_to_do");
    case ActionOutcomeKind::cancelled:
        return QStringLiteral("cancelled");
    case ActionOutcomeKind::blocked:
    case ActionOutcomeKind::refused:
        return QStringLiteral("blocked");
    case ActionOutcomeKind::failed:
        return QStringLiteral("failed");
    case ActionOutcomeKind::read:
        break;
    }
    return std::nullopt;
}

QString actionOutcomeKindName(ActionOutcomeKind kind)
{
    // Indexed by the enumerator's numeric value, so the names must keep the order in which the
    // enum declares its kinds, and a new kind needs its entry here.
    static const char *names[] = {"applied", "nothingToDo", "cancelled", "blocked", "refused", "failed", "read"};
    return QString::fromLatin1(names[int(kind)]);
}

ActionOutcome ActionOutcome::committed(std::optional<QString> description, QJsonObject result, QStringList unitIds,
                                       QStringList acceptedGroupIds)
{
    ActionOutcome o;
    o.result = std::move(result);
    // Either list is enough to count as a change: no units but one accepted group is still
    // applied. With both empty the description is dropped, while `result` is kept.
    if (unitIds.isEmpty() && acceptedGroupIds.isEmpty()) {
        o.kind = ActionOutcomeKind::nothingToDo;
        o.reason = QStringLiteral("Nothing was changed");
        return o;
    }
    o.kind = ActionOutcomeKind::applied;
    o.appliedChange = AppliedChange::committed;
    o.unitIds = std::move(unitIds);
    o.acceptedGroupIds = std::move(acceptedGroupIds);
    o.description = std::move(description);
    return o;
}

ActionOutcome ActionOutcome::staged(std::optional<QString> description, QStringList groupIds, QJsonObject result)
{
    ActionOutcome o;
    o.result = std::move(result);
    // Without a group nothing waits for a decision, so the outcome becomes nothingToDo and the
    // given description is discarded.
    if (groupIds.isEmpty()) {
        o.kind = ActionOutcomeKind::nothingToDo;
        o.reason = QStringLiteral("Nothing was staged");
        return o;
    }
    o.kind = ActionOutcomeKind::applied;
    o.appliedChange = AppliedChange::staged;
    o.groupIds = std::move(groupIds);
    o.description = std::move(description);
    return o;
}

ActionOutcome ActionOutcome::failed(QString message, QJsonObject result)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::failed;
    o.message = std::move(message);
    o.result = std::move(result);
    return o;
}

ActionOutcome ActionOutcome::refused(QString reason, QJsonObject result)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::refused;
    o.reason = std::move(reason);
    o.result = std::move(result);
    return o;
}

ActionOutcome ActionOutcome::blockedWith(QString reason, QJsonObject result)
{
    // refused() fills in the reason and result, and only the kind is then replaced.
    ActionOutcome o = refused(std::move(reason), std::move(result));
    o.kind = ActionOutcomeKind::blocked;
    return o;
}

ActionOutcome ActionOutcome::nothingToDoWith(QString reason, QJsonObject result)
{
    ActionOutcome o = refused(std::move(reason), std::move(result));
    o.kind = ActionOutcomeKind::nothingToDo;
    return o;
}

// For a change that has no ids to report. Unlike committed(), it stays applied with empty lists,
// so toWire() sends a null group_id and empty arrays.
ActionOutcome ActionOutcome::appliedCommitted(QString description, QJsonObject result)
{
    ActionOutcome o;
    o.kind = ActionOutcomeKind::applied;
    o.appliedChange = AppliedChange::committed;
    o.description = std::move(description);
    o.result = std::move(result);
    return o;
}

QJsonObject ActionOutcome::toWire() const
{
    // Starts from the action's own result, and insert() replaces a key that exists, so a "status"
    // or "reason" in `result` gives way to the outcome's value. A read goes out exactly as it is.
    QJsonObject out = result;
    if (kind == ActionOutcomeKind::read)
        return out;
    // wireStatus() is empty only for a read, which has already returned, so there is a value to
    // dereference.
    out.insert(QStringLiteral("status"), *wireStatus(kind));
    out.insert(QStringLiteral("success"), kind == ActionOutcomeKind::applied);
    if (kind == ActionOutcomeKind::applied) {
        // The first group stands alone beside the full list: groups g1 and g2 give group_id "g1"
        // and group_ids ["g1", "g2"]. With no groups the key is still present, as null.
        out.insert(QStringLiteral("group_id"), groupIds.isEmpty() ? QJsonValue() : QJsonValue(groupIds.front()));
        out.insert(QStringLiteral("group_ids"), QJsonArray::fromStringList(groupIds));
        out.insert(QStringLiteral("unit_ids"), QJsonArray::fromStringList(unitIds));
        if (!acceptedGroupIds.isEmpty())
            out.insert(QStringLiteral("accepted_group_ids"), QJsonArray::fromStringList(acceptedGroupIds));
        out.insert(QStringLiteral("staged"), appliedChange == AppliedChange::staged);
        out.insert(QStringLiteral("description"), description ? QJsonValue(*description) : QJsonValue());
    }
    if (reason)
        out.insert(QStringLiteral("reason"), *reason);
    // A cancelled action may have left groups behind. Here the group keys and description are left
    // out when empty, whereas an applied outcome writes them regardless.
    if (kind == ActionOutcomeKind::cancelled) {
        out.insert(QStringLiteral("left_staged"), leftStaged);
        if (!groupIds.isEmpty()) {
            out.insert(QStringLiteral("group_id"), groupIds.front());
            out.insert(QStringLiteral("group_ids"), QJsonArray::fromStringList(groupIds));
        }
        if (description)
            out.insert(QStringLiteral("description"), *description);
    }
    if (message)
        out.insert(QStringLiteral("message"), *message);
    return out;
}

QString ActionOutcome::toString() const
{
    // The fallback name shows up only for a read. As an argument it is worked out for the other
    // kinds too.
    const QString status = wireStatus(kind).value_or(actionOutcomeKindName(kind));
    // The first text present wins, in the order description, reason, message. A failure with the
    // message "No file" prints as ActionOutcome(failed: No file).
    const auto text = description ? description : reason ? reason : message;
    return QStringLiteral("ActionOutcome(") + status + QStringLiteral(": ") + text.value_or(QString())
        + QStringLiteral(")");
}

QJsonObject toolReadPayload(const QJsonObject &map)
{
    return {{QStringLiteral("success"), true}, {QStringLiteral("result"), map}};
}

QJsonObject toolResultPayload(const QJsonObject &map) { return {{QStringLiteral("result"), map}}; }

// All four parameters have the same type and `details` comes first, so arguments passed in the
// wrong order still compile.
QJsonObject toolErrorPayload(const QJsonValue &details, const QJsonValue &kind, const QJsonValue &message,
                             const QJsonValue &retryHint)
{
    return {{QStringLiteral("error"),
             QJsonObject{{QStringLiteral("kind"), kind},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("retry_hint"), retryHint},
                         {QStringLiteral("details"), details}}}};
}

ActionOutcome editResultOutcome(EditResult result, const QString &appliedDescription, const QJsonObject &resultMap,
                                const QString &label, const QString &nothingToDo)
{
    ActionOutcome o;
    o.result = resultMap;
    // A cancelled result gets no text, and `resultMap` is carried along whichever case applies.
    switch (result) {
    case EditResult::applied:
        o.kind = ActionOutcomeKind::applied;
        o.appliedChange = AppliedChange::committed;
        o.description = appliedDescription;
        break;
    case EditResult::nothingToDo:
        o.kind = ActionOutcomeKind::nothingToDo;
        o.reason = nothingToDo;
        break;
    case EditResult::refused:
        o.kind = ActionOutcomeKind::refused;
        o.reason = label + QStringLiteral(": the editor declined the change. It refuses edits ")
            + QStringLiteral("while the audio analysis pass is running, and while another edit is in flight.");
        break;
    case EditResult::cancelled:
        o.kind = ActionOutcomeKind::cancelled;
        break;
    case EditResult::failed:
        o.kind = ActionOutcomeKind::failed;
        o.message = label + QStringLiteral(" failed in the editor.");
        break;
    }
    return o;
}

EditResult worstOf(const QList<EditResult> &results)
{
    // Checked from worst to mildest, and the first one found decides: applied with cancelled gives
    // cancelled, applied with nothingToDo gives applied. An empty list gives nothingToDo.
    for (EditResult worst : {EditResult::failed, EditResult::refused, EditResult::cancelled, EditResult::applied})
        if (results.contains(worst))
            return worst;
    return EditResult::nothingToDo;
}

} // namespace corvane
