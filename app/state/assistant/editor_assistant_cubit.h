#pragma once

// The state holder of the assistant for one open recording. It owns the
// socket client of the current conversation, carries the chat, runs the
// assistant's tool calls on the editing session, and asks the user the
// assistant's questions.
//
// Its members are defined in four files: editor_assistant_cubit.cpp (the
// session lifecycle), assistant_chat.cpp (chat and streaming),
// assistant_tool_dispatch.cpp (tool calls and stopping) and
// assistant_questions.cpp (questions and feedback signals).

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "app/state/cubit.h"
#include "app/state/recording/actions/assistant_speakers.h"
#include "app/state/recording/actions/editor_action.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QPointer>
#include <QRandomGenerator>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvane {

class Completion;
class EditorWebSocketService;
class TranscriptEditCubit;
class ContactCubit;
class SyncSessionHolder;

// What the state holder runs on; unset members take the process-wide ones.
struct EditorAssistantEnvironment {
    const Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
    // The signed-in user's access token; fails when there is none.
    std::function<QCoro::Task<QString>()> accessToken;
    // The assistant's address ("http(s)://host[:port]"); AppConfig's when empty.
    QString assistantUrl;
    // The application version; AppVersion::tryGet when unset.
    std::function<QCoro::Task<std::optional<QString>>()> appVersion;
    // For the conversation-clearing request; one of its own when unset.
    QNetworkAccessManager *network = nullptr;
};

struct AskForFeedbackResult {
    std::optional<QString> signal;
    std::optional<QString> comment;
    QStringList tags;
};

class CORVANE_APP_EXPORT EditorAssistantCubit final : public Cubit<EditorAssistantState>, public AssistantToolDeps {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds connectTimeLimit{10000};
    static constexpr std::chrono::milliseconds cancelAckFallback{5000};
    static constexpr std::chrono::milliseconds panelVoteWindow{5000};
    static constexpr const char *sessionExpiredText = "Your session has expired. Sign in again to use the assistant.";
    static constexpr const char *analysisRefusal =
        "audio_analysis_running: the editor is analysing audio, so this action was not applied. Tell the user to "
        "try again once analysis finishes.";

    EditorAssistantCubit(bool hasTranscript, std::optional<qint64> currentCommitId, QString recordingId,
                         EditorAssistantEnvironment environment = {}, QObject *parent = nullptr);
    ~EditorAssistantCubit() override;

    void setTranscriptEditCubit(TranscriptEditCubit *session);
    // Whether the recording had a transcript when the holder was made.
    bool hasTranscript() const { return m_hasTranscript; }

    // ---- session lifecycle ----
    QCoro::Task<void> connect();
    void switchToCommit(std::optional<qint64> commitId, std::optional<qint64> inheritMarkerFrom = std::nullopt,
                        bool keepSourceMarker = false);
    QCoro::Task<void> startNewConversation();
    bool hasLiveTurn() const;
    QCoro::Task<void> disconnectIfIdle();
    QCoro::Task<void> disconnect();
    void close() override;
    void markAssistantTabViewed();
    void markAssistantTabHidden();

    // ---- chat ----
    // Whether the message went out: false (and nothing changes) while the
    // socket is not connected, the analysis gate is active or the holder is
    // closed; false too when the socket fails to send it (the state then
    // shows the error).
    bool sendMessage(QString text, std::optional<QString> suggestionLabel = std::nullopt);

    // ---- tool calls ----
    bool isAnalysisGateActive() const;
    void cancelProcessing();

    // ---- questions and feedback ----
    void toggleAskUserSelection(const QString &optionId, const QString &questionId);
    void submitAskUserAnswer(const QString &questionId, const QStringList &selectedOptionIds,
                             const QList<QJsonObject> &values, const QString &requestId,
                             std::optional<QString> freeText = std::nullopt);
    QCoro::Task<bool> submitUserSignal(QString comment, QString signal, QString source,
                                       std::optional<QString> feedbackKey = std::nullopt,
                                       std::optional<QMap<QString, QString>> panelContext = std::nullopt,
                                       QStringList tags = {}, std::optional<QString> targetMessageId = std::nullopt);
    // Shows the feedback dialog; set by the sidebar while it exists. None: dismissed.
    std::function<QCoro::Task<std::optional<AskForFeedbackResult>>(QString question, std::optional<QString> placeholder)>
        onAskForFeedback;

