/*
 * Builds the assistant's value records and their changed copies. JSON comes in through the static
 * factories, which read numbers by json_rules and drop list entries they cannot use. Changes go
 * out as copies, so a record already handed out is not altered. Both copyWith methods expand the
 * header's field lists, so a field added there is carried here without an edit.
 */
#include "app/state/assistant/editor_assistant_state.h"

#include "app/services/assistant/json_rules.h"

#include <QJsonArray>

#include <cmath>

namespace corvane {

namespace {

double numberOr(const QJsonObject &o, const char *key, double fallback)
{
    return json_rules::optionalNumber(o, key).value_or(fallback);
}

// Numbers truncated, texts parsed (unparsable: -1); negatives and numbers past 2^53 dropped.
QList<qint64> indexList(const QJsonValue &value)
{
    // Order and duplicates are kept and dropped entries leave no gap: [3.9, " 7 ", -1, true] gives
    // [3, 7]. A missing key or a value that is not an array gives an empty list.
    QList<qint64> out;
    if (!value.isArray())
        return out;
    for (const QJsonValue &e : value.toArray()) {
        qint64 n = -1;
        if (e.isDouble()) {
            // An id past 2^53 (or not finite) is no id the engine gave: dropped.
            const double d = std::trunc(e.toDouble());
            n = std::isfinite(d) && d >= 0 && d <= double(json_rules::largestExactWhole) ? qint64(d) : -1;
        } else {
            const QString text = e.isString() ? e.toString() : QString();
            // A failed parse returns 0, which would pass as a valid index, so ok decides and not
            // the number.
            bool ok = false;
            const qint64 parsed = text.trimmed().toLongLong(&ok);
            n = ok ? parsed : -1;
        }
        if (n >= 0)
            out << n;
    }
    return out;
}

} // namespace

ToolExecution ToolExecution::completed(QDateTime at, std::optional<QString> newError,
                                       std::optional<QJsonObject> newResult) const
{
    // completedAt is set in every case, so the copy no longer counts as running, whether or not an
    // error or result came with it.
    ToolExecution e = *this;
    e.completedAt = std::move(at);
    if (newError)
        e.error = std::move(newError);
    if (newResult)
        e.result = std::move(newResult);
    return e;
}

EditorChatMessage::EditorChatMessage(QString content, QString role, QDateTime timestamp, std::optional<QString> id,
                                     bool isComplete, std::optional<QString> serverId,
                                     std::optional<SupportArticle> supportArticle, QList<ToolExecution> toolExecutions)
    : role(std::move(role))
    , timestamp(std::move(timestamp))
    , content(std::move(content))
    , isComplete(isComplete)
    , serverId(std::move(serverId))
    , supportArticle(std::move(supportArticle))
    , toolExecutions(std::move(toolExecutions))
{
    // The parameters were moved from above, so the members are read through this->. At
    // 1700000000123 ms with role "user" the id is "1700000000123000-user"; the same role in the
    // same millisecond gives the same id.
    this->id = id ? *id
                  : QString::number(this->timestamp.toMSecsSinceEpoch() * 1000) + QLatin1Char('-') + this->role;
}

EditorChatMessage EditorChatMessage::copyWith(const Changes &changes) const
{
    EditorChatMessage next = *this;
    CORVANE_STATE_APPLY(CORVANE_CHAT_MESSAGE_FIELDS)
    return next;
}

MusicBlockedRange MusicBlockedRange::fromJson(const QJsonObject &o)
{
    MusicBlockedRange r;
    // An absent unit_id reads as 0. JSON numbers arrive as doubles, so the bounds keep to whole
    // numbers a double holds exactly.
    r.unit_id = json_rules::wholeNumber<qint64>(numberOr(o, "unit_id", 0), -json_rules::largestExactWhole,
                                                json_rules::largestExactWhole);
    r.start_time = numberOr(o, "start_time", 0);
    r.end_time = numberOr(o, "end_time", 0);
    r.audio_file_id = json_rules::optionalText(o, "audio_file_id");
    return r;
}

// Entries of affected_time_ranges that are not objects are skipped, but an error raised by
// MusicBlockedRange::fromJson is not caught here, so one badly typed range means no notice at all.
MusicBlockedNotice MusicBlockedNotice::fromToolResult(const QJsonObject &args, const QJsonObject &result,
                                                      const QString &toolCallId, const QString &toolName)
{
    MusicBlockedNotice n;
    n.tool_call_id = toolCallId;
    n.tool_name = toolName;
    n.args = args;
    const QJsonValue ranges = result.value(QLatin1String("affected_time_ranges"));
    if (ranges.isArray())
        for (const QJsonValue &e : ranges.toArray())
            if (e.isObject())
                n.affected_time_ranges << MusicBlockedRange::fromJson(e.toObject());
    n.affected_unit_ids = indexList(result.value(QLatin1String("affected_unit_ids")));
    n.affected_state_indices = indexList(result.value(QLatin1String("affected_state_indices")));
    return n;
}

EditorAssistantState EditorAssistantState::copyWith(const EditorAssistantChanges &changes) const
{
    EditorAssistantState next = *this;
    CORVANE_STATE_APPLY(CORVANE_ASSISTANT_STATE_FIELDS)
    return next;
}

} // namespace corvane
