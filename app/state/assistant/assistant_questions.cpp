// EditorAssistantCubit: the assistant's questions (ask_user), the feedback
// dialog (ask_for_feedback) and the user's feedback signals.

#include "app/services/app_logger.h"
#include "app/services/assistant/editor_web_socket_service.h"
#include "app/services/assistant/time_limit.h"
#include "app/services/engine/completion.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "corvane/live_guard.h"

#include <QJsonArray>

namespace corvane {

// Shows the questions and suspends the tool call until submitAskUserAnswer or drainAskCompleters
// completes it. The turn counts as idle meanwhile, because the assistant is waiting for the user.
QCoro::Task<ToolResult> EditorAssistantCubit::handleAskUserToolCall(ClientToolCall call)
{
    const AskUserRequest request = AskUserRequest::fromToolCall(call); // a broken question fails the call
    if (request.questions.isEmpty()) {
        AppLogger::warning(QString::fromUtf8("EditorAssistant: ask_user with no questions — returning empty answer"));
        co_return ToolResult(call.toolCallId, QJsonObject{{QStringLiteral("answers"), QJsonArray{}}});
    }
    EditorAssistantChanges changes{.isProcessing = false, .thinkingStep = ThinkingStep::idle};
    // firstQuestion cannot be null here, since the empty request has already returned. The first
    // question's surface places the whole request.
    if (request.firstQuestion()->surface == AskUserSurface::catalog)
        changes.catalogAsk = request;
    else
        changes.inlineAsk = request;
    emitChanges(changes);
    // The completer is shared between the map and this coroutine, so it outlives its removal from
    // the map, which happens before it is completed.
    auto completer = std::make_shared<AskCompleter>();
    completer->done = Completion::create();
    m_askCompleters.insert(call.toolCallId, completer);
    // Nothing after the wait touches the cubit; only the local completer and the call's own copy
    // are read.
    co_await completer->done->wait();
    // A completer that was completed without a result is reported as "Disconnected".
    ToolResult result = completer->result.value_or(ToolResult(call.toolCallId, {}, QStringLiteral("Disconnected")));
    co_return result;
}

// Lets the UI handler ask for feedback and waits for it. The reply has "skipped" true when there
// is no handler or the handler returns nothing; a handler that throws gives an error result
// instead.
QCoro::Task<ToolResult> EditorAssistantCubit::handleAskForFeedbackToolCall(ClientToolCall call)
{
    // Missing and null both count as not given. Any other type, such as the number 5, throws; both
    // arguments are read before the state is changed, so such a call leaves the state as it was.
    auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = call.arguments.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            throw std::runtime_error(std::string("ask_for_feedback: \"") + key + "\" must be text");
        return v.toString();
    };
    std::optional<QString> question = text("question");
    if (question)
        question = question->trimmed();
    const std::optional<QString> placeholder = text("placeholder");
    if (!onAskForFeedback) {
        AppLogger::warning(QStringLiteral("EditorAssistant: ask_for_feedback received with no UI handler"));
        co_return ToolResult(call.toolCallId, QJsonObject{{QStringLiteral("skipped"), true}});
    }
    emitChanges({.isProcessing = false, .thinkingStep = ThinkingStep::idle});
    // The cubit may be gone by the time the dialog ends, so the guard is tested before each later
    // change of state.
    const LiveGuard guard(this);
    // A copy of the handler keeps it alive while its task is suspended, even if onAskForFeedback
    // is replaced or the cubit goes away.
    auto handler = onAskForFeedback;
    std::optional<AskForFeedbackResult> answer;
    QString failure;
    bool failed = false;
    try {
        auto asking = handler(question.value_or(QStringLiteral("How was your experience?")), placeholder);
        answer = co_await std::move(asking);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed) {
        AppLogger::error(QStringLiteral("EditorAssistant: ask_for_feedback handler failed"), failure);
        if (guard)
            emitChanges({.isProcessing = false, .thinkingStep = ThinkingStep::idle});
        co_return ToolResult(call.toolCallId, {}, failure);
    }
    // The dialog is over and the assistant goes on with the turn, so the state returns to
    // thinking, also when the user skipped.
    if (guard)
        emitChanges({.isProcessing = true, .thinkingStep = ThinkingStep::thinking});
    if (!answer)
        co_return ToolResult(call.toolCallId, QJsonObject{{QStringLiteral("skipped"), true}});
    // The signal, comment and tags are written only if present; "skipped" is always there, so the
    // reader can tell an empty reply from a skipped one.
    QJsonObject result;
    if (answer->signal)
        result.insert(QStringLiteral("signal"), *answer->signal);
    if (answer->comment)
        result.insert(QStringLiteral("comment"), *answer->comment);
    result.insert(QStringLiteral("skipped"), false);
    if (!answer->tags.isEmpty())
        result.insert(QStringLiteral("tags"), QJsonArray::fromStringList(answer->tags));
    co_return ToolResult(call.toolCallId, result);
}

