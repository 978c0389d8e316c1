#pragma once

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

using EditorActionFactory = std::function<std::unique_ptr<EditorAction>(EditorActionHost &host)>;
using ToolArgumentParser =
    std::function<ToolArguments(const QString &toolCallId, const QJsonObject &arguments, AssistantToolDeps *deps)>;

// One row of the registry. A row without a factory has no action yet; a row
// without a parser is for the editor view only.
struct EditorActionRegistration {
    QString name;
    EditorActionSpec spec;
    EditorActionFactory factory;
    ToolArgumentParser parser;
};

// The one table of every editor action name.
class CORVANE_APP_EXPORT EditorActionRegistry {
public:
    static const std::vector<EditorActionRegistration> &registrations();
    static const EditorActionRegistration *registrationFor(const QString &name);
    // The row's action over `host`; none for an unknown name or a row whose
    // action is not available.
    static std::unique_ptr<EditorAction> actionFor(const QString &name, EditorActionHost &host);

    // The policy every engine read row shares (every field none or false).
    static EditorActionSpec allNoneSpec();

    // Tests: give a row a factory (an empty one restores the row's own).
    static void setFactoryForTesting(const QString &name, EditorActionFactory factory);
};

// Maps the legacy tool names to their registry names.
CORVANE_APP_EXPORT QString canonicalToolName(const QString &name);

} // namespace corvane
