// EditorAssistantCubit: the assistant's tool calls run as editor actions, the
// server's status queries and notifications, and the user's stop.

#include "app/services/app_logger.h"
#include "app/services/assistant/editor_web_socket_service.h"
#include "app/services/assistant/time_limit.h"
#include "app/services/engine/completion.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "corvane/live_guard.h"

#include <QJsonArray>

namespace corvane {

// Without a session there is no analysis to wait for, so the gate is open.
bool EditorAssistantCubit::isAnalysisGateActive() const { return m_session && m_session->isAudioAnalysisRunning(); }

// Entry point for the assistant's tool calls. The two question tools wait for the user and are not
// listed as executions; the rest are entered in toolExecutions and go to dispatchToolCall, which
// closes the entry again.
QCoro::Task<ToolResult> EditorAssistantCubit::handleToolCall(ClientToolCall call)
{
    // The server still gets an answer for a refused call. If a stop is in flight, that reason is
    // given even when the cubit is closed as well.
    if (m_cancelInFlight || isClosed())
        co_return ToolResult(call.toolCallId, {},
                             QString::fromLatin1(m_cancelInFlight ? EditorWebSocketService::cancelledError
                                                                  : "Disconnected"));
    // Set for the question tools too: text that arrives after any tool call starts a new
    // paragraph.
    m_toolActivitySinceText = true;
    const QString canonical = canonicalToolName(call.toolName);
    if (canonical != call.toolName) {
        AppLogger::warning(QStringLiteral("EditorAssistant: remapped legacy tool %1 -> %2 (id: %3)")
                               .arg(call.toolName, canonical, call.toolCallId));
        // The call itself is renamed, so the comparisons below and the action registry see only
        // the current name. The call id stays the same.
        call = call.copyWith(canonical);
    }
    if (call.toolName == QLatin1String("ask_user")) {
        auto asking = handleAskUserToolCall(call);
        ToolResult result = co_await std::move(asking);
        co_return result;
    }
    if (call.toolName == QLatin1String("ask_for_feedback")) {
        auto asking = handleAskForFeedbackToolCall(call);
        ToolResult result = co_await std::move(asking);
        co_return result;
    }
    ToolExecution execution;
    execution.callId = call.toolCallId;
    execution.toolName = call.toolName;
    execution.toolLabel = call.displayName;
    execution.arguments = call.arguments;
    execution.startedAt = m_clock.now();
    // The entry must be in the state before the dispatch, because updateToolExecution looks it up
    // by call id to complete it.
    emitChanges({.thinkingStep = ThinkingStep::executing,
                 .toolExecutions = state().toolExecutions + QList<ToolExecution>{execution},
                 .currentToolName = call.displayName.value_or(call.toolName)});
    auto dispatching = dispatchToolCall(call);
    ToolResult result = co_await std::move(dispatching);
    co_return result;
}

// Runs one editor action and turns its outcome into a result for the server. The checks go from
// cheap to costly: known tool, readable arguments, ready editor, analysis gate. Every refusal here
// also completes the execution entry, so the UI does not show a call that runs forever.
QCoro::Task<ToolResult> EditorAssistantCubit::dispatchToolCall(ClientToolCall call)
{
    // Tested after each wait, as the cubit may be destroyed while an action runs; no member may be
    // touched then.
    const LiveGuard self(this);
    const QString &name = call.toolName;
    const EditorActionRegistration *row = EditorActionRegistry::registrationFor(name);
    if (!row || !row->parser)
        co_return errorEnvelope(call, QStringLiteral("unknown_tool"),
                                QStringLiteral("This build has no handler for \"%1\".").arg(name),
                                QStringLiteral("Do not retry this tool. Use a different tool, or tell the user their "
                                               "app version does not support it yet."));
    const ToolArguments parsed = row->parser(call.toolCallId, call.arguments, this);
    if (parsed.error)
        co_return errorEnvelope(call, QStringLiteral("invalid_args"), *parsed.error);
    // A QPointer becomes null when the session is destroyed, which is why it can be tested again
    // after the action.
    QPointer<TranscriptEditCubit> session = m_session;
    if (!session || !session->editorHandle())
        co_return errorEnvelope(call, QStringLiteral("editor_not_initialized"),
                                QStringLiteral("The editor is not yet initialised. Wait for the editor_ready event "
                                               "before retrying."),
                                QStringLiteral("Wait for editor_ready, then retry the original tool call."));
    const bool readOnly = row->spec.readOnly;
    // Only tools that edit are held back during audio analysis; read-only ones still run. This
    // refusal has an error text but no result object.
    if (!readOnly && isAnalysisGateActive()) {
        const QString refusal = QString::fromLatin1(analysisRefusal);
        updateToolExecution(call.toolCallId, refusal, std::nullopt);
        co_return ToolResult(call.toolCallId, {}, refusal);
    }
    auto running = session->runRegisteredAction(name, parsed.args);
    const std::optional<ActionOutcome> outcome = co_await std::move(running);
    // The action may have run, but with the cubit gone its execution entry cannot be updated.
    if (!self)
        co_return ToolResult(call.toolCallId, {}, QStringLiteral("Disconnected"));
    if (!outcome) {
        AppLogger::error(QStringLiteral("EditorAssistant: ") + name + QStringLiteral(" is registered but built no action"));
        co_return errorEnvelope(call, QStringLiteral("internal_error"),
                                QStringLiteral("The editor could not build a handler for \"%1\".").arg(name));
    }
    const QJsonObject wire = outcome->toWire();
    // Done before the outcome is judged, so a music_blocked report is shown for a failed action
    // too.
    captureMusicBlocked(call, wire);
    // A failed outcome is wrapped in the common error envelope, with the action's own report kept
    // under "details".
    if (outcome->kind == ActionOutcomeKind::failed)
        co_return errorEnvelope(call, QStringLiteral("internal_error"),
                                outcome->message.value_or(QStringLiteral("The edit could not be completed.")),
                                std::nullopt, wire);
    // The session may have closed while the action ran: it is not touched then.
    if (!readOnly && outcome->kind != ActionOutcomeKind::refused && session && !session->isClosing() &&
        session->editorHandle()) {
        // The edit has already happened, so a refresh that fails is only logged and the call still
        // reports the action's outcome.
        try {
            auto refreshing = session->compositions().refreshAfterAssistantTool();
            co_await std::move(refreshing);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("EditorAssistant: Failed to refresh state"), e);
        }
        // The cubit went away during the refresh, but the action did finish, so its real result is
        // returned and not "Disconnected".
        if (!self)
            co_return ToolResult(call.toolCallId, wire, envelopeErrorMessage(wire));
    }
    // An outcome can carry an error object without being of the failed kind. The message is read
    // out of the wire form, so the UI entry and the server get the same text.
    const std::optional<QString> error = envelopeErrorMessage(wire);
    updateToolExecution(call.toolCallId, error, wire);
    co_return ToolResult(call.toolCallId, wire, error);
}

