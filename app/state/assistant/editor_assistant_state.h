#pragma once

// The snapshot the assistant's state holder emits, and the value records in it.

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"
#include "app/state/assistant/ask_user.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

enum class AssistantConnectionStatus { initial, connecting, connected, disconnected, error };
enum class ThinkingStep { idle, thinking, executing, actions, error };

struct CORVANE_APP_EXPORT ToolExecution {
    QString callId;
    QString toolName;
    std::optional<QString> toolLabel;
    QJsonObject arguments;
    std::optional<QJsonObject> result;
    std::optional<QString> error;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt;

    bool isRunning() const { return !completedAt.has_value(); }
    // Absent error or result keep their values.
    ToolExecution completed(QDateTime at, std::optional<QString> newError,
                            std::optional<QJsonObject> newResult) const;
    bool operator==(const ToolExecution &) const = default;
};

struct CORVANE_APP_EXPORT EditorChatMessage {
    QString role;
    QString content;
    QDateTime timestamp;
    QList<ToolExecution> toolExecutions;
    QString id;
    std::optional<QString> serverId;
    bool isComplete = true;
    std::optional<SupportArticle> supportArticle;

    EditorChatMessage() = default;
    // Without an id: the microseconds since the epoch of `timestamp`, '-', the role.
    EditorChatMessage(QString content, QString role, QDateTime timestamp, std::optional<QString> id = std::nullopt,
                      bool isComplete = true, std::optional<QString> serverId = std::nullopt,
                      std::optional<SupportArticle> supportArticle = std::nullopt,
                      QList<ToolExecution> toolExecutions = {});

    struct Changes {
        std::optional<QString> content = std::nullopt;
        std::optional<bool> isComplete = std::nullopt;
        std::optional<QString> serverId = std::nullopt;
        std::optional<SupportArticle> supportArticle = std::nullopt;
        std::optional<QList<ToolExecution>> toolExecutions = std::nullopt;
    };
    EditorChatMessage copyWith(const Changes &changes) const;
    bool operator==(const EditorChatMessage &) const = default;
};

struct CORVANE_APP_EXPORT CompletedEdit {
    QString category;
    QString description;
    bool operator==(const CompletedEdit &) const = default;
};

struct CORVANE_APP_EXPORT MusicBlockedRange {
    qint64 unit_id = 0;
    double start_time = 0;
    double end_time = 0;
    std::optional<QString> audio_file_id;

    // Raises MessageDecodeError on a value of the wrong type.
    static MusicBlockedRange fromJson(const QJsonObject &json);
    bool operator==(const MusicBlockedRange &) const = default;
};

struct CORVANE_APP_EXPORT MusicBlockedNotice {
    QString tool_call_id;
    QString tool_name;
    QJsonObject args;
    QList<qint64> affected_unit_ids;
    QList<qint64> affected_state_indices;
    QList<MusicBlockedRange> affected_time_ranges;

    static MusicBlockedNotice fromToolResult(const QJsonObject &args, const QJsonObject &result,
                                             const QString &toolCallId, const QString &toolName);
    bool operator==(const MusicBlockedNotice &) const = default;
};

struct EditorAssistantState;

// The arguments of EditorAssistantState::copyWith: an absent one keeps the value.
struct EditorAssistantChanges {
    std::optional<AssistantConnectionStatus> status = std::nullopt;
    std::optional<bool> isConnected = std::nullopt;
    std::optional<bool> isProcessing = std::nullopt;
    std::optional<QList<EditorChatMessage>> messages = std::nullopt;
    std::optional<QStringList> toolNotifications = std::nullopt;
    std::optional<QString> lastToolName = std::nullopt;
    std::optional<QString> lastToolStatus = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    std::optional<ThinkingStep> thinkingStep = std::nullopt;
    std::optional<QList<ToolExecution>> toolExecutions = std::nullopt;
    std::optional<QString> currentToolName = std::nullopt;
    std::optional<QString> sessionId = std::nullopt;
    std::optional<AskUserRequest> inlineAsk = std::nullopt;
    std::optional<AskUserRequest> catalogAsk = std::nullopt;
    std::optional<QMap<QString, QSet<QString>>> pendingSelections = std::nullopt;
    std::optional<QSet<QString>> sentSignalIds = std::nullopt;
    std::optional<QMap<QString, QString>> chatThumbsByMessageId = std::nullopt;
    std::optional<QSet<QString>> submittedPanelFeedbackKeys = std::nullopt;
    std::optional<int> unreadAgentResponseCount = std::nullopt;
    std::optional<QSet<QString>> completedSuggestionLabels = std::nullopt;
    std::optional<QMap<QString, int>> editsSinceSuggestionCompletion = std::nullopt;
    std::optional<QString> pendingReplayConfirmLabel = std::nullopt;
    std::optional<MusicBlockedNotice> musicBlocked = std::nullopt;
    std::optional<bool> sessionHydrated = std::nullopt;
    bool clearCurrentToolName = false;
    bool clearInlineAsk = false;
    bool clearPendingReplayConfirm = false;
};

struct CORVANE_APP_EXPORT EditorAssistantState {
    AssistantConnectionStatus status = AssistantConnectionStatus::initial;
    bool isConnected = false;
    bool isProcessing = false;
    QList<EditorChatMessage> messages;
    QStringList toolNotifications;
    std::optional<QString> lastToolName;
    std::optional<QString> lastToolStatus;
    std::optional<QString> errorMessage;
    ThinkingStep thinkingStep = ThinkingStep::idle;
    QList<ToolExecution> toolExecutions;
    std::optional<QString> currentToolName;
    std::optional<QString> sessionId;
    std::optional<AskUserRequest> inlineAsk;
    std::optional<AskUserRequest> catalogAsk;
    QMap<QString, QSet<QString>> pendingSelections;
    QSet<QString> sentSignalIds;
    QMap<QString, QString> chatThumbsByMessageId;
    QSet<QString> submittedPanelFeedbackKeys;
    int unreadAgentResponseCount = 0;
    QSet<QString> completedSuggestionLabels;
    QMap<QString, int> editsSinceSuggestionCompletion;
    std::optional<QString> pendingReplayConfirmLabel;
    std::optional<MusicBlockedNotice> musicBlocked;
    bool sessionHydrated = false;

    EditorAssistantState copyWith(const EditorAssistantChanges &changes) const;
    bool operator==(const EditorAssistantState &) const = default;
};

} // namespace corvane