    // ---- AssistantToolDeps ----
    QString recordingId() const override { return m_recordingId; }
    bool hasSpeakerDependencies() const override { return m_speakers->hasDependencies(); }
    // The contacts and the sync session the speaker members read; absent until set.
    void setSpeakerDependencies(ContactCubit *contacts, SyncSessionHolder *syncSession);
    AssistantSpeakers &speakers() { return *m_speakers; }
    QCoro::Task<SpeakerResolution> resolveSpeakerByName(QString name) override;
    QCoro::Task<SpeakerRelink> relinkSpeakers(QStringList embeddingIds, QString targetName) override;
    QCoro::Task<int> unlinkSpeakers(QStringList embeddingIds) override;
    QCoro::Task<QMap<QString, QString>> speakerDisplayNames(QStringList speakerIds) override;
    QCoro::Task<QMap<QString, QString>> linkedSpeakerDisplayNames(QStringList speakerIds) override;
    QCoro::Task<std::optional<QString>> currentUserId() override;

    // The socket of the current conversation, if any.
    EditorWebSocketService *socket() const { return m_socket.get(); }
    std::optional<qint64> currentCommitId() const { return m_currentCommitId; }

private:
    struct AskCompleter {
        std::shared_ptr<corvane::Completion> done;
        std::optional<ToolResult> result;
    };

    void emitChanges(const EditorAssistantChanges &changes);
    QString assistantBaseUrl() const;
    std::unique_ptr<EditorWebSocketService> createSocket(const QString &address);
    void disposeSocket();

    // Socket handlers (lifecycle).
    void handleConnectionState(bool connected);
    void handleAuthFailure(const QString &error);
    void handleSessionInfo(const SessionInfoMessage &message);
    void handleSessionHistory(const SessionHistoryMessage &message);
    QCoro::Task<bool> deleteThread(QString threadKey);

    // Chat.
    void handleStreamChunk(const AgentMessage &message);
    void handleFinalMessage(const AgentMessage &message);
    static QList<EditorChatMessage> sealStreamingBubbles(QList<EditorChatMessage> messages);
    void handleSuggestions(const SuggestionsMessage &message);
    void handleActionCatalog(const ActionCatalogMessage &message);
    static AskUserRequest legacyAskFromStrings(const QStringList &items, AskUserSurface surface, const QString &id);
    bool shouldDebounceSuggestion(const QString &label) const;

    // Tool calls.
    QCoro::Task<ToolResult> handleToolCall(ClientToolCall call);
    QCoro::Task<ToolResult> dispatchToolCall(ClientToolCall call);
    ToolStatusResponse handleToolStatusQuery(const ToolStatusQuery &query) const;
    void handleToolNotification(const ToolCallNotification &notification);
    void handleCancelAck();
    void handleToolTimeout(const ClientToolCall &call);
    void drainAskCompleters(const QString &reason);
    ToolResult errorEnvelope(const ClientToolCall &call, const QString &kind, const QString &message,
                             std::optional<QString> retryHint = std::nullopt,
                             std::optional<QJsonObject> details = std::nullopt);
    static std::optional<QString> envelopeErrorMessage(const QJsonObject &result);
    void updateToolExecution(const QString &callId, std::optional<QString> error, std::optional<QJsonObject> result);
    void bumpEditsForCompletedLabels();
    void captureMusicBlocked(const ClientToolCall &call, const QJsonObject &wire);
    void endTurnLocally(const QString &askReason, bool clearQuestion);

    // Questions and feedback.
    QCoro::Task<ToolResult> handleAskUserToolCall(ClientToolCall call);
    QCoro::Task<ToolResult> handleAskForFeedbackToolCall(ClientToolCall call);
    void handleSignalAck(const AssistantSignalAckMessage &message);
    void handleFeedbackState(const FeedbackStateMessage &message);
    QString makeClientSignalId();

    const QString m_recordingId;
    const bool m_hasTranscript;
    std::optional<qint64> m_currentCommitId;
    EditorAssistantEnvironment m_env;
    const Clock &m_clock;
    TimerFactory &m_timers;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;

    QPointer<TranscriptEditCubit> m_session;
    std::unique_ptr<AssistantSpeakers> m_speakers;
    std::unique_ptr<EditorWebSocketService> m_socket;
    quint64 m_socketSerial = 0; // handlers of an older socket compare it and do nothing
    bool m_cancelInFlight = false;
    std::unique_ptr<Timer> m_cancelAckTimer;
    bool m_toolActivitySinceText = false;
    std::optional<AskUserRequest> m_deferredAsk;
    std::optional<QString> m_pendingSuggestionLabel;
    QMap<QString, std::shared_ptr<AskCompleter>> m_askCompleters;
    std::map<QString, std::unique_ptr<Timer>> m_panelFeedbackTimers;
    QRandomGenerator m_random;
    bool m_assistantTabVisible = true;
};

} // namespace corvane
