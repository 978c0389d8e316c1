#pragma once

// get_editor_state: the assistant's one-call snapshot of the open recording.

#include "app/state/recording/actions/session_action.h"

namespace corvane {

class GetEditorStateAction final : public SessionAction {
public:
    explicit GetEditorStateAction(TranscriptEditCubit &session)
        : SessionAction(session, QStringLiteral("get_editor_state"))
    {
    }
    // args: AssistantToolDeps * (may be null: every speaker is named by its id).
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// The name a composition is shown with: "Original" for the raw one, else its
// trimmed name, else "Untitled composition".
QString displayCompositionName(const std::optional<QString> &name, bool isRaw);
// One engine commit as the assistant reads it: commit_id, name, duration_seconds, is_raw.
QJsonObject compositionJson(const engine::CommitInfo &commit);

} // namespace corvane
