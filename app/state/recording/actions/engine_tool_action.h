#pragma once

// The assistant tools the engine carries out itself: the tool call goes to
// the engine as one JSON request and the engine's JSON reply becomes the
// outcome.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

// The text form of each element when `value` is an array (12 becomes "12");
// otherwise an empty list.
CORVANE_APP_EXPORT QStringList _ids(const QJsonValue &value);

// Maps an engine tool's result onto an outcome that carries it as its result
// map. An edit (readOnly false) whose result carries no status, or one this
// application does not know, is a failure: nothing says the edit happened.
CORVANE_APP_EXPORT ActionOutcome engineOutcome(const QJsonObject &result,
                                               const std::optional<QString> &error = std::nullopt,
                                               bool readOnly = false);

// One engine tool reply, decoded.
struct EngineToolReply {
    QJsonObject result;
    std::optional<QString> error;
};

// Sends {"tool_call_id", "tool_name", "arguments"} to the engine and decodes
// the reply. A reply that is not a JSON object, or whose "result" or "error"
// has the wrong type, throws ActionTypeError; an engine failure passes on.
QCoro::Task<EngineToolReply> callEngineTool(engine::VeskEditorHandlePtr editor, QString toolCallId,
                                                               QString toolName, QJsonObject arguments);

class EngineToolAction final : public TypedAction<EngineToolArgs, EditorAction> {
public:
    EngineToolAction(EditorActionHost &host, QString name, EditorActionSpec spec);
    static std::unique_ptr<EditorAction> fromHost(EditorActionHost &host, const QString &name);

    QString name() const override { return m_name; }
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, EngineToolArgs args) override;

private:
    EditorActionHost &m_host;
    QString m_name;
    EditorActionSpec m_spec;
};

} // namespace corvane
