/*
 * Keeps one web socket to the assistant open and moves messages both ways. Each accepted text
 * frame is checked, decoded and routed, either to a callback in the config or, for tool calls, to
 * a one-at-a-time queue whose results go back over the socket. A connection generation number ties
 * sockets, signals and deadlines to the attempt that made them, so late events from an older one
 * are ignored. Lost connections are retried with a growing delay, and results finished meanwhile
 * are held for the next connection. Callbacks and awaits may outlive the service, hence the
 * LiveGuard checks after them.
 */
#include "app/services/assistant/editor_web_socket_service.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "app/services/assistant/time_limit.h"
#include "corvane/live_guard.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace corvane {

// Wraps whatever the token provider raised, so that connect() can tell a token failure, which is
// not retried, from a network failure, which is. Both derive from std::runtime_error, so its catch
// clause has to stand before the one for std::exception.
class EditorWebSocketService::TokenUnavailable : public std::runtime_error {
public:
    explicit TokenUnavailable(const QString &cause)
        : std::runtime_error(("Could not obtain an assistant access token: " + cause).toStdString())
        , cause(cause)
    {
    }
    // The provider's own text without the prefix that what() carries; this is what the log and
    // onAuthFailure receive.
    QString cause;
};

namespace {

// An address that must not be used at all: it is refused, not retried.
class RefusedAddress : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const QString kWarn = QString::fromUtf8("\u26A0\uFE0F ");
// Limits how much of an undecodable frame reaches the log.
constexpr int kLoggedFrameChars = 200;

} // namespace

// Returns the reason for refusing an address, or none when it may be used. Only ws and http are
// examined, and they pass only for localhost or a loopback IP. connect() calls this before the
// socket is opened, because the token travels in a request header.
std::optional<QString> insecureAssistantAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("http"))
        return std::nullopt;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // Only a literal IP parses here. A host name gives a null address and is refused without a
    // lookup, even if it would resolve to this machine.
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return std::nullopt;
    return QStringLiteral("Refusing to send the access token unencrypted to ") + host;
}

EditorWebSocketService::EditorWebSocketService(EditorWebSocketConfig config, const Clock &clock, TimerFactory &timers,
                                               QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock), m_timers(timers)
{
    // Filled in once here so that connect() can call appVersion without testing it.
    if (!m_config.appVersion)
        m_config.appVersion = [] { return AppVersion::tryGet(); };
}

// The channel is a child: it goes after every QPointer to this one is cleared.
EditorWebSocketService::~EditorWebSocketService() { m_isDisposed = true; }

