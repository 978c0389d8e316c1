/*
 * Holds the assistant's whole state as one comparable value, with the chat messages, tool runs and
 * notices nested in it. The two field list macros are the single source for a record's members,
 * its change arguments and its copyWith, so these cannot drift apart. A change is made by filling
 * a changes record and passing it to copyWith, which leaves the old snapshot as it was. Equality
 * is memberwise throughout, so a new field's type needs its own operator== or the defaulted
 * comparison is deleted.
 */
#pragma once

// The snapshot the assistant's state holder emits, and the value records in it.

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"
#include "app/state/assistant/ask_user.h"
#include "app/state/state_fields.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

// The state stores this next to a separate isConnected flag. Neither is derived from the other, so
// a change that moves one has to name the other too if they are to agree.
enum class AssistantConnectionStatus { initial, connecting, connected, disconnected, error };
enum class ThinkingStep { idle, thinking, executing, actions, error };

// One run of a tool. It starts without completedAt, and completed() gives the finished copy with
// the same callId, by which the two can be matched.
struct CORVANE_APP_EXPORT ToolExecution {
    QString callId;
    QString toolName;
    std::optional<QString> toolLabel;
    QJsonObject arguments;
    // result and error are set independently, so a run can hold both, one or neither. Neither
    // tells whether it has ended.
    std::optional<QJsonObject> result;
    std::optional<QString> error;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt;

    // The end is marked by completedAt alone: a run with an error but no completedAt still counts
    // as running.
    bool isRunning() const { return !completedAt.has_value(); }
    // Absent error or result keep their values.
    ToolExecution completed(QDateTime at, std::optional<QString> newError,
                            std::optional<QJsonObject> newResult) const;
    bool operator==(const ToolExecution &) const = default;
};

// A row gives a type and a name, and for some kinds a default or the name of a clear flag. The
// letter in front picks the macro that expands the row, so moving a field to another letter
// changes how its member and its change argument are made.
#define CORVANE_CHAT_MESSAGE_FIELDS(V, N, K, F, X, E)                                                            \
    X(QString, role, {})                                                                                         \
    X(QDateTime, timestamp, {})                                                                                  \
    X(QString, id, {})                                                                                           \
    V(QString, content, {})                                                                                      \
    V(bool, isComplete, true)                                                                                    \
    K(QString, serverId)                                                                                         \
    K(SupportArticle, supportArticle)                                                                            \
    V(QList<ToolExecution>, toolExecutions, {})

// A default-built message has an empty id, as the rule that derives one runs just in the longer
// constructor. Pass an id there to keep one that is already known; even an empty text given as id
// is taken as it is.
struct CORVANE_APP_EXPORT EditorChatMessage {
    CORVANE_STATE_MEMBERS(CORVANE_CHAT_MESSAGE_FIELDS)

    EditorChatMessage() = default;
    // Without an id: the microseconds since the epoch of `timestamp`, '-', the role.
    EditorChatMessage(QString content, QString role, QDateTime timestamp, std::optional<QString> id = std::nullopt,
                      bool isComplete = true, std::optional<QString> serverId = std::nullopt,
                      std::optional<SupportArticle> supportArticle = std::nullopt,
                      QList<ToolExecution> toolExecutions = {});

    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_CHAT_MESSAGE_FIELDS)
    };
    // Starts from a full copy, so the id stays the same while content grows or isComplete flips.
    // It is not derived again from timestamp and role.
    EditorChatMessage copyWith(const Changes &changes) const;
    bool operator==(const EditorChatMessage &) const = default;
};

struct CORVANE_APP_EXPORT CompletedEdit {
    QString category;
    QString description;
    bool operator==(const CompletedEdit &) const = default;
};

// The member names match the JSON keys. A number missing from the JSON reads as 0 and cannot be
// told from a 0 that was sent, while audio_file_id keeps the difference by staying empty.
// start_time and end_time are taken as given, without a check of their order.
struct CORVANE_APP_EXPORT MusicBlockedRange {
    qint64 unit_id = 0;
    double start_time = 0;
    double end_time = 0;
    std::optional<QString> audio_file_id;

