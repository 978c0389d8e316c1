/*
 * Converts the assistant's chat protocol between JSON objects and typed messages, and writes
 * objects as compact text with a fixed key order. parseEditorMessage chooses a decoder by the
 * "type" field, and that type's fromJson applies its own mix of required, defaulted and ignored
 * fields. The toJson methods build a QJsonObject, which keeps its keys sorted, so the wire order
 * is restored later by encodeEditorMessage from the row tables. A field added to a message
 * therefore also needs a place in its row, or it is written after the listed ones.
 */
#include "app/services/assistant/editor_message.h"

#include "app/services/assistant/json_rules.h"

#include <QHash>
#include <QJsonDocument>

#include <functional>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

using namespace json_rules;

// The small readers here only add a default to the json_rules readers, which decide what counts as
// a missing value.
QString textOrEmpty(const QJsonObject &o, const char *key) { return optionalText(o, key).value_or(QString()); }

bool flag(const QJsonObject &o, const char *key, bool fallback) { return optionalFlag(o, key).value_or(fallback); }

double number(const QJsonObject &o, const char *key, double fallback)
{
    return optionalNumber(o, key).value_or(fallback);
}

// An absent object and an empty one look the same to the caller. A value of another kind, such as
// a list, goes to fail instead of being replaced by the default.
QJsonObject objectOrEmpty(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isAbsent(v))
        return {};
    if (!v.isObject())
        fail(key, "is not an object");
    return v.toObject();
}

// The lenient map of "feedback_state": string keys to string values only.
QMap<QString, QString> stringMap(const QJsonValue &v)
{
    QMap<QString, QString> out;
    // A missing field or one of another kind gives an empty map. Within an object, {"a": "up",
    // "b": 3} gives only a.
    if (!v.isObject())
        return out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.value().isString())
            out.insert(it.key(), it.value().toString());
    return out;
}

QJsonObject stringMapJson(const QMap<QString, QString> &map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// An unset value leaves the key out, while a set but empty string is still written.
void putOptional(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

QJsonObject typed(const char *type) { return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}}; }

// ---- the wire order ----

// The field order of each message, after "type".
const QHash<QString, QStringList> &messageRows()
{
    // The rows give an order, not a filter: a listed key that the message lacks is skipped, and an
    // unlisted key is still written, behind the listed ones. Built once, on first use.
    static const QHash<QString, QStringList> rows{
        {QStringLiteral("client_tool_call"),
         {QStringLiteral("tool_call_id"), QStringLiteral("tool_name"), QStringLiteral("display_name"),
          QStringLiteral("arguments"), QStringLiteral("timeout")}},
        {QStringLiteral("tool_result"), {QStringLiteral("tool_call_id"), QStringLiteral("result"), QStringLiteral("error")}},
        {QStringLiteral("tool_status_query"), {QStringLiteral("tool_call_id")}},
        {QStringLiteral("tool_status_response"),
         {QStringLiteral("tool_call_id"), QStringLiteral("known"), QStringLiteral("completed"), QStringLiteral("result"),
          QStringLiteral("error")}},
        {QStringLiteral("tool_call_notification"),
         {QStringLiteral("tool_call_id"), QStringLiteral("tool_name"), QStringLiteral("status"), QStringLiteral("message")}},
        {QStringLiteral("agent_message"), {QStringLiteral("content"), QStringLiteral("streaming"), QStringLiteral("id")}},
        {QStringLiteral("user_message"), {QStringLiteral("content"), QStringLiteral("signal_context")}},
        {QStringLiteral("user_signal"),
         {QStringLiteral("source"), QStringLiteral("signal"), QStringLiteral("client_signal_id"),
          QStringLiteral("target_message_id"), QStringLiteral("comment"), QStringLiteral("panel_context"),
          QStringLiteral("tags")}},
        {QStringLiteral("assistant_signal_ack"),
         {QStringLiteral("client_signal_id"), QStringLiteral("ok"), QStringLiteral("error")}},
        {QStringLiteral("session_info"),
         {QStringLiteral("session_id"), QStringLiteral("is_new_session"), QStringLiteral("persistence_enabled"),
          QStringLiteral("protocol_version"), QStringLiteral("capabilities")}},
        {QStringLiteral("session_history"), {QStringLiteral("messages")}},
        {QStringLiteral("suggestions"), {QStringLiteral("items")}},
        {QStringLiteral("action_catalog"), {QStringLiteral("items")}},
        {QStringLiteral("message"),
         {QStringLiteral("role"), QStringLiteral("content"), QStringLiteral("support_article"), QStringLiteral("streaming"),
          QStringLiteral("name"), QStringLiteral("display_name"), QStringLiteral("status"), QStringLiteral("id")}},
        {QStringLiteral("feedback_state"), {QStringLiteral("chat"), QStringLiteral("panels")}},
        {QStringLiteral("set_commit"),
         {QStringLiteral("commit_id"), QStringLiteral("inherit_marker_from"), QStringLiteral("keep_source_marker")}},
    };
    return rows;
}