// Builds the address by adding query parts to the base URL. The helper picks the separator from
// the text so far: a base without a query gives "?recording_id=7&commit_id=3", while a base that
// already has one continues it with '&'.
QUrl EditorWebSocketService::connectionUrl(const std::optional<QString> &appVersion) const
{
    QString url = m_config.baseUrl;
    auto append = [&url](const QString &part) {
        url += (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + part;
    };
    // Encoded, unlike the bare id the service was first written for: an id
    // with '&' or '#' would otherwise change the query.
    append(QStringLiteral("recording_id=") + QString::fromLatin1(QUrl::toPercentEncoding(m_config.recordingId)));
    // Read at each connect, so a commit set through sendSetCommit() is part of the next
    // connection's address.
    if (m_config.commitId)
        append(QStringLiteral("commit_id=") + QString::number(*m_config.commitId));
    if (!m_config.hasTranscript)
        append(QStringLiteral("has_transcript=false"));
    append(QStringLiteral("client_protocol=%1&client_caps=%2")
               .arg(clientProtocolVersion)
               .arg(QString::fromLatin1(clientCapabilities)));
    if (appVersion && !appVersion->isEmpty())
        append(QStringLiteral("app_version=") + QString::fromLatin1(QUrl::toPercentEncoding(*appVersion)));
    // Strict parsing makes a malformed base URL come out invalid instead of being quietly
    // repaired; connect() tests for that and refuses it.
    return QUrl(url, QUrl::StrictMode);
}

// Gets the token and version, opens a socket, waits for its outcome and then either adopts it as
// m_channel or sorts the failure into one of three kinds. Calling it while connected or connecting
// does nothing. Failures are reported through the log and callbacks, not thrown to the caller.
QCoro::Task<void> EditorWebSocketService::connect()
{
    if (m_isDisposed) {
        AppLogger::warning(QStringLiteral("Cannot connect - service disposed"));
        co_return;
    }
    if (m_isConnected || m_isConnecting)
        co_return;
    m_isConnecting = true;
    // Any later connect, teardown or disconnect changes the member, so comparing it with this copy
    // after an await shows whether this attempt is still the current one.
    const quint64 generation = ++m_connectionGeneration;
    const LiveGuard guard(this);

    std::unique_ptr<QWebSocket> socket;
    enum class Failure { none, token, refused, other } failure = Failure::none;
    QString failureText;
    try {
        QString token;
        try {
            auto provide = m_config.tokenProvider();
            token = co_await std::move(provide);
        } catch (const std::exception &e) {
            throw TokenUnavailable(QString::fromUtf8(e.what()));
        }
        // The service may have been deleted during the await; from here on no member can be
        // touched without this test.
        if (!guard)
            co_return;
        auto readVersion = m_config.appVersion();
        const std::optional<QString> version = co_await std::move(readVersion);
        if (!guard)
            co_return;
        const QUrl url = connectionUrl(version);
        // Throwing RefusedAddress rather than a plain runtime_error keeps a bad address out of the
        // reconnect loop, where it would fail the same way each time.
        if (!url.isValid())
            throw RefusedAddress("Invalid assistant address " + m_config.baseUrl.toStdString());
        if (const auto why = insecureAssistantAddress(url))
            throw RefusedAddress(why->toStdString());

        socket = std::make_unique<QWebSocket>();
        QWebSocket *raw = socket.get();
        // Success, closure and error all end the same wait. Which of them happened is not recorded
        // here; it is read from the socket's state afterwards.
        auto ready = Completion::create();
        QObject::connect(raw, &QWebSocket::connected, raw, [ready] { ready->complete(); });
        QObject::connect(raw, &QWebSocket::disconnected, raw, [ready] { ready->complete(); });
        QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw, [ready](QAbstractSocket::SocketError) {
            ready->complete();
        });
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        raw->open(request);
        co_await ready->wait();
        // Removes the temporary handlers before the lasting ones are attached below.
        QObject::disconnect(raw, nullptr, raw, nullptr);
        // The attempt was overtaken while the socket was opening. m_isConnecting is left alone,
        // since disconnect() has already reset it or a newer attempt now owns it.
        if (!guard || generation != m_connectionGeneration || m_isDisposed) {
            raw->close();
            socket.release()->deleteLater(); // we may be inside one of its signals
            co_return;
        }
        // Lands in the general catch below, which ends in a scheduled reconnect.
        if (raw->state() != QAbstractSocket::ConnectedState)
            throw std::runtime_error(raw->errorString().toStdString());

        // Ownership passes from the unique_ptr to the QObject parent, so the cleanup after the
        // catch clauses finds nothing to delete once this has run.
        m_channel = socket.release();
        m_channel->setParent(this);
        QObject::connect(m_channel, &QWebSocket::textMessageReceived, this,
                         [this, generation](const QString &text) {
                             QJsonParseError error{};
                             const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
                             // Broken JSON and JSON that is not an object both become a null
                             // value, which handleFrame() logs and drops.
                             const QJsonValue value = error.error == QJsonParseError::NoError && doc.isObject()
                                                          ? QJsonValue(doc.object())
                                                          : QJsonValue();
                             handleFrame(generation, value, text);
                         });
        // Binary frames are passed on as a null value, so their content is not decoded even if it
        // is JSON. They still count as traffic.
        QObject::connect(m_channel, &QWebSocket::binaryMessageReceived, this,
                         [this, generation](const QByteArray &bytes) {
                             handleFrame(generation, QJsonValue(), QString::fromUtf8(bytes));
                         });
        // A failing socket can emit both this and disconnected. Whichever comes first advances the
        // generation in teardownAndReconnect(), so the other one has no effect.
        QObject::connect(m_channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this, generation](QAbstractSocket::SocketError) {
                             if (generation != m_connectionGeneration)
                                 return;
                             const QString why = m_channel ? m_channel->errorString() : QString();
                             AppLogger::error(QString::fromUtf8("\U0001F50C Stream error"), why);
                             AppLogger::error(QStringLiteral("WebSocket error"), why);
                             teardownAndReconnect(generation);
                         });
        QObject::connect(m_channel, &QWebSocket::disconnected, this,
                         [this, generation] { teardownAndReconnect(generation); });
        m_isConnected = true;
        m_isConnecting = false;
        reportConnected(true);
        // The callback just run may have deleted the service or disconnected it, in which case no
        // results may be flushed and no ping timer started.
        if (!guard || generation != m_connectionGeneration)
            co_return;
        flushPendingResults();
        startPingTimer();
        co_return;
    } catch (const TokenUnavailable &e) {
        failure = Failure::token;
        failureText = e.cause;
    } catch (const RefusedAddress &e) {
        failure = Failure::refused;
        failureText = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        failure = Failure::other;
        failureText = QString::fromUtf8(e.what());
    }
    if (socket)
        socket.release()->deleteLater();
    // A stale attempt must stay silent: reporting "not connected" or scheduling a retry here would
    // disturb whatever replaced it.
    if (!guard || generation != m_connectionGeneration || m_isDisposed)
        co_return;
    m_isConnecting = false;
    // Only the default case retries. A token failure is handed to onAuthFailure and a refused
    // address is just logged, since neither would be cured by waiting.
    switch (failure) {
    case Failure::token:
        AppLogger::error(QStringLiteral("WebSocket authentication failed"), failureText);
        reportConnected(false);
        if (guard && m_config.onAuthFailure)
            m_config.onAuthFailure(failureText);
        break;
    case Failure::refused:
        AppLogger::error(QStringLiteral("WebSocket connection refused"), failureText);
        reportConnected(false);
        break;
    default:
        AppLogger::error(QStringLiteral("WebSocket connection failed"), failureText);
        reportConnected(false);
        if (guard)
            scheduleReconnect();
        break;
    }
}

