#pragma once

// get_editor_state: the assistant's one-call snapshot of the open recording.

#include "app/state/recording/actions/session_action.h"
#include "app/state/recording/actions/typed_action.h"

namespace corvane {

class GetEditorStateAction final : public TypedAction<AssistantToolDeps *, SessionAction> {
public:
    explicit GetEditorStateAction(TranscriptEditCubit &session)
        : TypedAction(session, QStringLiteral("get_editor_state"))
    {
    }
    // Without the assistant's deps (null) every speaker is named by its id.
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, AssistantToolDeps *deps) override;
};

// The name a composition is shown with: "Original" for the raw one, else its
// trimmed name, else "Untitled composition".
QString displayCompositionName(const std::optional<QString> &name, bool isRaw);
// One engine commit as the assistant reads it: commit_id, name, duration_seconds, is_raw.
QJsonObject compositionJson(const engine::CommitInfo &commit);

} // namespace corvane