// Builds {"success": false, "error": {"kind", "message"}}, adding retry_hint and details when
// given. It also completes the execution entry, so callers return its result directly and must not
// update the entry again.
ToolResult EditorAssistantCubit::errorEnvelope(const ClientToolCall &call, const QString &kind, const QString &message,
                                               std::optional<QString> retryHint, std::optional<QJsonObject> details)
{
    QJsonObject error{{QStringLiteral("kind"), kind}, {QStringLiteral("message"), message}};
    if (retryHint)
        error.insert(QStringLiteral("retry_hint"), *retryHint);
    if (details)
        error.insert(QStringLiteral("details"), *details);
    const QJsonObject envelope{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
    updateToolExecution(call.toolCallId, message, envelope);
    return ToolResult(call.toolCallId, envelope, message);
}

// Empty unless "error" is an object with a text message. {"error": "x"} gives nothing, as does
// {"error": {"message": 5}}.
std::optional<QString> EditorAssistantCubit::envelopeErrorMessage(const QJsonObject &result)
{
    const QJsonValue error = result.value(QLatin1String("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    return message.isString() ? std::optional<QString>(message.toString()) : std::nullopt;
}

// Completes the entry with this call id and, if the call applied an edit, counts that edit for the
// completed suggestions. An unknown id completes nothing.
void EditorAssistantCubit::updateToolExecution(const QString &callId, std::optional<QString> error,
                                               std::optional<QJsonObject> result)
{
    if (isClosed())
        return;
    const QDateTime now = m_clock.now();
    QList<ToolExecution> executions = state().toolExecutions;
    bool anyRunning = false;
    for (ToolExecution &e : executions) {
        if (e.callId == callId)
            e = e.completed(now, error, result);
        // Evaluated after the entry is completed, so the call that has just ended does not count
        // as running.
        anyRunning = anyRunning || e.isRunning();
    }
    EditorAssistantChanges changes{.toolExecutions = executions};
    // With two calls under way, the first to end leaves the state at executing; only the last one
    // returns it to thinking and clears the tool name.
    if (!anyRunning) {
        changes.thinkingStep = ThinkingStep::thinking;
        changes.clearCurrentToolName = true;
    }
    emitChanges(changes);
    if (error || !result)
        return;
    // A group id in the result is the sign that something was changed. {"group_id": "g1"} counts
    // as an edit; {"group_id": null} and {"group_ids": []} do not.
    const QJsonValue groupId = result->value(QLatin1String("group_id"));
    const QJsonValue groupIds = result->value(QLatin1String("group_ids"));
    const bool applied = (!groupId.isUndefined() && !groupId.isNull()) ||
                         (groupIds.isArray() && !groupIds.toArray().isEmpty());
    if (applied)
        bumpEditsForCompletedLabels();
}

// Every completed label gains one edit, whichever tool made it. A count going from 0 to 1 lets
// shouldDebounceSuggestion release that suggestion again.
void EditorAssistantCubit::bumpEditsForCompletedLabels()
{
    if (state().completedSuggestionLabels.isEmpty())
        return;
    QMap<QString, int> edits = state().editsSinceSuggestionCompletion;
    for (const QString &label : state().completedSuggestionLabels)
        edits.insert(label, edits.value(label, 0) + 1);
    emitChanges({.editsSinceSuggestionCompletion = edits});
}

void EditorAssistantCubit::captureMusicBlocked(const ClientToolCall &call, const QJsonObject &wire)
{
    // The flag must be the JSON value true; a missing key, a text or a number does not count.
    if (wire.value(QLatin1String("music_blocked")) != QJsonValue(true))
        return;
    // The report only feeds a notice in the UI, so one that cannot be read is logged and does not
    // fail the tool call.
    try {
        emitChanges({.musicBlocked =
                         MusicBlockedNotice::fromToolResult(call.arguments, wire, call.toolCallId, call.toolName)});
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("EditorAssistant: unreadable music_blocked report"), e);
    }
}

// Tells the server what became of a call. The running turn is searched first, then the messages,
// since handleFinalMessage moves the executions onto the reply. The first match wins.
ToolStatusResponse EditorAssistantCubit::handleToolStatusQuery(const ToolStatusQuery &query) const
{
    ToolStatusResponse response;
    response.toolCallId = query.toolCallId;
    const ToolExecution *found = nullptr;
    for (const ToolExecution &e : state().toolExecutions)
        if (!found && e.callId == query.toolCallId)
            found = &e;
    for (const EditorChatMessage &m : state().messages)
        for (const ToolExecution &e : m.toolExecutions)
            if (!found && e.callId == query.toolCallId)
                found = &e;
    // For an unknown id the response carries only that id, with its other fields at their
    // defaults.
    if (!found)
        return response;
    response.known = true;
    // A call that is still running has neither a result nor an error, so it is reported as known
    // but not completed.
    response.completed = found->result.has_value() || found->error.has_value();
    response.result = found->result.value_or(QJsonObject{});
    response.error = found->error;
    return response;
}

// Notifications only describe progress, so they add no entry to toolExecutions. After a stop they
// are ignored, as stream chunks are.
void EditorAssistantCubit::handleToolNotification(const ToolCallNotification &notification)
{
    if (isClosed() || m_cancelInFlight)
        return;
    m_toolActivitySinceText = true;
    EditorAssistantChanges changes{.toolNotifications = state().toolNotifications + QStringList{notification.message},
                                   .lastToolName = notification.toolName,
                                   .lastToolStatus = notification.status};
    // Only a start moves the state to executing. Any other status is recorded without touching the
    // thinking step or the current tool name.
    if (notification.status == QLatin1String("started")) {
        changes.thinkingStep = ThinkingStep::executing;
        changes.currentToolName = notification.toolName;
    }
    emitChanges(changes);
}

void EditorAssistantCubit::handleToolTimeout(const ClientToolCall &)
{
    // A disposed or closing session is left alone.
    if (m_session && !m_session->isClosing())
        m_session->requestStagingCancel();
}

// The turn ends without a reply: acknowledged by the server (the open
// question goes too), or here after an unanswered stop or one that could not
// reach the server.
void EditorAssistantCubit::endTurnLocally(const QString &askReason, bool clearQuestion)
{
    // Suggestions held back for the end of this turn go with it.
    m_deferredAsk.reset();
    // This comes before the closed check, so tool calls that wait for an answer are released even
    // when the cubit is closed.
    drainAskCompleters(askReason);
    // From here on, chunks and tool calls are accepted again.
    m_cancelInFlight = false;
    if (isClosed())
        return;
    QList<EditorChatMessage> messages = state().messages;
    messages << EditorChatMessage(QStringLiteral("Action cancelled."), QStringLiteral("assistant"), m_clock.now());
    EditorAssistantChanges changes{.isProcessing = false,
                                   .messages = messages,
                                   .thinkingStep = ThinkingStep::idle,
                                   .toolExecutions = QList<ToolExecution>{},
                                   .clearCurrentToolName = true,
                                   .clearInlineAsk = clearQuestion};
    // Ticked options belong to the questions; they are reset only when the question is removed as
    // well.
    if (clearQuestion)
        changes.pendingSelections = QMap<QString, QSet<QString>>{};
    emitChanges(changes);
}

// With a connection the turn stays open until the server acknowledges the stop or the fallback
// timer fires. Pressing stop again in between does nothing.
void EditorAssistantCubit::cancelProcessing()
{
    if (isClosed() || m_cancelInFlight)
        return;
    // The partial reply is closed first, so the cancel message follows a finished bubble.
    emitChanges({.messages = sealStreamingBubbles(state().messages)});
    if (!m_socket || !m_socket->isConnected()) {
        // No stop can reach the server: nothing stays pending.
        if (m_socket)
            m_socket->cancelProcessing();
        if (state().isProcessing)
            endTurnLocally(QStringLiteral("Cancelled by user"), false);
        return;
    }
    // Set before the socket is told, so that whatever arrives during the call is already treated
    // as belonging to a stopped turn.
    m_cancelInFlight = true;
    m_socket->cancelProcessing();
    m_cancelAckTimer = m_timers.singleShot(cancelAckFallback, [this] {
        // The acknowledgement or a new message clears the flag, so a late timer then leaves the
        // state alone.
        if (isClosed() || !m_cancelInFlight || !state().isProcessing)
            return;
        AppLogger::warning(QStringLiteral("EditorAssistant: cancel_ack timeout — force resetting UI"));
        endTurnLocally(QStringLiteral("Cancelled by user (timeout)"), false);
    });
}

void EditorAssistantCubit::handleCancelAck()
{
    if (isClosed())
        return;
    // The fallback is dropped first, as it has nothing left to do once the server has answered.
    dropTimer(m_cancelAckTimer);
    endTurnLocally(QStringLiteral("Cancelled by user"), true);
}

// Ends every waiting ask_user call with an error that carries the reason, so none of them stays
// suspended.
void EditorAssistantCubit::drainAskCompleters(const QString &reason)
{
    if (m_askCompleters.isEmpty())
        return;
    // The map is emptied before anything is completed: a resumed call may lead to code that uses
    // the map, and this loop must not run over a container that changes.
    const auto entries = std::exchange(m_askCompleters, {});
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto &completer = it.value();
        // A call that was already answered keeps its result.
        if (completer->done->isDone())
            continue;
        // Set before complete() for the same reason as in submitAskUserAnswer. The map's key is
        // the id of the tool call.
        completer->result = ToolResult(it.key(), {}, reason);
        completer->done->complete();
    }
}

} // namespace corvane