void EditorWebSocketService::reportConnected(bool connected)
{
    if (m_config.onConnectionStateChanged)
        m_config.onConnectionStateChanged(connected);
}

// Entry point for both kinds of frame. It notes the traffic first and only then looks at the
// content, so even an unreadable frame proves that the connection is alive.
void EditorWebSocketService::handleFrame(quint64 generation, const QJsonValue &frame, const QString &text)
{
    if (m_isDisposed || generation != m_connectionGeneration)
        return;
    m_lastActivity = m_clock.steadyMs();
    // Any frame satisfies the deadline set by a ping, not just a pong.
    cancelPongDeadline();
    // The retry count goes back to zero here and not when the socket opens. A server that accepts
    // and then drops connections without sending anything therefore still meets growing delays.
    m_reconnectAttempts = 0;
    if (!frame.isObject()) {
        AppLogger::warning(QStringLiteral("Received non-JSON message: ") + text.left(kLoggedFrameChars));
        return;
    }
    try {
        const QJsonObject object = frame.toObject();
        const auto message = parseEditorMessage(object);
        if (!message) {
            const QJsonValue type = object.value(QLatin1String("type"));
            AppLogger::warning(QStringLiteral("Unknown message type: ") +
                               (type.isString() ? type.toString() : QStringLiteral("null")));
            return;
        }
        // Exceptions from decoding, from the callbacks and from send() all end in the catch below,
        // so one bad message costs only itself and not the connection.
        route(message);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Error handling message"), e);
    }
}

