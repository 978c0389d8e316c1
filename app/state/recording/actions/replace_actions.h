#pragma once

// The assistant's word-changing actions: replacing a text (transcript only or
// with regenerated speech) and removing the filler words or the swear words
// the analysis listed. Both leave their changes staged for review.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace corvane {

class TranscriptEditCubit;

class ReplaceAction final : public TypedAction<ReplaceArgs, EditorAction> {
public:
    enum class Mode { text, withVoice, inContext };
    ReplaceAction(TranscriptEditCubit &session, Mode mode);
    static std::unique_ptr<EditorAction> fromHost(EditorActionHost &host, Mode mode);

    QString name() const override;
    const EditorActionSpec &spec() const override;
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, ReplaceArgs args) override;

private:
    TranscriptEditCubit &m_session;
    Mode m_mode;
};

// True when the result carries the engine's ledger ("totals" or "phrases").
CORVANE_APP_EXPORT bool resultHasLedger(const QJsonObject &result);

class WordRemovalAction final : public TypedAction<WordRemovalArgs, EditorAction> {
public:
    static constexpr int phraseCap = 50;
    WordRemovalAction(TranscriptEditCubit &session, bool profanity);
    static std::unique_ptr<EditorAction> fromHost(EditorActionHost &host, bool profanity);

    QString name() const override;
    const EditorActionSpec &spec() const override;
    QCoro::Task<ActionOutcome> runWith(ActionContext &context, WordRemovalArgs args) override;

    // The recording's analysis metadata, when it is a JSON object.
    QCoro::Task<std::optional<QJsonObject>> _aiMetadata(QString recordingId);
    // The result with "removed_count" and "protected_count", and at most 50
    // phrases ("omitted_count" says how many more there were).
    CORVANE_APP_EXPORT static QJsonObject _withLedger(const QJsonObject &result);

private:
    TranscriptEditCubit &m_session;
    bool m_profanity;
};

} // namespace corvane