// Order for the entries inside "messages". They are nested and their toJson writes no "type", so
// they can't be looked up in messageRows.
const QStringList &historyEntryRows()
{
    static const QStringList rows{QStringLiteral("role"),         QStringLiteral("content"),      QStringLiteral("name"),
                                  QStringLiteral("display_name"), QStringLiteral("status"),       QStringLiteral("tool_calls"),
                                  QStringLiteral("tool_call_id"), QStringLiteral("tool_name"),    QStringLiteral("id")};
    return rows;
}

const QStringList &articleRows()
{
    static const QStringList rows{QStringLiteral("title"), QStringLiteral("summary"), QStringLiteral("url")};
    return rows;
}

// One value in compact JSON.
QByteArray valueJson(const QJsonValue &value)
{
    // A QJsonDocument holds an array or an object at its top, not a bare value. So the value is
    // wrapped in a list and the brackets are cut off: the text hi becomes ["hi"], then "hi" with
    // its quotes and escapes in place.
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return list.mid(1, list.size() - 2);
}

// A number that always shows it is a real: 5 becomes 5.0.
QByteArray realJson(double value)
{
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    QByteArray text = valueJson(value);
    // 2.5 has its point and 1e+30 its exponent, so both stay as they are; only bare digits such as
    // 5 get the suffix.
    if (!text.contains('.') && !text.contains('e') && !text.contains('E'))
        text += ".0";
    return text;
}

// The keys of `object` in the order of `rows`, then the others sorted.
QStringList orderedKeys(const QJsonObject &object, const QStringList &rows, const QStringList &first = {})
{
    QStringList keys;
    // The contains check on keys keeps a name that stands in both lists from being written twice.
    for (const QString &key : first + rows)
        if (object.contains(key) && !keys.contains(key))
            keys << key;
    // QJsonObject::keys() is sorted, which makes the tail alphabetical. An agent_message with the
    // extra keys zeta and alpha comes out as type, content, streaming, id, alpha, zeta.
    for (const QString &key : object.keys())
        if (!keys.contains(key))
            keys << key;
    return keys;
}

// Writes the object by hand because QJsonDocument would sort the keys again. The caller's valueOf
// decides how each value is written, which is how nested objects get an order of their own.
QByteArray orderedObject(const QJsonObject &object, const QStringList &keys,
                         const std::function<QByteArray(const QString &, const QJsonValue &)> &valueOf)
{
    QByteArray out = "{";
    for (const QString &key : keys) {
        // More than the opening brace in the buffer means that a member came before, so a comma is
        // due.
        if (out.size() > 1)
            out += ',';
        // The key goes through valueJson as well, which quotes and escapes it.
        out += valueJson(key) + ':' + valueOf(key, object.value(key));
    }
    return out + '}';
}

QByteArray plainValue(const QString &, const QJsonValue &value) { return valueJson(value); }

} // namespace

// A missing or unknown type finds no rows, so such a message is still written in full: "type"
// first if present, then the other keys sorted.
QByteArray encodeEditorMessage(const QJsonObject &message)
{
    const QString type = message.value(QLatin1String("type")).toString();
    const QStringList rows = messageRows().value(type);
    const auto valueOf = [&type](const QString &key, const QJsonValue &value) -> QByteArray {
        // Applies to a top-level "timeout" of any message type, so a stored 5 is written as 5.0. A
        // timeout inside "arguments" does not come through here and keeps its plain form.
        if (key == QLatin1String("timeout") && value.isDouble())
            return realJson(value.toDouble());
        // The list is written by hand too, since valueJson would put the keys of each entry in
        // sorted order.
        if (type == QLatin1String("session_history") && key == QLatin1String("messages") && value.isArray()) {
            QByteArray out = "[";
            for (const QJsonValue &entry : value.toArray()) {
                if (out.size() > 1)
                    out += ',';
                // An entry that is not an object has no keys to order and is written as it is.
                out += entry.isObject() ? orderedObject(entry.toObject(), orderedKeys(entry.toObject(), historyEntryRows()),
                                                        plainValue)
                                        : valueJson(entry);
            }
            return out + ']';
        }
        if (type == QLatin1String("message") && key == QLatin1String("support_article") && value.isObject())
            return orderedObject(value.toObject(), orderedKeys(value.toObject(), articleRows()), plainValue);
        // Other nested objects, such as "arguments" or "result", keep the sorted key order of
        // QJsonObject.
        return valueJson(value);
    };
    return orderedObject(message, orderedKeys(message, rows, {QStringLiteral("type")}), valueOf);
}