// Flips one option in the selection kept in the state. The limits and multiSelect are not applied
// here.
void EditorAssistantCubit::toggleAskUserSelection(const QString &optionId, const QString &questionId)
{
    if (isClosed())
        return;
    QMap<QString, QSet<QString>> selections = state().pendingSelections;
    QSet<QString> &set = selections[questionId];
    if (set.contains(optionId))
        set.remove(optionId);
    else
        set.insert(optionId);
    // A question with nothing selected has no entry, so an emptied set is removed. The set
    // reference is not valid after this.
    if (set.isEmpty())
        selections.remove(questionId);
    emitChanges({.pendingSelections = selections});
}

// Routes an answer in one of three ways: a reserved id becomes a chat message, a live tool call is
// completed with the answer, and a catalogue whose call no longer waits becomes a chat message
// too. Anything else is logged and dropped.
void EditorAssistantCubit::submitAskUserAnswer(const QString &questionId, const QStringList &selectedOptionIds,
                                               const QList<QJsonObject> &values, const QString &requestId,
                                               std::optional<QString> freeText)
{
    if (isClosed())
        return;
    // Blank free text counts as none, so "  " without a selected option submits nothing.
    if (freeText) {
        freeText = freeText->trimmed();
        if (freeText->isEmpty())
            freeText.reset();
    }
    if ((selectedOptionIds.isEmpty() && !freeText) || isAnalysisGateActive())
        return;

    const bool suggestions = requestId == QLatin1String(AskUserRequest::legacySuggestionsId);
    if (suggestions || requestId == QLatin1String(AskUserRequest::legacyActionCatalogId)) {
        // Suggestions go away once one is used; the catalogue stays and can be used again.
        if (suggestions)
            emitChanges({.clearInlineAsk = true});
        if (freeText) {
            sendMessage(*freeText); // not awaited
            return;
        }
        // Not empty here: without free text, the check above has made sure that an option is
        // selected. In these requests the id is also the label.
        const QString label = selectedOptionIds.first();
        if (shouldDebounceSuggestion(label))
            emitChanges({.pendingReplayConfirmLabel = label});
        else
            sendMessage(label, label); // not awaited
        return;
    }

    // take removes the entry, so a second submit for the same request finds no completer and
    // cannot answer the call twice.
    const std::shared_ptr<AskCompleter> completer = m_askCompleters.take(requestId);
    const std::optional<AskUserRequest> inlineAsk = state().inlineAsk;
    const std::optional<AskUserRequest> catalogAsk = state().catalogAsk;
    // No call is waiting for this id. If the catalogue on display carries it, the choice is sent
    // as an ordinary message.
    if (!completer || completer->done->isDone()) {
        if (catalogAsk && catalogAsk->id == requestId) {
            QString text = freeText.value_or(QString());
            // Free text wins over a selected option. Otherwise the first id is replaced by its
            // label, and an id that matches no option is sent as it is.
            if (!freeText) {
                text = selectedOptionIds.first();
                if (const AskUserQuestion *q = catalogAsk->firstQuestion())
                    for (const AskUserOption &o : q->options)
                        if (o.id == text) {
                            text = o.label;
                            break;
                        }
            }
            sendMessage(text); // not awaited
            return;
        }
        AppLogger::warning(QStringLiteral("EditorAssistant: submitAskUserAnswer called with no live completer for ") +
                           requestId);
        return;
    }
    // The request is looked up for its labels only; the answer goes out even if neither field
    // holds it any more.
    std::optional<AskUserRequest> request;
    if (inlineAsk && inlineAsk->id == requestId)
        request = inlineAsk;
    else if (catalogAsk && catalogAsk->id == requestId)
        request = catalogAsk;
    const AskUserAnswer answer{questionId, selectedOptionIds, values, freeText};
    const QJsonObject result =
        request ? request->buildResult({answer})
                : QJsonObject{{QStringLiteral("answers"), QJsonArray{answer.toJson()}}};

    // Builds the chat bubble that shows the user's reply. Ids "a" and "b" labelled "Intro" and
    // "Outro", with the free text "shorter", give "Intro, Outro, shorter". Labels come from the
    // first question; an unknown id stands for itself.
    QStringList parts;
    const AskUserQuestion *first = request ? request->firstQuestion() : nullptr;
    for (const QString &id : selectedOptionIds) {
        QString label = id;
        if (first)
            for (const AskUserOption &o : first->options)
                if (o.id == id) {
                    label = o.label;
                    break;
                }
        parts << label;
    }
    if (freeText)
        parts << *freeText;
    const QString answerText = parts.join(QStringLiteral(", "));
    QList<EditorChatMessage> messages = state().messages;
    if (!answerText.isEmpty())
        messages << EditorChatMessage(answerText, QStringLiteral("user"), m_clock.now());
    QMap<QString, QSet<QString>> selections = state().pendingSelections;
    selections.remove(questionId);
    // The inline question is cleared only if it is the one answered, so that answering a catalogue
    // leaves an open inline question in place.
    EditorAssistantChanges changes{.isProcessing = true,
                                   .messages = messages,
                                   .thinkingStep = ThinkingStep::thinking,
                                   .pendingSelections = selections,
                                   .clearInlineAsk = inlineAsk && inlineAsk->id == requestId};
    if (requestId.startsWith(QLatin1String("catalog__")) || requestId.startsWith(QLatin1String("followup__")))
        changes.toolExecutions = QList<ToolExecution>{};
    emitChanges(changes);
    // The result must be set before complete(), because the waiting handleAskUserToolCall reads it
    // on resuming and would otherwise answer "Disconnected". The state is emitted earlier for the
    // same reason: the call may go on from here.
    completer->result = ToolResult(requestId, result);
    completer->done->complete();
}