// Dispatches on the record's dynamic type. The types tested are final, so an object matches at
// most one branch. A pong has no branch because handleFrame() has already done its work, and a
// "message" that is neither from the assistant nor a named tool is ignored.
void EditorWebSocketService::route(const std::shared_ptr<const EditorMessage> &message)
{
    const EditorMessage *m = message.get();
    if (auto *call = dynamic_cast<const ClientToolCall *>(m)) {
        enqueueToolCall(*call);
    } else if (auto *query = dynamic_cast<const ToolStatusQuery *>(m)) {
        ToolStatusResponse response;
        try {
            response = m_config.onToolStatusQuery(*query);
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Failed to answer tool_status_query"), e);
            // The query is answered even when the callback fails: the defaults known=false and
            // completed=false go out under the id that was asked about.
            response = ToolStatusResponse{};
            response.toolCallId = query->toolCallId;
        }
        send(response.toJson());
    } else if (auto *agent = dynamic_cast<const AgentMessage *>(m)) {
        // A reply that ends the turn lets the keep-alive look at idle time again.
        if (!agent->streaming && !m_isProcessingQueue && m_toolCallQueue.isEmpty()) {
            m_pingsPaused = false;
            startPingTimer();
        }
        m_config.onStreamChunk(*agent);
    } else if (auto *chat = dynamic_cast<const UnifiedChatMessage *>(m)) {
        if (chat->isAssistant()) {
            // An assistant "message" is turned into an AgentMessage so that onStreamChunk sees one
            // shape for both wire types. A missing streaming flag counts as a finished reply.
            AgentMessage converted;
            converted.content = chat->content;
            converted.streaming = chat->streaming.value_or(false);
            converted.id = chat->id;
            converted.supportArticle = chat->supportArticle;
            if (!converted.streaming && !m_isProcessingQueue && m_toolCallQueue.isEmpty()) {
                m_pingsPaused = false;
                startPingTimer();
            }
            m_config.onStreamChunk(converted);
        } else if (chat->isTool() && chat->name) {
            // toolCallId stays empty, as this message type carries none. The display name wins
            // over the plain name, and a missing status reads as "started".
            ToolCallNotification n;
            n.toolName = chat->displayName.value_or(*chat->name);
            n.status = chat->status.value_or(QStringLiteral("started"));
            n.message = chat->content;
            m_config.onToolNotification(n);
        }
    } else if (auto *n = dynamic_cast<const ToolCallNotification *>(m)) {
        m_config.onToolNotification(*n);
    } else if (auto *info = dynamic_cast<const SessionInfoMessage *>(m)) {
        m_config.onSessionInfo(*info);
    } else if (auto *history = dynamic_cast<const SessionHistoryMessage *>(m)) {
        m_config.onSessionHistory(*history);
    } else if (auto *suggestions = dynamic_cast<const SuggestionsMessage *>(m)) {
        m_config.onSuggestions(*suggestions);
    } else if (auto *catalog = dynamic_cast<const ActionCatalogMessage *>(m)) {
        m_config.onActionCatalog(*catalog);
    } else if (auto *ack = dynamic_cast<const AssistantSignalAckMessage *>(m)) {
        m_config.onSignalAck(*ack);
    } else if (auto *feedback = dynamic_cast<const FeedbackStateMessage *>(m)) {
        m_config.onFeedbackState(*feedback);
    } else if (auto *cancelAck = dynamic_cast<const CancelAckMessage *>(m)) {
        // The server has confirmed the stop, so tool calls that arrive from now on belong to new
        // work and are run again.
        m_stopRequested = false;
        m_pingsPaused = false;
        startPingTimer();
        m_config.onCancelAck(*cancelAck);
    }
}

// Takes one of three paths: refuse the call while a stop is pending, run it at once beside the
// queue, or queue it with pings paused.
void EditorWebSocketService::enqueueToolCall(const ClientToolCall &call)
{
    if (m_stopRequested) {
        // A refused call still gets an answer, an error under its own id, so that the server is
        // not left waiting for it.
        sendToolResult(ToolResult(call.toolCallId, {}, QString::fromLatin1(cancelledError)));
        return;
    }
    if (call.toolName == QLatin1String("ask_user")) {
        // Running ask_user outside the queue lets queued calls go on while the user is thinking.
        executeToolCall(call); // beside the queue; not awaited
        return;
    }
    m_pingsPaused = true;
    stopPingTimer();
    m_toolCallQueue.enqueue(call);
    runQueue(); // not awaited
}

