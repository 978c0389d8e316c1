/*
 * Declares two actions over one editing session, each covering a pair of opposite operations
 * picked by a Kind fixed at construction: accepting or rejecting pending edits, and undoing or
 * redoing. The first can be aimed at a single group by its id; the second takes no arguments. Both
 * keep their spec as a member and hand it out by reference, so a spec is valid only while its
 * action lives.
 */
#pragma once

// The assistant's actions that settle pending edits and step the history.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

namespace corvane {

class PendingEditAction final : public TypedAction<std::optional<quint64>, EditorAction> {
public:
    enum class Kind { accept, reject };
    PendingEditAction(AssistantToolSurface &session, Kind kind);
    QString name() const override;
    const EditorActionSpec &spec() const override { return m_spec; }
    // No group: every pending group.
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, std::optional<quint64> groupId) override;

private:
    AssistantToolSurface &m_session;
    Kind m_kind;
    EditorActionSpec m_spec;
};

class HistoryStepAction final : public TypedAction<NoArgs, EditorAction> {
public:
    enum class Kind { undo, redo };
    HistoryStepAction(AssistantToolSurface &session, Kind kind);
    // The name follows the kind, so one class stands behind two separately named actions.
    QString name() const override { return m_kind == Kind::undo ? QStringLiteral("undo") : QStringLiteral("redo"); }
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, NoArgs args) override;

private:
    AssistantToolSurface &m_session;
    Kind m_kind;
    EditorActionSpec m_spec;
};

} // namespace corvane
