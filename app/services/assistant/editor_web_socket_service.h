#pragma once

// The client end of the assistant conversation of one open recording: an
// authenticated WebSocket that decodes inbound frames, runs the server's tool
// calls one at a time under their time limits, holds tool results made while
// offline, keeps the connection alive and reconnects with back-off.

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace corvane {

struct EditorWebSocketConfig {
    QString baseUrl; // "ws(s)://host[:port]/ws/editor"
    QString recordingId;
    bool hasTranscript = true;
    std::optional<qint64> commitId;

    std::function<QCoro::Task<QString>()> tokenProvider;
    // The application version; AppVersion::tryGet when unset.
    std::function<QCoro::Task<std::optional<QString>>()> appVersion;

    std::function<QCoro::Task<ToolResult>(ClientToolCall)> onToolCall;
    std::function<void(const AgentMessage &)> onStreamChunk;
    std::function<void(const ToolCallNotification &)> onToolNotification;
    std::function<void(bool connected)> onConnectionStateChanged;
    std::function<void(const SessionInfoMessage &)> onSessionInfo;
    std::function<void(const SessionHistoryMessage &)> onSessionHistory;
    std::function<void(const SuggestionsMessage &)> onSuggestions;
    std::function<void(const ActionCatalogMessage &)> onActionCatalog;
    std::function<void(const CancelAckMessage &)> onCancelAck;
    std::function<void(const AssistantSignalAckMessage &)> onSignalAck;
    std::function<void(const FeedbackStateMessage &)> onFeedbackState;
    std::function<ToolStatusResponse(const ToolStatusQuery &)> onToolStatusQuery;
    std::function<void(const QString &failure)> onAuthFailure;
    std::function<void(const ClientToolCall &)> onToolTimeout;
};

// Why an address may not carry the access token: a plain ws:// or http://
// address of a host other than this machine. None when it may.
CORVANE_APP_EXPORT std::optional<QString> insecureAssistantAddress(const QUrl &url);

class CORVANE_APP_EXPORT EditorWebSocketService final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pingInterval{30000};
    static constexpr std::chrono::milliseconds pongDeadline{15000};
    static constexpr std::chrono::milliseconds minIdleBeforePing{10000};
    static constexpr std::chrono::milliseconds queueIdleDelay{5000};
    static constexpr int maxReconnectAttempts = 10;
    static constexpr int maxPendingResults = 32;
    static constexpr int clientProtocolVersion = 3;
    static constexpr const char *clientCapabilities = "grounded_ledger,tool_status_query,late_result_reconciliation";
    static constexpr const char *overflowError = "Tool result dropped client-side: offline queue overflow";
    static constexpr const char *cancelledError = "Cancelled by user";
    static constexpr const char *notConnectedError = "Not connected to WebSocket";

    EditorWebSocketService(EditorWebSocketConfig config, const Clock &clock, TimerFactory &timers,
                           QObject *parent = nullptr);
    ~EditorWebSocketService() override;

    // Opens the socket; never fails to the caller.
    QCoro::Task<void> connect();
    // Closes and forgets everything queued.
    QCoro::Task<void> disconnect();
    // Final shut-down: starts disconnect and ignores every later frame.
    void dispose();

    // Raise std::runtime_error("Not connected to WebSocket") when not connected.
    void sendMessage(const QString &text);
    void sendUserSignal(const UserSignalMessage &signal);
    // Sends now, or holds while offline (32 at most).
    void sendToolResult(const ToolResult &result);
    void cancelProcessing();
    void sendSetCommit(qint64 commitId, std::optional<qint64> inheritMarkerFrom, bool keepSourceMarker);
    void sendPing();

    bool isConnected() const { return m_isConnected; }
    bool isConnecting() const { return m_isConnecting; }
    bool isDisposed() const { return m_isDisposed; }

    // The address of the next connection, with `appVersion` when given.
    QUrl connectionUrl(const std::optional<QString> &appVersion) const;
    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool reconnectScheduled() const;
    bool stopRequested() const { return m_stopRequested; }
    int pendingResultCount() const { return int(m_pendingToolResults.size()); }

private:
    class TokenUnavailable;
    void handleFrame(quint64 generation, const QJsonValue &frame, const QString &text);
    void route(const std::shared_ptr<const EditorMessage> &message);
    void enqueueToolCall(const ClientToolCall &call);
    QCoro::Task<void> runQueue();
    QCoro::Task<void> executeToolCall(ClientToolCall call);
    void scheduleQueueIdle();
    void flushPendingResults();
    void teardownAndReconnect(quint64 generation);
    void scheduleReconnect();
    void startPingTimer();
    void stopPingTimer();
    void onPingTick();
    void armPongDeadline();
    void cancelPongDeadline();
    void send(const QJsonObject &message);
    void reportConnected(bool connected);
    void closeChannel();

    EditorWebSocketConfig m_config;
    const Clock &m_clock;
    TimerFactory &m_timers;

    QWebSocket *m_channel = nullptr;
    bool m_isConnected = false;
    bool m_isConnecting = false;
    bool m_isDisposed = false;
    quint64 m_connectionGeneration = 0;
    int m_reconnectAttempts = 0;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::unique_ptr<Timer> m_pingTimer;
    std::unique_ptr<Timer> m_pongDeadline;
    std::unique_ptr<Timer> m_queueIdleTimer;
    std::optional<qint64> m_lastActivity; // steady ms
    bool m_pingsPaused = false;
    bool m_stopRequested = false;
    QQueue<ClientToolCall> m_toolCallQueue;
    bool m_isProcessingQueue = false;
    quint64 m_queueEpoch = 0; // raised by disconnect, which frees the worker
    QList<ToolResult> m_pendingToolResults;
    QStringList m_droppedToolResultIds;
};

} // namespace corvane