// Gives nullopt for a value that can't be shown as an article, instead of failing the message
// around it.
std::optional<SupportArticle> SupportArticle::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue title = o.value(QLatin1String("title"));
    const QJsonValue url = o.value(QLatin1String("url"));
    // Title and URL must both be text and not empty; an absent summary just becomes empty text.
    if (!title.isString() || title.toString().isEmpty() || !url.isString() || url.toString().isEmpty())
        return std::nullopt;
    return SupportArticle{title.toString(), textOrEmpty(o, "summary"), url.toString()};
}

QJsonObject SupportArticle::toJson() const
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("summary"), summary}, {QStringLiteral("url"), url}};
}

// Role and content are the two required fields; the others stay unset when absent, so toJson can
// leave them out again.
ChatMessageData ChatMessageData::fromJson(const QJsonObject &o)
{
    ChatMessageData d;
    d.role = requiredText(o, "role");
    d.content = requiredText(o, "content");
    d.name = optionalText(o, "name");
    d.displayName = optionalText(o, "display_name");
    d.status = optionalText(o, "status");
    // An absent list stays unset and is not turned into an empty one. toJson keeps the difference:
    // [] is written back as [], and an absent list writes no key.
    if (const auto calls = optionalList(o, "tool_calls"))
        d.toolCalls = objectList(*calls, "tool_calls");
    d.toolCallId = optionalText(o, "tool_call_id");
    d.toolName = optionalText(o, "tool_name");
    d.id = optionalText(o, "id");
    return d;
}

QJsonObject ChatMessageData::toJson() const
{
    QJsonObject o{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
    putOptional(o, "name", name);
    putOptional(o, "display_name", displayName);
    putOptional(o, "status", status);
    if (toolCalls) {
        QJsonArray list;
        for (const QJsonObject &c : *toolCalls)
            list.append(c);
        o.insert(QStringLiteral("tool_calls"), list);
    }
    putOptional(o, "tool_call_id", toolCallId);
    putOptional(o, "tool_name", toolName);
    putOptional(o, "id", id);
    return o;
}

ClientToolCall ClientToolCall::fromJson(const QJsonObject &o)
{
    ClientToolCall c;
    c.toolCallId = requiredText(o, "tool_call_id");
    c.toolName = requiredText(o, "tool_name");
    c.displayName = optionalText(o, "display_name");
    c.arguments = objectOrEmpty(o, "arguments");
    const double timeout = number(o, "timeout", 5.0);
    // NaN is tested first because it compares false with both bounds and std::clamp would return
    // it unchanged; it gets the maximum. Otherwise -3 becomes 0, a missing timeout stays at 5 if
    // the maximum allows it, and a value above maxTimeoutSeconds is cut to that limit.
    c.timeout = std::isnan(timeout) ? maxTimeoutSeconds : std::clamp(timeout, 0.0, maxTimeoutSeconds);
    return c;
}

QJsonObject ClientToolCall::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("tool_call_id"), toolCallId);
    o.insert(QStringLiteral("tool_name"), toolName);
    putOptional(o, "display_name", displayName);
    o.insert(QStringLiteral("arguments"), arguments);
    // Stored as an ordinary number; the trailing .0 of a whole value appears only in
    // encodeEditorMessage.
    o.insert(QStringLiteral("timeout"), timeout);
    return o;
}

// The call id, display name, arguments and timeout are kept, so the copy still answers to the same
// call.
ClientToolCall ClientToolCall::copyWith(const QString &newToolName) const
{
    ClientToolCall c = *this;
    c.toolName = newToolName;
    return c;
}

// A missing id becomes empty text and a missing result an empty object, so callers must expect an
// id that matches no call.
ToolResult ToolResult::fromJson(const QJsonObject &o)
{
    return ToolResult(textOrEmpty(o, "tool_call_id"), objectOrEmpty(o, "result"), optionalText(o, "error"));
}

