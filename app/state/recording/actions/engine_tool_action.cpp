/*
 * Passes an assistant tool call to the engine as JSON and turns the JSON reply into an action
 * outcome. An action is made by name from its registry row; when run, it takes the editor handle
 * from the context, awaits callEngineTool and gives the decoded reply to engineOutcome. Failures
 * travel two ways: a reply of the wrong shape throws ActionTypeError, while an error or status
 * reported by the engine becomes an outcome that keeps the engine's result map.
 */
#include "app/state/recording/actions/engine_tool_action.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/recording/actions/editor_action_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace corvane {

namespace {

const QString kToolNotReady = QStringLiteral("The editor is not ready.");

// A key read as optional text: absent and null give none; another type throws.
std::optional<QString> optionalArgText(const QJsonObject &map, const char *key)
{
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw ActionTypeError(std::string("engine reply: ") + key + " must be a string");
    return v.toString();
}

// Strings pass through without quotes, so 12 and "12" give the same text. Arrays and objects
// become compact JSON, and an undefined value gives a null string.
QString textForm(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const QVariant variant = v.toVariant();
        // A number Qt holds as a 64-bit integer is printed from that integer, so 9007199254740993
        // keeps its last digit, which a double would round to 2.
        if (variant.typeId() == QMetaType::LongLong)
            return QString::number(variant.toLongLong());
        if (variant.typeId() == QMetaType::ULongLong)
            return QString::number(variant.toULongLong());
        // The range test has to come before the cast, because converting a double outside the
        // range of quint64 is undefined. The upper bound is 2^64, so 1e19 passes and prints as
        // "10000000000000000000".
        const double d = v.toDouble();
        // An integral value beyond 2^53 still reads as a whole number.
        if (d >= 0 && d < 18446744073709551616.0 && d == double(quint64(d)))
            return QString::number(quint64(d));
        // Seventeen significant digits are enough to read back the same double, at the price of
        // longer text: 0.1 prints as "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

} // namespace

QStringList _ids(const QJsonValue &value)
{
    QStringList out;
    if (!value.isArray())
        return out;
    // No element is dropped, so the output is as long as the array: [7, null, "a"] gives "7",
    // "null" and "a".
    for (const QJsonValue &v : value.toArray())
        out << textForm(v);
    return out;
}

ActionOutcome engineOutcome(const QJsonObject &result, const std::optional<QString> &error, bool readOnly)
{
    // An error takes precedence over any status in the result, so a reply with both "applied" and
    // an error is a failure.
    if (error)
        return ActionOutcome::failed(*error, result);
    // These four texts are read before the status is examined, so a wrong type in any of them
    // throws even when that status would not use it: {"status": "applied", "message": 5} is
    // rejected.
    const QString description = optionalArgText(result, "description").value_or(QString());
    const std::optional<QString> status = optionalArgText(result, "status");
    const std::optional<QString> reason = optionalArgText(result, "reason");
    const std::optional<QString> message = optionalArgText(result, "message");

    ActionOutcome o;
    o.result = result;
    if (status == QLatin1String("applied")) {
        // A staged edit is tracked by its group ids and still awaits a commit, while a committed
        // one carries unit ids. A missing or non-boolean "staged" counts as false.
        if (result.value(QLatin1String("staged")).toBool(false))
            return ActionOutcome::staged(description, _ids(result.value(QLatin1String("group_ids"))), result);
        return ActionOutcome::committed(description, result, _ids(result.value(QLatin1String("unit_ids"))));
    }
    if (status == QLatin1String("nothing_to_do"))
        return ActionOutcome::nothingToDoWith(reason.value_or(QStringLiteral("Nothing to do")), result);
    if (status == QLatin1String("blocked"))
        return ActionOutcome::blockedWith(reason.value_or(QStringLiteral("The engine declined")), result);
    if (status == QLatin1String("cancelled")) {
        o.kind = ActionOutcomeKind::cancelled;
        o.leftStaged = result.value(QLatin1String("left_staged")).toBool(false);
        return o;
    }
    if (status == QLatin1String("failed"))
        return ActionOutcome::failed(message.value_or(QStringLiteral("The tool failed")), result);
    // Has to follow the known statuses, so that a read-only tool reporting "failed" or "blocked"
    // is not taken for a successful read. Only a missing or unknown status gets here.
    if (readOnly) {
        o.kind = ActionOutcomeKind::read;
        return o;
    }
    // An edit reply that does not say what happened cannot be reported as done.
    return ActionOutcome::failed(status ? QStringLiteral("The engine answered the edit with an unknown status \"")
                                              + *status + QStringLiteral("\".")
                                        : QStringLiteral("The engine answered the edit without a status."),
                                 result);
}

// QJsonDocument writes only arrays and objects, so each string is wrapped in a one-element array
// and the brackets are cut off: ["a"] becomes "a" with its quotes and escapes intact. Joining the
// raw text instead would break on a quote inside a name.
QCoro::Task<EngineToolReply> callEngineTool(engine::VeskEditorHandlePtr editor, QString toolCallId, QString toolName,
                                            QJsonObject arguments)
{
    // QJsonObject sorts its keys; the request keeps the agreed order.
    const QByteArray request = QByteArrayLiteral("{\"tool_call_id\":")
        + QJsonDocument(QJsonArray{toolCallId}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + QByteArrayLiteral(",\"tool_name\":")
        + QJsonDocument(QJsonArray{toolName}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + QByteArrayLiteral(",\"arguments\":") + QJsonDocument(arguments).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral("}");
    auto calling = editor->executeAssistantTool(request.toStdString());
    const std::string reply = co_await std::move(calling);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw ActionTypeError("engine reply: not a JSON object");
    const QJsonObject answer = doc.object();
    EngineToolReply out;
    const QJsonValue result = answer.value(QLatin1String("result"));
    // A missing or null result leaves an empty object. Without an error, engineOutcome then
    // reports a read for a read-only tool and a failure for an edit.
    if (result.isObject())
        out.result = result.toObject();
    else if (!result.isUndefined() && !result.isNull())
        throw ActionTypeError("engine reply: result must be an object");
    out.error = optionalArgText(answer, "error");
    co_return out;
}

EngineToolAction::EngineToolAction(EditorActionHost &host, QString name, EditorActionSpec spec)
    : m_host(host), m_name(std::move(name)), m_spec(std::move(spec))
{
}

// An unknown name gives a null pointer rather than an exception, so the caller must test the
// result.
std::unique_ptr<EditorAction> EngineToolAction::fromHost(EditorActionHost &host, const QString &name)
{
    const EditorActionRegistration *row = EditorActionRegistry::registrationFor(name);
    if (!row)
        return nullptr;
    return std::make_unique<EngineToolAction>(host, name, row->spec);
}

QCoro::Task<ActionOutcome> EngineToolAction::runWith(ActionContext &context, EngineToolArgs call)
{
    const engine::VeskEditorHandlePtr editor = context.editor();
    // Nothing has been sent at this point, so a missing handle is a refusal rather than a failed
    // edit.
    if (!editor)
        co_return ActionOutcome::refused(kToolNotReady);
    auto calling = callEngineTool(editor, call.toolCallId, m_name, call.arguments);
    const EngineToolReply reply = co_await std::move(calling);
    // A tool counts as read-only when its spec equals the all-none spec. Changing a tool's policy
    // therefore also changes how a reply without a status is judged.
    co_return engineOutcome(reply.result, reply.error, m_spec == EditorActionRegistry::allNoneSpec());
}

} // namespace corvane