    // Raises MessageDecodeError on a value of the wrong type.
    static MusicBlockedRange fromJson(const QJsonObject &json);
    bool operator==(const MusicBlockedRange &) const = default;
};

// The three affected lists are filled and filtered separately. They are not parallel, so the same
// position in two of them need not speak of the same unit, and any of them may be empty.
struct CORVANE_APP_EXPORT MusicBlockedNotice {
    QString tool_call_id;
    QString tool_name;
    QJsonObject args;
    QList<qint64> affected_unit_ids;
    QList<qint64> affected_state_indices;
    QList<MusicBlockedRange> affected_time_ranges;

    // Keeps the call's id, name and full arguments beside the parsed result, so the notice can be
    // traced to the call that was blocked. Raises whatever MusicBlockedRange::fromJson raises.
    static MusicBlockedNotice fromToolResult(const QJsonObject &args, const QJsonObject &result,
                                             const QString &toolCallId, const QString &toolName);
    bool operator==(const MusicBlockedNotice &) const = default;
};

struct EditorAssistantState;

using SelectionsByQuestion = QMap<QString, QSet<QString>>;
using ThumbsByMessageId = QMap<QString, QString>;
using EditsByLabel = QMap<QString, int>;

// The map types go by the aliases above because the preprocessor splits macro arguments at commas
// outside parentheses: QMap<QString, int> written in a row would count as two arguments. Rows with
// a clear name as third argument state the flag that empties that field. The defaults here are
// those of a fresh state, such as initial and idle.
#define CORVANE_ASSISTANT_STATE_FIELDS(V, N, K, F, X, E)                                                         \
    V(AssistantConnectionStatus, status, AssistantConnectionStatus::initial)                                     \
    V(bool, isConnected, false)                                                                                  \
    V(bool, isProcessing, false)                                                                                 \
    V(QList<EditorChatMessage>, messages, {})                                                                    \
    V(QStringList, toolNotifications, {})                                                                        \
    K(QString, lastToolName)                                                                                     \
    K(QString, lastToolStatus)                                                                                   \
    K(QString, errorMessage)                                                                                     \
    V(ThinkingStep, thinkingStep, ThinkingStep::idle)                                                            \
    V(QList<ToolExecution>, toolExecutions, {})                                                                  \
    N(QString, currentToolName, clearCurrentToolName)                                                            \
    K(QString, sessionId)                                                                                        \
    N(AskUserRequest, inlineAsk, clearInlineAsk)                                                                 \
    K(AskUserRequest, catalogAsk)                                                                                \
    V(SelectionsByQuestion, pendingSelections, {})                                                               \
    V(QSet<QString>, sentSignalIds, {})                                                                          \
    V(ThumbsByMessageId, chatThumbsByMessageId, {})                                                              \
    V(QSet<QString>, submittedPanelFeedbackKeys, {})                                                             \
    V(int, unreadAgentResponseCount, 0)                                                                          \
    V(QSet<QString>, completedSuggestionLabels, {})                                                              \
    V(EditsByLabel, editsSinceSuggestionCompletion, {})                                                          \
    N(QString, pendingReplayConfirmLabel, clearPendingReplayConfirm)                                             \
    K(MusicBlockedNotice, musicBlocked)                                                                          \
    V(bool, sessionHydrated, false)

// The arguments of EditorAssistantState::copyWith: an absent one keeps the
// value; a clear flag empties its field and wins over a given value.
struct EditorAssistantChanges {
    // A list, set or map given here is the whole new value, not an addition. To add a message,
    // copy the current list, append to it and pass the result.
    CORVANE_STATE_CHANGES(CORVANE_ASSISTANT_STATE_FIELDS)
};

struct CORVANE_APP_EXPORT EditorAssistantState {
    CORVANE_STATE_MEMBERS(CORVANE_ASSISTANT_STATE_FIELDS)

    EditorAssistantState copyWith(const EditorAssistantChanges &changes) const;
    // Takes in the whole message history and each tool run, so a change in one message's text
    // makes two snapshots unequal.
    bool operator==(const EditorAssistantState &) const = default;
};

} // namespace corvane