QJsonObject ToolResult::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("tool_call_id"), toolCallId);
    o.insert(QStringLiteral("result"), result);
    // The key is always present, with null for no error, unlike the optional fields of the other
    // messages, which are left out when unset.
    o.insert(QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null));
    return o;
}

// The id is not required here either: a query without one decodes with empty text.
ToolStatusQuery ToolStatusQuery::fromJson(const QJsonObject &o)
{
    ToolStatusQuery q;
    q.toolCallId = textOrEmpty(o, "tool_call_id");
    return q;
}

QJsonObject ToolStatusQuery::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("tool_call_id"), toolCallId);
    return o;
}

// This type has no decoder in the table of parseEditorMessage; here it is only written. Its error
// is left out when unset, where ToolResult writes null.
QJsonObject ToolStatusResponse::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("tool_call_id"), toolCallId);
    o.insert(QStringLiteral("known"), known);
    o.insert(QStringLiteral("completed"), completed);
    o.insert(QStringLiteral("result"), result);
    putOptional(o, "error", error);
    return o;
}

// No field is required, so a notification that carries only some of them decodes with empty text
// for the rest.
ToolCallNotification ToolCallNotification::fromJson(const QJsonObject &o)
{
    ToolCallNotification n;
    n.toolCallId = textOrEmpty(o, "tool_call_id");
    n.toolName = textOrEmpty(o, "tool_name");
    n.status = textOrEmpty(o, "status");
    n.message = textOrEmpty(o, "message");
    return n;
}

QJsonObject ToolCallNotification::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("tool_call_id"), toolCallId);
    o.insert(QStringLiteral("tool_name"), toolName);
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("message"), message);
    return o;
}

AgentMessage AgentMessage::fromJson(const QJsonObject &o)
{
    AgentMessage m;
    m.content = textOrEmpty(o, "content");
    // Without the flag the message counts as not streaming, and toJson then writes false
    // explicitly.
    m.streaming = flag(o, "streaming", false);
    m.id = optionalText(o, "id");
    return m;
}

QJsonObject AgentMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("streaming"), streaming);
    putOptional(o, "id", id);
    return o;
}

UserMessage UserMessage::fromJson(const QJsonObject &o)
{
    UserMessage m;
    m.content = requiredText(o, "content");
    const QJsonValue context = o.value(QLatin1String("signal_context"));
    // A context of another kind is ignored and stays unset; it does not fail the message, as a
    // wrong panel_context does in UserSignalMessage.
    if (context.isObject())
        m.signalContext = context.toObject();
    return m;
}

QJsonObject UserMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("content"), content);
    if (signalContext)
        o.insert(QStringLiteral("signal_context"), *signalContext);
    return o;
}

// Stricter than most decoders here: source, signal and client_signal_id are required, and wrong
// kinds inside the context or the tags go to fail.
UserSignalMessage UserSignalMessage::fromJson(const QJsonObject &o)
{
    UserSignalMessage m;
    m.source = requiredText(o, "source");
    m.signal = requiredText(o, "signal");
    m.clientSignalId = requiredText(o, "client_signal_id");
    m.targetMessageId = optionalText(o, "target_message_id");
    m.comment = optionalText(o, "comment");
    const QJsonValue context = o.value(QLatin1String("panel_context"));
    if (!isAbsent(context)) {
        if (!context.isObject())
            fail("panel_context", "is not an object");
        QMap<QString, QString> map;
        const QJsonObject c = context.toObject();
        for (auto it = c.begin(); it != c.end(); ++it) {
            // One value that is not text rejects the whole context, whereas stringMap would skip
            // that entry.
            if (!it.value().isString())
                fail("panel_context", "holds a value that is not text");
            map.insert(it.key(), it.value().toString());
        }
        // Set only when the field was present, so an empty context {} differs from none and is
        // written back as {}.
        m.panelContext = map;
    }
    // An absent list is read as an empty one, so the loop just does not run.
    for (const QJsonValue &t : optionalList(o, "tags").value_or(QJsonArray{})) {
        if (!t.isString())
            fail("tags", "holds an element that is not text");
        m.tags << t.toString();
    }
    return m;
}

QJsonObject UserSignalMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("signal"), signal);
    o.insert(QStringLiteral("client_signal_id"), clientSignalId);
    putOptional(o, "target_message_id", targetMessageId);
    putOptional(o, "comment", comment);
    if (panelContext)
        o.insert(QStringLiteral("panel_context"), stringMapJson(*panelContext));
    // Absent and empty tags are the same after decoding, and neither writes the key.
    if (!tags.isEmpty())
        o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    return o;
}

