#pragma once

// The assistant's speaker action: rename_speaker.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

#include <memory>

namespace corvane {

class TranscriptEditCubit;

// A text that says "no name" ("", "unknown", "nobody", ...), after trimming
// and lower-casing.
CORVANE_APP_EXPORT bool _meansUnlabelled(const QString &text);

class RenameSpeakerAction final : public TypedAction<RenameSpeakerArgs, EditorAction> {
public:
    explicit RenameSpeakerAction(TranscriptEditCubit &session);
    static std::unique_ptr<EditorAction> fromHost(EditorActionHost &host);

    QString name() const override { return QStringLiteral("rename_speaker"); }
    const EditorActionSpec &spec() const override;
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, RenameSpeakerArgs args) override;

private:
    TranscriptEditCubit &m_session;
};

} // namespace corvane