// Four numbers of eight hex digits each give 32 characters. Padding with zeros keeps the length
// fixed: 255 becomes "000000ff".
QString EditorAssistantCubit::makeClientSignalId()
{
    QString id;
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(m_random.bounded(0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
    return id;
}

// Records the user's vote or comment in the state, then sends it. True means that the socket took
// the message, not that the server accepted it; a refusal arrives later through handleSignalAck.
QCoro::Task<bool> EditorAssistantCubit::submitUserSignal(QString comment, QString signal, QString source,
                                                         std::optional<QString> feedbackKey,
                                                         std::optional<QMap<QString, QString>> panelContext,
                                                         QStringList tags, std::optional<QString> targetMessageId)
{
    if (isClosed())
        co_return false;
    if (!m_socket || !m_socket->isConnected()) {
        AppLogger::warning(QString::fromUtf8("EditorAssistant: Cannot send user_signal — not connected"));
        co_return false;
    }
    const QString id = makeClientSignalId();
    if (state().sentSignalIds.contains(id))
        co_return false;
    const QString trimmed = comment.trimmed();

    // The state changes before anything is sent, so the UI shows the vote at once.
    QSet<QString> sent = state().sentSignalIds;
    sent.insert(id);
    EditorAssistantChanges changes{.sentSignalIds = sent};
    if (source == QLatin1String("chat_thumbs") && targetMessageId) {
        QMap<QString, QString> thumbs = state().chatThumbsByMessageId;
        thumbs.insert(*targetMessageId, signal);
        changes.chatThumbsByMessageId = thumbs;
    }
    const bool panelVote = source == QLatin1String("panel_thumbs") && feedbackKey;
    if (panelVote) {
        QSet<QString> keys = state().submittedPanelFeedbackKeys;
        keys.insert(*feedbackKey);
        changes.submittedPanelFeedbackKeys = keys;
    }
    emitChanges(changes);
    if (panelVote) {
        const QString key = *feedbackKey;
        // The panel stays marked as voted for panelVoteWindow and then opens again. The key is
        // captured by value, since the callback runs long after this call has ended.
        m_panelFeedbackTimers[key] = m_timers.singleShot(panelVoteWindow, [this, key] {
            const auto it = m_panelFeedbackTimers.find(key);
            if (it != m_panelFeedbackTimers.end()) {
                dropTimer(it->second); // the timer running this
                m_panelFeedbackTimers.erase(it);
            }
            // The mark may have been removed in the meantime; without it there is nothing to emit.
            if (isClosed() || !state().submittedPanelFeedbackKeys.contains(key))
                return;
            QSet<QString> keys = state().submittedPanelFeedbackKeys;
            keys.remove(key);
            emitChanges({.submittedPanelFeedbackKeys = keys});
        });
    }

    UserSignalMessage message;
    message.source = source;
    message.signal = signal;
    message.clientSignalId = id;
    message.targetMessageId = targetMessageId;
    // A comment of spaces only is left unset, so it is not sent as an empty text.
    if (!trimmed.isEmpty())
        message.comment = trimmed;
    message.panelContext = panelContext;
    message.tags = tags;
    try {
        m_socket->sendUserSignal(message);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("EditorAssistant: Failed to send user_signal"), e);
        co_return false;
    }
    co_return true;
}

// Only a refused signal matters: its id leaves the sent set. An accepted one was recorded when it
// was sent.
void EditorAssistantCubit::handleSignalAck(const AssistantSignalAckMessage &message)
{
    if (message.ok || isClosed())
        return;
    QSet<QString> sent = state().sentSignalIds;
    sent.remove(message.clientSignalId);
    emitChanges({.sentSignalIds = sent});
}

// Merges the server's record into the local one. For the same message the server's thumb wins,
// while local thumbs it does not mention are kept.
void EditorAssistantCubit::handleFeedbackState(const FeedbackStateMessage &message)
{
    if (isClosed())
        return;
    QMap<QString, QString> thumbs = state().chatThumbsByMessageId;
    for (auto it = message.chat.begin(); it != message.chat.end(); ++it)
        thumbs.insert(it.key(), it.value());
    QSet<QString> keys = state().submittedPanelFeedbackKeys;
    // Only the keys of the panels count. No timer is started for them here, unlike for a vote made
    // locally.
    for (auto it = message.panels.begin(); it != message.panels.end(); ++it)
        keys.insert(it.key());
    emitChanges({.chatThumbsByMessageId = thumbs, .submittedPanelFeedbackKeys = keys});
}

} // namespace corvane