AssistantSignalAckMessage AssistantSignalAckMessage::fromJson(const QJsonObject &o)
{
    AssistantSignalAckMessage m;
    m.clientSignalId = requiredText(o, "client_signal_id");
    // An acknowledgement without "ok" counts as a success.
    m.ok = flag(o, "ok", true);
    m.error = optionalText(o, "error");
    return m;
}

QJsonObject AssistantSignalAckMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("client_signal_id"), clientSignalId);
    o.insert(QStringLiteral("ok"), ok);
    putOptional(o, "error", error);
    return o;
}

SessionInfoMessage SessionInfoMessage::fromJson(const QJsonObject &o)
{
    SessionInfoMessage m;
    m.sessionId = requiredText(o, "session_id");
    // Without the flags the session is taken as new and not persistent.
    m.isNewSession = flag(o, "is_new_session", true);
    m.persistenceEnabled = flag(o, "persistence_enabled", false);
    // The version is read as a double, 0 when absent, and passed to wholeNumber with the limits of
    // int as its bounds.
    m.protocolVersion = wholeNumber<int>(number(o, "protocol_version", 0), std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max());
    // Elements that are not text go through valueText too; they are neither skipped as in
    // readItems nor sent to fail as tags are.
    for (const QJsonValue &c : optionalList(o, "capabilities").value_or(QJsonArray{}))
        m.capabilities << valueText(c);
    return m;
}

QJsonObject SessionInfoMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("session_id"), sessionId);
    o.insert(QStringLiteral("is_new_session"), isNewSession);
    o.insert(QStringLiteral("persistence_enabled"), persistenceEnabled);
    o.insert(QStringLiteral("protocol_version"), protocolVersion);
    o.insert(QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities));
    return o;
}

SessionHistoryMessage SessionHistoryMessage::fromJson(const QJsonObject &o)
{
    SessionHistoryMessage m;
    // Each entry is decoded by ChatMessageData::fromJson and so is held to its required role and
    // content.
    for (const QJsonObject &e : objectList(optionalList(o, "messages").value_or(QJsonArray{}), "messages"))
        m.messages << ChatMessageData::fromJson(e);
    return m;
}

QJsonObject SessionHistoryMessage::toJson() const
{
    QJsonObject o = typed(kType);
    QJsonArray list;
    for (const ChatMessageData &d : messages)
        list.append(d.toJson());
    o.insert(QStringLiteral("messages"), list);
    return o;
}

// Lenient reader for both item messages: a field that is not a list gives no items, and elements
// that are not text are skipped. ["a", 3, "b"] gives a and b.
QStringList ItemsMessage::readItems(const QJsonObject &o)
{
    QStringList items;
    const QJsonValue v = o.value(QLatin1String("items"));
    if (v.isArray())
        for (const QJsonValue &e : v.toArray())
            if (e.isString())
                items << e.toString();
    return items;
}

QJsonObject ItemsMessage::toJson() const
{
    // The name comes from type() instead of a kType constant, which lets suggestions and the
    // action catalog share this method.
    QJsonObject o{{QStringLiteral("type"), type()}};
    o.insert(QStringLiteral("items"), QJsonArray::fromStringList(items));
    return o;
}

SuggestionsMessage SuggestionsMessage::fromJson(const QJsonObject &o)
{
    SuggestionsMessage m;
    m.items = readItems(o);
    return m;
}

ActionCatalogMessage ActionCatalogMessage::fromJson(const QJsonObject &o)
{
    ActionCatalogMessage m;
    m.items = readItems(o);
    return m;
}

UnifiedChatMessage UnifiedChatMessage::fromJson(const QJsonObject &o)
{
    UnifiedChatMessage m;
    m.role = textOrEmpty(o, "role");
    m.content = textOrEmpty(o, "content");
    const QJsonValue article = o.value(QLatin1String("support_article"));
    // The kind is checked here because SupportArticle::fromJson returns nullopt for anything but
    // an object. So text in this field goes to fail, while an object without a title or URL only
    // leaves the message without an article.
    if (!isAbsent(article) && !article.isObject())
        fail("support_article", "is not an object");
    m.supportArticle = SupportArticle::fromJson(article);
    // Three states are kept: true, false and not given. toJson writes the key only for the first
    // two, unlike AgentMessage.
    m.streaming = optionalFlag(o, "streaming");
    m.name = optionalText(o, "name");
    m.displayName = optionalText(o, "display_name");
    m.status = optionalText(o, "status");
    m.id = optionalText(o, "id");
    return m;
}