// The single worker that runs queued calls strictly one after another. When a worker is already
// active, a second call returns at once and the active loop picks up the new entry.
QCoro::Task<void> EditorWebSocketService::runQueue()
{
    if (m_isProcessingQueue)
        co_return;
    m_isProcessingQueue = true;
    if (m_queueIdleTimer)
        dropTimer(m_queueIdleTimer);
    const LiveGuard guard(this);
    const quint64 epoch = m_queueEpoch;
    while (!m_toolCallQueue.isEmpty()) {
        const ClientToolCall call = m_toolCallQueue.dequeue();
        co_await executeToolCall(call);
        // After disconnect() a new worker may already own m_isProcessingQueue, so an outdated one
        // leaves without clearing the flag or starting the idle timer.
        if (!guard || epoch != m_queueEpoch)
            co_return; // disconnect emptied the queue and freed the worker
    }
    m_isProcessingQueue = false;
    scheduleQueueIdle();
}

// Decides when pings resume after the queue has drained. It waits queueIdleDelay, then measures
// the time since the last traffic and, if that is too short, waits only for the rest. With a
// minimum of 20 s and 5 s already idle, the second timer would run 15 s. New work in between
// cancels the effect, as both callbacks test the queue again.
void EditorWebSocketService::scheduleQueueIdle()
{
    auto resumePings = [this] {
        if (m_isProcessingQueue || !m_toolCallQueue.isEmpty())
            return;
        m_pingsPaused = false;
        startPingTimer();
    };
    if (m_queueIdleTimer)
        dropTimer(m_queueIdleTimer);
    m_queueIdleTimer = m_timers.singleShot(queueIdleDelay, [this, resumePings] {
        if (m_isProcessingQueue || !m_toolCallQueue.isEmpty())
            return;
        // With no traffic recorded yet, the connection counts as idle for long enough.
        const qint64 idle = m_lastActivity ? m_clock.steadyMs() - *m_lastActivity : minIdleBeforePing.count();
        if (idle >= minIdleBeforePing.count()) {
            resumePings();
            return;
        }
        dropTimer(m_queueIdleTimer); // the timer running this
        m_queueIdleTimer =
            m_timers.singleShot(std::chrono::milliseconds(minIdleBeforePing.count() - idle), resumePings);
    });
}

// Runs one call and answers it with a result or an error. The call is taken by value because the
// coroutine outlives the caller's reference when it is not awaited.
QCoro::Task<void> EditorWebSocketService::executeToolCall(ClientToolCall call)
{
    const LiveGuard guard(this);
    // The copy keeps the callable, and anything it captured, alive while its coroutine is
    // suspended, even if the service and its config are gone by then.
    auto onToolCall = m_config.onToolCall;
    TimerFactory &timers = m_timers;
    std::optional<ToolResult> result;
    QString failure;
    bool timedOut = false;
    // Questions to the user wait for the user, however long they take.
    const bool unlimited =
        call.toolName == QLatin1String("ask_user") || call.toolName == QLatin1String("ask_for_feedback");
    try {
        auto running = onToolCall(call);
        if (unlimited) {
            result = co_await std::move(running);
        } else {
            // The decoded timeout is held within 0 .. ClientToolCall::maxTimeoutSeconds.
            const double seconds = std::clamp(call.timeout, 0.0, ClientToolCall::maxTimeoutSeconds);
            // Fractions of a millisecond are cut off: 5.0 gives 5000 ms and 0.0015 gives 1 ms. The
            // clamp above keeps the product small enough for the cast.
            const auto limit = std::chrono::milliseconds(static_cast<qint64>(std::trunc(seconds * 1000.0)));
            auto limited = withTimeLimit<ToolResult>(
                timers, std::move(running), std::max(limit, std::chrono::milliseconds(0)),
                QStringLiteral("Tool call timed out after %1 ms").arg(std::max<qint64>(limit.count(), 0)));
            result = co_await std::move(limited);
        }
    } catch (const TimeLimitExceeded &e) {
        timedOut = true;
        failure = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!guard)
        co_return;
    if (result) {
        if (result->toolCallId != call.toolCallId) {
            AppLogger::error(kWarn + QStringLiteral("TOOL_CALL_ID MISMATCH DETECTED!"));
            AppLogger::error(kWarn + QStringLiteral("   Expected: ") + call.toolCallId);
            AppLogger::error(kWarn + QStringLiteral("   Got: ") + result->toolCallId);
            AppLogger::error(kWarn + QStringLiteral("   Tool: ") + call.toolName);
            AppLogger::error(kWarn + QStringLiteral("   Result keys: ") + result->result.keys().join(QStringLiteral(", ")));
            // The server matches answers by id, so the result goes out under the id of the call
            // and not the one the callback filled in.
            result->toolCallId = call.toolCallId;
        }
        try {
            sendToolResult(*result);
            co_return;
        } catch (const std::exception &e) {
            // A result that could not be sent falls through to the error path below, which tries
            // once more with the failure text.
            failure = QString::fromUtf8(e.what());
        }
    }
    AppLogger::error(QStringLiteral("Tool execution failed for ") + call.toolCallId, failure);
    if (timedOut && m_config.onToolTimeout) {
        m_config.onToolTimeout(call);
        if (!guard)
            co_return;
    }
    try {
        sendToolResult(ToolResult(call.toolCallId, {}, failure));
    } catch (const std::exception &) {
        // already logged by send()
    }
}

