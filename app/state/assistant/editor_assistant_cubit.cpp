// EditorAssistantCubit: construction, connecting, connection and handshake
// reports, history, following the composition, new conversation, closing.

#include "app/state/assistant/editor_assistant_cubit.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "app/services/assistant/editor_web_socket_service.h"
#include "app/services/assistant/time_limit.h"
#include "app/services/engine/completion.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "corvane/live_guard.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace corvane {

namespace {

// Runs the life of one assistant conversation over a web socket, from opening it to clearing it
// and starting again. connect() builds the address and a socket whose callbacks lead to handlers
// here, and the handlers turn each report into a state change through emitChanges(). A serial
// number shared by the socket functions ties callbacks to the current socket, so it has to change
// before an old socket is disposed. Code that resumes after a wait checks a guard before touching
// members, because the holder may have closed or gone meanwhile.
QCoro::Task<ToolResult> readyResult(ToolResult result) { co_return result; }

// Holds the socket weakly and gives false if it is already gone. True means only that the socket's
// connect finished, so the caller still asks the socket whether it is connected.
QCoro::Task<bool> connectSocket(QPointer<EditorWebSocketService> socket)
{
    if (!socket)
        co_return false;
    auto connecting = socket->connect();
    co_await std::move(connecting);
    co_return true;
}

// The result map of a restored tool entry.
QJsonObject tryParseJson(const QString &content)
{
    if (content.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return doc.object();
    // Text that is not a JSON object is kept rather than lost: both the plain word done and the
    // array [1,2] end up as a string under "raw".
    return QJsonObject{{QStringLiteral("raw"), content}};
}

} // namespace

// The clock and timer references are read from m_env, not from the moved-from parameter, so m_env
// must stay declared before them. The speakers object gets a function instead of a pointer, so it
// sees whichever editing session is set at the time of the call, or null once that session is
// destroyed.
EditorAssistantCubit::EditorAssistantCubit(bool hasTranscript, std::optional<qint64> currentCommitId,
                                           QString recordingId, EditorAssistantEnvironment environment,
                                           QObject *parent)
    : Cubit(EditorAssistantState{}, parent)
    , m_recordingId(std::move(recordingId))
    , m_hasTranscript(hasTranscript)
    , m_currentCommitId(currentCommitId)
    , m_env(std::move(environment))
    , m_clock(m_env.clock ? *m_env.clock : Clock::system())
    , m_timers(m_env.timers ? *m_env.timers : TimerFactory::system())
    , m_speakers(std::make_unique<AssistantSpeakers>([this]() -> TranscriptEditCubit * { return m_session.data(); }))
    , m_random(QRandomGenerator::global()->generate())
{
    // From here on m_env.network is never null, which deleteThread() relies on.
    if (!m_env.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_env.network = m_ownNetwork.get();
    }
}

EditorAssistantCubit::~EditorAssistantCubit()
{
    drainAskCompleters(QStringLiteral("Disconnected"));
    // Changing the serial first makes the callbacks treat the socket as outdated, so nothing it
    // reports while being disposed reaches a half-destroyed holder.
    ++m_socketSerial;
    if (m_socket)
        m_socket->dispose();
}

void EditorAssistantCubit::setTranscriptEditCubit(TranscriptEditCubit *session) { m_session = session; }

// Changes that arrive after closing are dropped here, so callers need no closed check of their own
// just to emit.
void EditorAssistantCubit::emitChanges(const EditorAssistantChanges &changes)
{
    if (isClosed())
        return;
    emitState(state().copyWith(changes));
}

// The address comes back as configured, possibly with trailing slashes, which both callers strip
// before adding a path.
QString EditorAssistantCubit::assistantBaseUrl() const
{
    return m_env.assistantUrl.isEmpty() ? AppConfig::assistantUrl() : m_env.assistantUrl;
}

std::unique_ptr<EditorWebSocketService> EditorAssistantCubit::createSocket(const QString &address)
{
    // For example, the first socket gets serial 1, disposing it moves the counter to 2 and the
    // next socket gets 3. A late callback of the first then compares 1 with 3 and does nothing.
    const quint64 serial = ++m_socketSerial;
    // Every report of a socket that is no longer this holder's is dropped.
    auto live = [this, serial] { return serial == m_socketSerial && !isClosed(); };
    EditorWebSocketConfig c;
    c.baseUrl = address;
    c.recordingId = m_recordingId;
    c.hasTranscript = m_hasTranscript;
    c.commitId = m_currentCommitId;
    c.appVersion = m_env.appVersion;
    // Captures a copy of the token function rather than the holder. Without one the error is
    // thrown by the call itself, before there is a task to await.
    c.tokenProvider = [accessToken = m_env.accessToken]() -> QCoro::Task<QString> {
        if (!accessToken)
            throw std::runtime_error("Not signed in");
        return accessToken();
    };
    // A tool call needs an answer even from an outdated socket, so it gets an error result
    // carrying its own call id instead of being ignored.
    c.onToolCall = [this, live](ClientToolCall call) {
        if (!live())
            return readyResult(ToolResult(call.toolCallId, {}, QStringLiteral("Disconnected")));
        return handleToolCall(std::move(call));
    };
    // A handler of this holder, called only while the socket is current.
    auto current = [this, live](auto handler) {
        return [this, live, handler](const auto &message) {
            if (live())
                (this->*handler)(message);
        };
    };
    c.onStreamChunk = current(&EditorAssistantCubit::handleStreamChunk);
    c.onToolNotification = current(&EditorAssistantCubit::handleToolNotification);
    c.onConnectionStateChanged = current(&EditorAssistantCubit::handleConnectionState);
    c.onSessionInfo = current(&EditorAssistantCubit::handleSessionInfo);
    c.onSessionHistory = current(&EditorAssistantCubit::handleSessionHistory);
    c.onSuggestions = current(&EditorAssistantCubit::handleSuggestions);
    c.onActionCatalog = current(&EditorAssistantCubit::handleActionCatalog);
    c.onCancelAck = [this, live](const CancelAckMessage &) {
        if (live())
            handleCancelAck();
    };
    c.onSignalAck = current(&EditorAssistantCubit::handleSignalAck);
    c.onFeedbackState = current(&EditorAssistantCubit::handleFeedbackState);
    c.onAuthFailure = current(&EditorAssistantCubit::handleAuthFailure);
    c.onToolTimeout = current(&EditorAssistantCubit::handleToolTimeout);
    c.onToolStatusQuery = [this, live](const ToolStatusQuery &q) {
        if (live())
            return handleToolStatusQuery(q);
        // An outdated socket's query is answered with the call id alone, and the other fields keep
        // their defaults.
        ToolStatusResponse unknown;
        unknown.toolCallId = q.toolCallId;
        return unknown;
    };
    return std::make_unique<EditorWebSocketService>(std::move(c), m_clock, m_timers);
}

// The socket leaves m_socket before dispose() runs, so a nested call finds nothing left to do.
// Deletion waits for the event loop because this can be reached from one of the socket's own
// callbacks, where deleting at once would destroy an object still in use.
void EditorAssistantCubit::disposeSocket()
{
    if (!m_socket)
        return;
    ++m_socketSerial;
    EditorWebSocketService *old = m_socket.release();
    old->dispose();
    old->deleteLater();
}

// Does nothing while a connection is being made or exists. Failures do not reach the caller as
// exceptions: they end as the error status with a message, from which a later call can try again.
QCoro::Task<void> EditorAssistantCubit::connect()
{
    if (isClosed())
        co_return;
    const AssistantConnectionStatus status = state().status;
    if (status == AssistantConnectionStatus::connecting || status == AssistantConnectionStatus::connected)
        co_return;
    // The state can lag behind the socket, so a socket that is already connected only has its
    // status corrected.
    if (m_socket && !m_socket->isDisposed() && m_socket->isConnected()) {
        emitChanges({.status = AssistantConnectionStatus::connected, .isConnected = true});
        co_return;
    }
    emitChanges({.status = AssistantConnectionStatus::connecting});
    const LiveGuard guard(this);
    QString failure;
    try {
        const QString base = assistantBaseUrl();
        if (const auto why = insecureAssistantAddress(QUrl(base)))
            throw std::runtime_error(why->toStdString());
        // All trailing slashes go first, so the path is joined with exactly one. An https base
        // becomes wss, an http base becomes ws, and /ws/editor is appended.
        QString host = base;
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        host.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
        const QString address =
            (base.startsWith(QLatin1String("https://")) ? QStringLiteral("wss://") : QStringLiteral("ws://")) + host +
            QStringLiteral("/ws/editor");
        // Only a disposed socket is replaced. One that is merely disconnected is used again with
        // the configuration it was created with.
        if (m_socket && m_socket->isDisposed())
            disposeSocket();
        if (!m_socket)
            m_socket = createSocket(address);
        auto connecting = withTimeLimit<bool>(m_timers, connectSocket(QPointer<EditorWebSocketService>(m_socket.get())),
                                              connectTimeLimit, QStringLiteral("WebSocket connection timed out"));
        co_await std::move(connecting);
        if (!guard)
            co_return;
        if (m_socket && m_socket->isConnected())
            emitChanges({.status = AssistantConnectionStatus::connected, .isConnected = true});
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Logged before the guard is checked, so the failure is recorded even if the holder closed
    // during the wait. The state is touched only after the check.
    AppLogger::error(QStringLiteral("EditorAssistant: Connection failed"), failure);
    if (!guard)
        co_return;
    emitChanges({.status = AssistantConnectionStatus::error,
                 .isConnected = false,
                 .errorMessage = QStringLiteral("Failed to connect: ") + failure});
}

void EditorAssistantCubit::handleConnectionState(bool connected)
{
    if (isClosed())
        return;
    if (connected) {
        emitChanges({.status = AssistantConnectionStatus::connected, .isConnected = true});
        return;
    }
    // Ending the open questions lets the tool calls waiting on them continue, and that can close
    // the holder, hence the second closed check before the state is read.
    drainAskCompleters(QStringLiteral("Disconnected"));
    if (isClosed())
        return;
    emitChanges({.status = AssistantConnectionStatus::disconnected,
                 .isConnected = false,
                 .messages = sealStreamingBubbles(state().messages),
                 .pendingSelections = QMap<QString, QSet<QString>>{},
                 .clearInlineAsk = true});
}

// The raw error goes only to the log, while the user sees the fixed session text.
void EditorAssistantCubit::handleAuthFailure(const QString &error)
{
    AppLogger::error(QStringLiteral("EditorAssistant: authentication failed"), error);
    emitChanges({.status = AssistantConnectionStatus::error,
                 .isConnected = false,
                 .errorMessage = QString::fromLatin1(sessionExpiredText)});
}

void EditorAssistantCubit::handleSessionInfo(const SessionInfoMessage &message)
{
    EditorAssistantChanges changes{.sessionId = message.sessionId};
    // A new session has no history to wait for, so it counts as hydrated at once. For an existing
    // one the flag is left alone until handleSessionHistory() sets it.
    if (message.isNewSession)
        changes.sessionHydrated = true;
    emitChanges(changes);
}

// Rebuilds the chat in two passes, because a tool's result is a separate entry from the assistant
// entry that made the call. The first pass indexes results by call id, where a repeated id keeps
// the last one, and the second builds the bubbles. The rebuilt list replaces the current messages,
// and every restored time is the moment of restoring.
void EditorAssistantCubit::handleSessionHistory(const SessionHistoryMessage &message)
{
    const QDateTime now = m_clock.now();
    QMap<QString, QJsonObject> toolResults;
    for (const ChatMessageData &entry : message.messages)
        if (entry.role == QLatin1String("tool") && entry.toolCallId)
            toolResults.insert(*entry.toolCallId, tryParseJson(entry.content));

    QList<EditorChatMessage> rebuilt;
    for (const ChatMessageData &entry : message.messages) {
        if (entry.role == QLatin1String("user")) {
            rebuilt << EditorChatMessage(entry.content, QStringLiteral("user"), now);
            continue;
        }
        if (entry.role != QLatin1String("assistant"))
            continue;
        QList<ToolExecution> executions;
        for (const QJsonObject &call : entry.toolCalls.value_or(QList<QJsonObject>{})) {
            ToolExecution e;
            e.callId = call.value(QLatin1String("id")).toString();
            e.toolName = call.value(QLatin1String("name")).toString();
            const QJsonValue label = call.value(QLatin1String("display_name"));
            if (label.isString())
                e.toolLabel = label.toString();
            e.arguments = call.value(QLatin1String("args")).toObject();
            // A call without a recorded result keeps its result unset, which differs from an empty
            // result object.
            if (toolResults.contains(e.callId))
                e.result = toolResults.value(e.callId);
            e.startedAt = now;
            e.completedAt = now;
            executions << e;
        }
        // Assistant entries with no user entry between them become one bubble, since skipped tool
        // entries do not break the run. "Checking" with one call, its tool entry, then "Done"
        // gives "Checking", a blank line and "Done", with that one call and the later entry's id.
        // If either text is blank, the other stands alone without the separator.
        if (!rebuilt.isEmpty() && rebuilt.last().role == QLatin1String("assistant")) {
            const EditorChatMessage &last = rebuilt.last();
            const QString earlier = last.content.trimmed();
            const QString later = entry.content.trimmed();
            const QString merged = earlier.isEmpty() ? later
                                   : later.isEmpty() ? earlier
                                                     : earlier + QStringLiteral("\n\n") + later;
            EditorChatMessage::Changes changes{.content = merged,
                                               .serverId = entry.id,
                                               .toolExecutions = last.toolExecutions + executions};
            rebuilt.last() = last.copyWith(changes);
        } else {
            rebuilt << EditorChatMessage(entry.content, QStringLiteral("assistant"), now, std::nullopt, true, entry.id,
                                         std::nullopt, executions);
        }
    }
    emitChanges({.messages = rebuilt, .sessionHydrated = true});
}

// The commit is stored even without a socket, because createSocket() and the thread key in
// startNewConversation() read it later. Changing to no commit is stored but not sent.
void EditorAssistantCubit::switchToCommit(std::optional<qint64> commitId, std::optional<qint64> inheritMarkerFrom,
                                          bool keepSourceMarker)
{
    if (commitId == m_currentCommitId)
        return;
    m_currentCommitId = commitId;
    if (m_socket && commitId)
        m_socket->sendSetCommit(*commitId, inheritMarkerFrom, keepSourceMarker);
}

// Gives true only for status 200. Every other status, and any standard exception on the way, is
// logged and gives false.
QCoro::Task<bool> EditorAssistantCubit::deleteThread(QString threadKey)
{
    const LiveGuard guard(this);
    try {
        if (!m_env.accessToken)
            throw std::runtime_error("Not signed in");
        auto reading = m_env.accessToken();
        const QString token = co_await std::move(reading);
        // The thread is deleted even once the holder has closed.
        if (!guard.exists())
            co_return false;
        QString base = assistantBaseUrl();
        if (const auto why = insecureAssistantAddress(QUrl(base)))
            throw std::runtime_error(why->toStdString());
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        // Both ids are single path segments, whatever they hold.
        const QByteArray path = "/sessions/" + QUrl::toPercentEncoding(m_recordingId) + "/thread/" +
                                QUrl::toPercentEncoding(threadKey);
        // Strict parsing keeps the escapes made above, so a slash inside an id stays %2F and does
        // not start a new segment.
        QNetworkRequest request(QUrl::fromEncoded(base.toUtf8() + path, QUrl::StrictMode));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(m_env.network->deleteResource(request));
        {
            // A limit of -1 waits without a timeout. After this wait only locals are used, so the
            // holder may be gone by then.
            auto finishing = qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
            co_await std::move(finishing);
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200)
            co_return true;
        // Status 0 means no HTTP status was received, as when the host cannot be reached, so the
        // reply's own error text is reported instead.
        if (status == 0)
            throw std::runtime_error(reply->errorString().toStdString());
        AppLogger::warning(QStringLiteral("EditorAssistant: Thread delete returned ") + QString::number(status));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("EditorAssistant: Failed to delete thread"), e);
    }
    co_return false;
}

QCoro::Task<void> EditorAssistantCubit::startNewConversation()
{
    const LiveGuard guard(this);
    // The key is the commit number as text, so commit 42 gives "42", and "base" when there is no
    // commit. The result of the deletion is not looked at: a new conversation starts even if the
    // old thread could not be deleted.
    const QString key = m_currentCommitId ? QString::number(*m_currentCommitId) : QStringLiteral("base");
    auto deleting = deleteThread(key);
    co_await std::move(deleting);
    if (!guard)
        co_return;
    // A cancellation still awaiting its acknowledgement belongs to the old turn and must not act
    // on the new conversation.
    m_cancelAckTimer.reset();
    m_cancelInFlight = false;
    // The old socket's reports are ignored from here on, so its questions
    // are answered here rather than by its disconnection.
    drainAskCompleters(QStringLiteral("Disconnected"));
    disposeSocket();
    if (isClosed())
        co_return;
    m_toolActivitySinceText = false;
    m_deferredAsk.reset();
    m_pendingSuggestionLabel.reset();
    // Replaces the whole state instead of changing fields, so no messages or session id carry
    // over. It comes before connect(), which decides from the status in this state whether to do
    // anything.
    emitState(EditorAssistantState{});
    auto connecting = connect();
    co_await std::move(connecting);
}

// An open question counts as a live turn even when nothing is being processed.
bool EditorAssistantCubit::hasLiveTurn() const { return state().isProcessing || state().inlineAsk.has_value(); }

QCoro::Task<void> EditorAssistantCubit::disconnectIfIdle()
{
    if (isClosed() || hasLiveTurn())
        co_return;
    auto disconnecting = disconnect();
    co_await std::move(disconnecting);
}

// Keeps the socket and its serial, so its reports still arrive and connect() can use it again.
// Without a socket the state is still set to disconnected.
QCoro::Task<void> EditorAssistantCubit::disconnect()
{
    const LiveGuard guard(this);
    if (m_socket) {
        auto closing = m_socket->disconnect();
        co_await std::move(closing);
        if (!guard)
            co_return;
    }
    emitChanges({.status = AssistantConnectionStatus::disconnected, .isConnected = false});
}

// Questions are ended and the socket disposed before the base class closes, so code woken by them
// still finds the holder open. Repeated calls do nothing.
void EditorAssistantCubit::close()
{
    if (isClosed())
        return;
    m_cancelAckTimer.reset();
    m_panelFeedbackTimers.clear();
    drainAskCompleters(QStringLiteral("Disconnected"));
    disposeSocket();
    Cubit::close();
}

void EditorAssistantCubit::markAssistantTabViewed()
{
    m_assistantTabVisible = true;
    // Skips the change when the count is already zero, to avoid a needless state update.
    if (state().unreadAgentResponseCount != 0)
        emitChanges({.unreadAgentResponseCount = 0});
}

void EditorAssistantCubit::markAssistantTabHidden() { m_assistantTabVisible = false; }

void EditorAssistantCubit::setSpeakerDependencies(ContactCubit *contacts, SyncSessionHolder *syncSession)
{
    m_speakers->setDependencies(contacts, syncSession);
}

// Returns the speakers object's own task without waiting on it, so no closed check of this holder
// applies. The speaker functions below work the same way.
QCoro::Task<SpeakerResolution> EditorAssistantCubit::resolveSpeakerByName(QString name)
{
    return m_speakers->resolveSpeakerByName(std::move(name));
}

QCoro::Task<SpeakerRelink> EditorAssistantCubit::relinkSpeakers(QStringList embeddingIds, QString targetName)
{
    return m_speakers->relinkSpeakers(std::move(embeddingIds), std::move(targetName));
}

QCoro::Task<int> EditorAssistantCubit::unlinkSpeakers(QStringList embeddingIds)
{
    return m_speakers->unlinkSpeakers(std::move(embeddingIds));
}

QCoro::Task<QMap<QString, QString>> EditorAssistantCubit::speakerDisplayNames(QStringList speakerIds)
{
    return m_speakers->speakerDisplayNames(std::move(speakerIds));
}

QCoro::Task<QMap<QString, QString>> EditorAssistantCubit::linkedSpeakerDisplayNames(QStringList speakerIds)
{
    return m_speakers->linkedSpeakerDisplayNames(std::move(speakerIds));
}

QCoro::Task<std::optional<QString>> EditorAssistantCubit::currentUserId() { return m_speakers->currentUserId(); }

} // namespace corvane
