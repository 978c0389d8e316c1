#pragma once

// The assistant's composition actions: list, switch, create, delete,
// duplicate and rename. Commit ids are the engine's unsigned 64-bit ids.

#include "app/state/recording/actions/session_action.h"

namespace corvane {

// "the active composition" for none; a listed composition's display name in
// double quotes; otherwise "that composition".
QString compositionName(const TranscriptEditCubit &session, std::optional<quint64> commitId);
bool _isRaw(const TranscriptEditCubit &session, quint64 commitId);

CORVANE_SESSION_ACTION(ListCompositionsAction, NoArgs, "list_compositions");

CORVANE_SESSION_ACTION(SwitchCompositionAction, quint64, "switch_composition");

// The name is trimmed and not empty.
CORVANE_SESSION_ACTION(CreateCompositionAction, QString, "create_composition");

// The original is never deleted.
CORVANE_SESSION_ACTION(DeleteCompositionAction, quint64, "delete_composition");

class DuplicateCompositionAction final : public TypedAction<QString, SessionAction> {
public:
    static constexpr const char *noCopy = "Composition duplication did not create a new copy; aborting to avoid "
                                          "destructive edits on the original composition";
    explicit DuplicateCompositionAction(TranscriptEditCubit &s)
        : TypedAction(s, QStringLiteral("duplicate_composition"))
    {
    }
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, QString name) override;
};

// Always renames the active composition.
CORVANE_SESSION_ACTION(RenameCompositionAction, QString, "rename_composition");

} // namespace corvane