// Sends at once when connected, otherwise holds the result for flushPendingResults(). The holding
// list is bounded: one entry beyond maxPendingResults pushes out the oldest, of which only the id
// is kept. The list of ids has the same bound.
void EditorWebSocketService::sendToolResult(const ToolResult &result)
{
    if (m_isConnected) {
        send(result.toJson());
        return;
    }
    AppLogger::warning(QString::fromUtf8("\U0001F4E6 Queueing tool result while disconnected: id=") + result.toolCallId);
    m_pendingToolResults.append(result);
    if (m_pendingToolResults.size() > maxPendingResults) {
        const QString dropped = m_pendingToolResults.takeFirst().toolCallId;
        m_droppedToolResultIds.append(dropped);
        if (m_droppedToolResultIds.size() > maxPendingResults)
            m_droppedToolResultIds.removeFirst();
        AppLogger::warning(QString::fromUtf8("\U0001F4E6 Pending tool-result overflow, dropped id=") + dropped +
                           QStringLiteral(" (error stub will be sent on reconnect)"));
    }
}

// Called after a connection is made, before the ping timer starts. The ids of dropped results go
// first, as overflow errors, because they are older than anything still held.
void EditorWebSocketService::flushPendingResults()
{
    if (m_pendingToolResults.isEmpty() && m_droppedToolResultIds.isEmpty())
        return;
    // Moving the lists out leaves the members empty, so the loops below work on copies that
    // nothing else can change.
    const QList<ToolResult> held = std::exchange(m_pendingToolResults, {});
    const QStringList dropped = std::exchange(m_droppedToolResultIds, {});
    if (!dropped.isEmpty())
        AppLogger::warning(QString::fromUtf8("\U0001F4E6 Reporting %1 overflow-dropped tool result(s) as errors")
                               .arg(dropped.size()));
    try {
        for (const QString &id : dropped)
            send(ToolResult(id, {}, QString::fromLatin1(overflowError)).toJson());
        for (const ToolResult &r : held)
            send(r.toJson());
    } catch (const std::exception &) {
        // logged by send(); the connection's own error path follows
    }
}

// Detaches before aborting, so that the disconnected signal caused by abort() does not lead back
// into teardownAndReconnect(). Deletion is deferred because this can run inside one of the
// channel's own signals.
void EditorWebSocketService::closeChannel()
{
    if (!m_channel)
        return;
    QWebSocket *channel = std::exchange(m_channel, nullptr);
    QObject::disconnect(channel, nullptr, this, nullptr);
    channel->abort();
    channel->deleteLater();
}

// Common end of a lost connection, reached from socket errors, closure and a missed ping deadline.
// The tool queue is deliberately not cleared here: running calls go on and their results are held
// until the next connection.
void EditorWebSocketService::teardownAndReconnect(quint64 generation)
{
    if (generation != m_connectionGeneration)
        return;
    // Must come first: it turns all other signals and deadlines of this connection stale before
    // any cleanup can trigger them.
    ++m_connectionGeneration;
    m_isConnected = false;
    m_isConnecting = false;
    stopPingTimer();
    cancelPongDeadline();
    closeChannel();
    const LiveGuard guard(this);
    reportConnected(false);
    if (guard && !m_isDisposed)
        scheduleReconnect();
}

