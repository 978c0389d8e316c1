#pragma once

// The assistant's composition actions: list, switch, create, delete,
// duplicate and rename. Commit ids are the engine's unsigned 64-bit ids.

#include "app/state/recording/actions/session_action.h"

namespace corvane {

// "the active composition" for none; a listed composition's display name in
// double quotes; otherwise "that composition".
QString compositionName(const TranscriptEditCubit &session, std::optional<quint64> commitId);
bool _isRaw(const TranscriptEditCubit &session, quint64 commitId);

class ListCompositionsAction final : public SessionAction {
public:
    explicit ListCompositionsAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("list_compositions")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: quint64 commit id.
class SwitchCompositionAction final : public SessionAction {
public:
    explicit SwitchCompositionAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("switch_composition")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: QString name, trimmed and not empty.
class CreateCompositionAction final : public SessionAction {
public:
    explicit CreateCompositionAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("create_composition")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: quint64 commit id. The original is never deleted.
class DeleteCompositionAction final : public SessionAction {
public:
    explicit DeleteCompositionAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("delete_composition")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: QString name.
class DuplicateCompositionAction final : public SessionAction {
public:
    static constexpr const char *noCopy = "Composition duplication did not create a new copy; aborting to avoid "
                                          "destructive edits on the original composition";
    explicit DuplicateCompositionAction(TranscriptEditCubit &s)
        : SessionAction(s, QStringLiteral("duplicate_composition"))
    {
    }
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: QString name; always renames the active composition.
class RenameCompositionAction final : public SessionAction {
public:
    explicit RenameCompositionAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("rename_composition")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

} // namespace corvane