QJsonObject UnifiedChatMessage::toJson() const
{
    QJsonObject o = typed(kType);
    o.insert(QStringLiteral("role"), role);
    o.insert(QStringLiteral("content"), content);
    if (supportArticle)
        o.insert(QStringLiteral("support_article"), supportArticle->toJson());
    if (streaming)
        o.insert(QStringLiteral("streaming"), *streaming);
    putOptional(o, "name", name);
    putOptional(o, "display_name", displayName);
    putOptional(o, "status", status);
    putOptional(o, "id", id);
    return o;
}

// Nothing here fails the message: a missing or malformed map is read as empty.
FeedbackStateMessage FeedbackStateMessage::fromJson(const QJsonObject &o)
{
    FeedbackStateMessage m;
    m.chat = stringMap(o.value(QLatin1String("chat")));
    m.panels = stringMap(o.value(QLatin1String("panels")));
    return m;
}

QJsonObject FeedbackStateMessage::toJson() const
{
    QJsonObject o = typed(kType);
    // Both maps are written even when empty, as {}.
    o.insert(QStringLiteral("chat"), stringMapJson(chat));
    o.insert(QStringLiteral("panels"), stringMapJson(panels));
    return o;
}

// Builds the message straight from its values, without a struct or a decoder; its key order still
// comes from messageRows.
QJsonObject setCommitJson(qint64 commitId, std::optional<qint64> inheritMarkerFrom, bool keepSourceMarker)
{
    QJsonObject o = typed("set_commit");
    o.insert(QStringLiteral("commit_id"), commitId);
    // keep_source_marker is sent only along with a source. Commit 7 with no source gives just the
    // type and commit_id 7, whatever keepSourceMarker says.
    if (inheritMarkerFrom) {
        o.insert(QStringLiteral("inherit_marker_from"), *inheritMarkerFrom);
        o.insert(QStringLiteral("keep_source_marker"), keepSourceMarker);
    }
    return o;
}

namespace {

// Gives each decoder the same signature, so that a plain function pointer fits them all in one
// table. Record needs a static fromJson and must convert to EditorMessage.
template<typename Record>
std::shared_ptr<const EditorMessage> make(const QJsonObject &o)
{
    return std::make_shared<const Record>(Record::fromJson(o));
}

} // namespace

// Null means that the type is missing or not in the table. Bad fields in a known type are a matter
// for its fromJson and do not turn into null.
std::shared_ptr<const EditorMessage> parseEditorMessage(const QJsonObject &json)
{
    const std::optional<QString> type = optionalText(json, "type");
    if (!type)
        return nullptr;
    using Decoder = std::shared_ptr<const EditorMessage> (*)(const QJsonObject &);
    // A new incoming type needs an entry here; its key order for writing is set separately in
    // messageRows.
    static const std::pair<const char *, Decoder> table[] = {
        {ClientToolCall::kType, &make<ClientToolCall>},
        {ToolResult::kType, &make<ToolResult>},
        {ToolStatusQuery::kType, &make<ToolStatusQuery>},
        {ToolCallNotification::kType, &make<ToolCallNotification>},
        {AgentMessage::kType, &make<AgentMessage>},
        {UserMessage::kType, &make<UserMessage>},
        {UserSignalMessage::kType, &make<UserSignalMessage>},
        {AssistantSignalAckMessage::kType, &make<AssistantSignalAckMessage>},
        {kCancelRequestType, &make<CancelRequestMessage>},
        {kCancelAckType, &make<CancelAckMessage>},
        {kPingType, &make<PingMessage>},
        {kPongType, &make<PongMessage>},
        {SessionInfoMessage::kType, &make<SessionInfoMessage>},
        {SessionHistoryMessage::kType, &make<SessionHistoryMessage>},
        {SuggestionsMessage::kType, &make<SuggestionsMessage>},
        {ActionCatalogMessage::kType, &make<ActionCatalogMessage>},
        {UnifiedChatMessage::kType, &make<UnifiedChatMessage>},
        {FeedbackStateMessage::kType, &make<FeedbackStateMessage>},
    };
    // The comparison is exact and case-sensitive, and the first match decodes the message.
    for (const auto &[name, decode] : table)
        if (*type == QLatin1String(name))
            return decode(json);
    return nullptr;
}

} // namespace corvane