bool EditorWebSocketService::reconnectScheduled() const { return m_reconnectTimer && m_reconnectTimer->isActive(); }

void EditorWebSocketService::scheduleReconnect()
{
    if (reconnectScheduled())
        return;
    if (m_reconnectAttempts >= maxReconnectAttempts) {
        AppLogger::error(QStringLiteral("Max reconnection attempts reached"));
        return;
    }
    // The delay doubles with each attempt and is held within 1 to 30 seconds: 0 attempts give 1 s,
    // 3 give 8 s, and 5 give 32 s, cut to 30 s. Counts above 62 skip the shift, which would
    // overflow a signed 64-bit value.
    const qint64 seconds = m_reconnectAttempts > 62 ? 0 : (qint64(1) << m_reconnectAttempts);
    const auto delay = std::chrono::seconds(std::clamp<qint64>(seconds, 1, 30));
    if (m_reconnectTimer)
        dropTimer(m_reconnectTimer);
    m_reconnectTimer = m_timers.singleShot(delay, [this] {
        // Counted when the retry starts, not when it is scheduled, so the first delay is computed
        // from zero.
        ++m_reconnectAttempts;
        connect(); // not awaited
    });
}

// Restarts rather than adds: the old timer is dropped first, so at most one runs and the interval
// begins anew.
void EditorWebSocketService::startPingTimer()
{
    stopPingTimer();
    m_pingTimer = m_timers.periodic(pingInterval, [this] { onPingTick(); });
}

void EditorWebSocketService::stopPingTimer()
{
    if (m_pingTimer)
        dropTimer(m_pingTimer);
}

// Pings only a quiet connection. The tick passes without effect while pings are paused or when
// traffic is more recent than minIdleBeforePing.
void EditorWebSocketService::onPingTick()
{
    if (!m_isConnected || m_pingsPaused)
        return;
    if (m_lastActivity && m_clock.steadyMs() - *m_lastActivity < minIdleBeforePing.count())
        return;
    sendPing();
}

void EditorWebSocketService::sendPing()
{
    if (!m_isConnected)
        return;
    try {
        send(PingMessage().toJson());
        // Armed only after the send succeeded; a ping that never left must not start a wait for
        // its answer.
        armPongDeadline();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to send ping"), e);
    }
}

// Starts the wait for traffic after a ping. handleFrame() cancels it on any frame; if it runs out
// on the same live generation, the connection is treated as lost.
void EditorWebSocketService::armPongDeadline()
{
    cancelPongDeadline();
    const quint64 generation = m_connectionGeneration;
    m_pongDeadline = m_timers.singleShot(pongDeadline, [this, generation] {
        if (m_isDisposed || generation != m_connectionGeneration || !m_isConnected)
            return;
        AppLogger::warning(kWarn + QStringLiteral("No traffic within 15s of ping — connection is dead, forcing reconnect"));
        teardownAndReconnect(generation);
    });
}

void EditorWebSocketService::cancelPongDeadline()
{
    if (m_pongDeadline)
        dropTimer(m_pongDeadline);
}

// Ends the connection on request, with no retry. All state is reset before the first await, and
// the two counters make running handshakes and queue workers recognise themselves as outdated.
// Unlike a lost connection, this also discards queued calls and held results.
QCoro::Task<void> EditorWebSocketService::disconnect()
{
    ++m_connectionGeneration;
    ++m_queueEpoch;
    if (m_reconnectTimer)
        dropTimer(m_reconnectTimer);
    stopPingTimer();
    cancelPongDeadline();
    if (m_queueIdleTimer)
        dropTimer(m_queueIdleTimer);
    m_isConnected = false;
    m_isConnecting = false;
    m_toolCallQueue.clear();
    m_pendingToolResults.clear();
    m_droppedToolResultIds.clear();
    m_isProcessingQueue = false;
    m_pingsPaused = false;
    const LiveGuard guard(this);
    if (QWebSocket *channel = std::exchange(m_channel, nullptr)) {
        QObject::disconnect(channel, nullptr, this, nullptr);
        // A socket that is already unconnected would not emit disconnected again, so waiting for
        // it would never end.
        if (channel->state() != QAbstractSocket::UnconnectedState) {
            auto closed = Completion::create();
            QObject::connect(channel, &QWebSocket::disconnected, channel, [closed] { closed->complete(); });
            QObject::connect(channel, &QObject::destroyed, [closed] { closed->complete(); });
            channel->close();
            co_await closed->wait();
        }
        channel->deleteLater();
        if (!guard)
            co_return;
    }
    reportConnected(false);
}

