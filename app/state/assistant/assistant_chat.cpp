// EditorAssistantCubit: sending the user's message, streamed replies, the end
// of a turn, and the plain suggestion and catalogue lists.

#include "app/services/app_logger.h"
#include "app/services/assistant/editor_web_socket_service.h"
#include "app/state/assistant/editor_assistant_cubit.h"

namespace corvane {

namespace {

// True while the last message is an assistant reply that more chunks may still extend. A user
// message at the end, or a completed reply, makes the next chunk start a new bubble.
bool isOpenReply(const QList<EditorChatMessage> &messages)
{
    return !messages.isEmpty() && messages.last().role == QLatin1String("assistant") && !messages.last().isComplete;
}

} // namespace

// Works on its own copy of the list; the caller must emit the result for it to take effect. Only
// the last message can be open, so no other is looked at.
QList<EditorChatMessage> EditorAssistantCubit::sealStreamingBubbles(QList<EditorChatMessage> messages)
{
    if (isOpenReply(messages))
        messages.last() = messages.last().copyWith({.isComplete = true});
    return messages;
}

// Starts a new turn. False means that nothing was sent: the cubit is closed, audio analysis is
// running, the socket is not connected, or sending threw. A suggestionLabel is remembered until
// the final reply, which marks that suggestion as completed.
bool EditorAssistantCubit::sendMessage(QString text, std::optional<QString> suggestionLabel)
{
    if (isClosed() || isAnalysisGateActive())
        return false;
    if (!m_socket || !m_socket->isConnected()) {
        AppLogger::warning(QStringLiteral("EditorAssistant: Cannot send - not connected"));
        return false;
    }
    // Whatever the previous turn left behind is dropped first. A stop still marked as in flight
    // would make handleStreamChunk discard the new reply, and its fallback timer must not end the
    // new turn.
    m_cancelInFlight = false;
    m_cancelAckTimer.reset();
    m_deferredAsk.reset();
    m_pendingSuggestionLabel = std::move(suggestionLabel);
    m_toolActivitySinceText = false;
    // An unfinished reply is closed before the user's message goes in, so it is not left open
    // further up in the history.
    QList<EditorChatMessage> messages = sealStreamingBubbles(state().messages);
    messages << EditorChatMessage(text, QStringLiteral("user"), m_clock.now());
    // The message shows up before the socket is called. If sending fails it stays in the chat, and
    // the catch below only changes the status.
    emitChanges({.isProcessing = true,
                 .messages = messages,
                 .thinkingStep = ThinkingStep::thinking,
                 .toolExecutions = QList<ToolExecution>{},
                 .clearCurrentToolName = true,
                 .clearPendingReplayConfirm = true});
    try {
        m_socket->sendMessage(text);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("EditorAssistant: Failed to send message"), e);
        emitChanges({.status = AssistantConnectionStatus::error,
                     .isProcessing = false,
                     .errorMessage = QStringLiteral("Failed to send message: ") + QString::fromUtf8(e.what()),
                     .thinkingStep = ThinkingStep::error});
        return false;
    }
    return true;
}

void EditorAssistantCubit::handleStreamChunk(const AgentMessage &message)
{
    // After a stop, late chunks are dropped until the stop is acknowledged, times out or a new
    // message is sent.
    if (isClosed() || m_cancelInFlight)
        return;
    if (!message.streaming) {
        handleFinalMessage(message);
        return;
    }
    QList<EditorChatMessage> messages = state().messages;
    if (isOpenReply(messages)) {
        const EditorChatMessage &open = messages.last();
        // Text that follows tool activity starts a new paragraph: "Cutting." and then "Done."
        // become two paragraphs. Chunks without a tool between them are joined directly, since one
        // may end in the middle of a word.
        const QString separator =
            m_toolActivitySinceText && !open.content.isEmpty() ? QStringLiteral("\n\n") : QString();
        messages.last() = open.copyWith({.content = open.content + separator + message.content});
    } else {
        messages << EditorChatMessage(message.content, QStringLiteral("assistant"), m_clock.now(), std::nullopt, false,
                                      message.id);
    }
    m_toolActivitySinceText = false;
    emitChanges({.messages = messages});
}

