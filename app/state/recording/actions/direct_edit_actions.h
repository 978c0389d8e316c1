/*
 * Two action bodies cover the three edits, since inserting and resizing a silence share one class
 * and differ by its kind. Each action keeps a reference to the session surface and does not own
 * it, so the session has to outlive the action.
 */
#pragma once

// The three edits the user makes directly in the transcript: deleting the
// selected words, inserting a pause and resizing one.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

namespace corvane {

class DeleteRangeAction final : public TypedAction<DeleteRangeArgs, EditorAction> {
public:
    explicit DeleteRangeAction(TranscriptEditActionSurface &session);
    QString name() const override { return QStringLiteral("editor.delete_range"); }
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, DeleteRangeArgs args) override;

private:
    TranscriptEditActionSurface &m_session;
    EditorActionSpec m_spec;
};

class SilenceAction : public TypedAction<SilenceEditArgs, EditorAction> {
public:
    enum class Kind { insert, resize };
    SilenceAction(TranscriptEditActionSurface &session, Kind kind);
    QString name() const override;
    const EditorActionSpec &spec() const override { return m_spec; }
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, SilenceEditArgs args) override;

private:
    // Both parameters are taken by value, so the coroutine frame holds its own copies while it is
    // suspended.
    QCoro::Task<bool> commitDirectSilenceEdit(engine::VeskEditorHandlePtr handle, SilenceEditArgs args);

    TranscriptEditActionSurface &m_session;
    Kind m_kind;
    EditorActionSpec m_spec;
};

// Fixes the kind, which leaves a constructor that takes the surface alone, the form the registry's
// direct() factory needs.
class InsertSilenceAction final : public SilenceAction {
public:
    explicit InsertSilenceAction(TranscriptEditActionSurface &session) : SilenceAction(session, Kind::insert) {}
};

class ResizeSilenceAction final : public SilenceAction {
public:
    explicit ResizeSilenceAction(TranscriptEditActionSurface &session) : SilenceAction(session, Kind::resize) {}
};

} // namespace corvane