void EditorWebSocketService::dispose()
{
    if (m_isDisposed)
        return;
    // Set before disconnect() so that from here on connect() refuses to start and a lost
    // connection is not retried. Later calls to dispose() return early.
    m_isDisposed = true;
    disconnect(); // not awaited
}

// Writes one message to the channel. Without a channel it returns silently; a socket that rejects
// the text makes it log and throw, which is why callers that must not fail wrap it in a try block.
void EditorWebSocketService::send(const QJsonObject &message)
{
    if (!m_channel)
        return;
    // Keys in the message's field order, timeout as a real (encodeEditorMessage).
    const QString text = QString::fromUtf8(encodeEditorMessage(message));
    const qint64 sent = m_channel->sendTextMessage(text);
    // Zero bytes written is a failure only when there was text to send and the socket is no longer
    // connected.
    if (sent < 0 || (sent == 0 && !text.isEmpty() && m_channel->state() != QAbstractSocket::ConnectedState)) {
        const std::runtime_error failure("The socket did not take the message");
        AppLogger::error(QStringLiteral("Failed to send message"), failure);
        throw failure;
    }
}

void EditorWebSocketService::sendMessage(const QString &text)
{
    if (!m_isConnected) {
        AppLogger::error(QString::fromUtf8("\u274C Cannot send message: WebSocket not connected (isConnected=%1, "
                                           "isConnecting=%2)")
                             .arg(m_isConnected ? QStringLiteral("true") : QStringLiteral("false"),
                                  m_isConnecting ? QStringLiteral("true") : QStringLiteral("false")));
        throw std::runtime_error(notConnectedError);
    }
    // A new message from the user opens a new turn, which lifts a pending stop even if its
    // cancel_ack has not arrived.
    m_stopRequested = false;
    // Pings stay paused while the server works; a final reply, an emptied tool queue or a
    // cancel_ack turns them on again.
    m_pingsPaused = true;
    stopPingTimer();
    m_lastActivity = m_clock.steadyMs();
    UserMessage message;
    message.content = text;
    send(message.toJson());
}

// Throws when not connected instead of holding the signal, so the caller has to deal with the
// loss. Unlike sendMessage(), it leaves the stop state and the pause of pings as they are.
void EditorWebSocketService::sendUserSignal(const UserSignalMessage &signal)
{
    if (!m_isConnected) {
        AppLogger::warning(QStringLiteral("Cannot send user_signal: not connected"));
        throw std::runtime_error(notConnectedError);
    }
    m_lastActivity = m_clock.steadyMs();
    send(signal.toJson());
}

// Asks the server to stop the current turn. A call that is already running is not interrupted and
// still sends its result; those waiting are dropped, and new ones are refused until a cancel_ack
// or the next sendMessage(). Repeated calls while a stop is pending do nothing.
void EditorWebSocketService::cancelProcessing()
{
    if (m_stopRequested)
        return;
    // Calls still waiting are dropped without a result either way.
    m_toolCallQueue.clear();
    stopPingTimer();
    if (!m_isConnected)
        return; // nothing reaches the server, so no stop stays pending
    try {
        send(CancelRequestMessage().toJson());
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to send cancel_request"), e);
    }
    m_stopRequested = true;
}

void EditorWebSocketService::sendSetCommit(qint64 commitId, std::optional<qint64> inheritMarkerFrom,
                                           bool keepSourceMarker)
{
    // Stored before the connection test, so that a change made while offline still reaches the
    // server through the next connection's address. The two marker arguments are not kept in that
    // case.
    m_config.commitId = commitId;
    if (!m_isConnected) {
        AppLogger::warning(QStringLiteral("Cannot send set_commit: not connected"));
        return;
    }
    send(setCommitJson(commitId, inheritMarkerFrom, keepSourceMarker));
}

} // namespace corvane