// Ends the turn: completes or adds the reply, hands the turn's tool executions to that message,
// shows suggestions held back until now and returns the state to idle.
void EditorAssistantCubit::handleFinalMessage(const AgentMessage &message)
{
    const bool toolRan = std::exchange(m_toolActivitySinceText, false);
    QList<EditorChatMessage> messages = state().messages;
    const QList<ToolExecution> executions = state().toolExecutions;
    if (isOpenReply(messages)) {
        const EditorChatMessage &open = messages.last();
        QString content;
        // An empty final message keeps the text streamed so far. Otherwise its content is appended
        // to that text and does not replace it.
        if (message.content.isEmpty())
            content = open.content;
        else if (open.content.isEmpty())
            content = message.content;
        else
            content = open.content + (toolRan ? QStringLiteral("\n\n") : QString()) + message.content;
        EditorChatMessage::Changes changes{.content = content, .isComplete = true, .serverId = message.id,
                                           .supportArticle = message.supportArticle};
        // The executions move onto the message because the live list is emptied below;
        // handleToolStatusQuery can still find them there.
        if (!executions.isEmpty())
            changes.toolExecutions = executions;
        messages.last() = open.copyWith(changes);
    } else if (!message.content.isEmpty()) {
        messages << EditorChatMessage(message.content, QStringLiteral("assistant"), m_clock.now(), std::nullopt, true,
                                      message.id, message.supportArticle, executions);
    }
    // Both members are taken and cleared in one step, so neither can leak into the next turn.
    const std::optional<AskUserRequest> deferred = std::exchange(m_deferredAsk, std::nullopt);
    const std::optional<QString> label = std::exchange(m_pendingSuggestionLabel, std::nullopt);
    EditorAssistantChanges changes{.isProcessing = false,
                                   .messages = messages,
                                   .thinkingStep = ThinkingStep::idle,
                                   .toolExecutions = QList<ToolExecution>{},
                                   .inlineAsk = deferred,
                                   .clearCurrentToolName = true};
    if (label && !label->isEmpty()) {
        QSet<QString> labels = state().completedSuggestionLabels;
        labels.insert(*label);
        QMap<QString, int> edits = state().editsSinceSuggestionCompletion;
        // The count restarts at 0. Until an edit raises it, shouldDebounceSuggestion holds back a
        // repeat of the same suggestion.
        edits.insert(*label, 0);
        changes.completedSuggestionLabels = labels;
        changes.editsSinceSuggestionCompletion = edits;
    }
    // A reply counts as unread only if the assistant tab is hidden when the turn ends.
    if (!m_assistantTabVisible)
        changes.unreadAgentResponseCount = state().unreadAgentResponseCount + 1;
    emitChanges(changes);
}

// Wraps a plain list in one question, so it can take the same path as real questions. Each string
// serves as both id and label: "Trim silence" becomes an option with that id and that label, and
// the id sent back can be used as the message text.
AskUserRequest EditorAssistantCubit::legacyAskFromStrings(const QStringList &items, AskUserSurface surface,
                                                          const QString &id)
{
    AskUserQuestion question;
    question.id = id;
    question.surface = surface;
    for (const QString &item : items)
        question.options << AskUserOption{item, item, std::nullopt, std::nullopt};
    return AskUserRequest{id, {question}};
}

void EditorAssistantCubit::handleSuggestions(const SuggestionsMessage &message)
{
    if (isClosed())
        return;
    AskUserRequest request = legacyAskFromStrings(message.items, AskUserSurface::followUp,
                                                  QString::fromLatin1(AskUserRequest::legacySuggestionsId));
    // Suggestions that arrive during a turn wait in m_deferredAsk for handleFinalMessage. A second
    // list replaces the first; a stop or a new message drops it.
    if (state().isProcessing) {
        m_deferredAsk = std::move(request);
        return;
    }
    m_deferredAsk.reset();
    emitChanges({.isProcessing = false, .thinkingStep = ThinkingStep::idle, .inlineAsk = request});
}

void EditorAssistantCubit::handleActionCatalog(const ActionCatalogMessage &message)
{
    if (isClosed())
        return;
    // The catalogue has a state field of its own, so unlike suggestions it need not wait for the
    // turn to end.
    emitChanges({.catalogAsk = legacyAskFromStrings(message.items, AskUserSurface::catalog,
                                                    QString::fromLatin1(AskUserRequest::legacyActionCatalogId))});
}

// True if the suggestion was completed and no edit has been applied since; the user is then asked
// before it runs again. With a count of 1 or more the suggestion is sent at once.
bool EditorAssistantCubit::shouldDebounceSuggestion(const QString &label) const
{
    return state().completedSuggestionLabels.contains(label) &&
           state().editsSinceSuggestionCompletion.value(label, 0) == 0;
}

} // namespace corvane
