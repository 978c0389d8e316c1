#pragma once

// The messages of the assistant socket: one record per "type", each decoded
// from and encoded to one JSON object. Decoding applies each key's rule; a key
// that breaks its rule raises MessageDecodeError and no record is made.

#include "app/app_export.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

// A message whose keys break their rules.
class MessageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A message as one compact text frame: "type" first, then the keys in the
// order of the message's fields (a QJsonObject would sort them), with
// "timeout" always written as a real ("5.0", not "5"). The nested history
// entries and support articles keep their field order too; keys the
// message does not know follow in sorted order.
CORVANE_APP_EXPORT QByteArray encodeEditorMessage(const QJsonObject &message);

class CORVANE_APP_EXPORT EditorMessage {
public:
    virtual ~EditorMessage() = default;
    virtual QString type() const = 0;
    virtual QJsonObject toJson() const = 0;
    // The frame the socket sends: encodeEditorMessage(toJson()).
    QByteArray toWire() const { return encodeEditorMessage(toJson()); }
};

struct CORVANE_APP_EXPORT SupportArticle {
    QString title;
    QString summary;
    QString url;

    // None unless title and url are both non-empty strings.
    static std::optional<SupportArticle> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const SupportArticle &) const = default;
};

struct ChatMessageData {
    QString role;
    QString content;
    std::optional<QString> name;
    std::optional<QString> displayName;
    std::optional<QString> status;
    std::optional<QList<QJsonObject>> toolCalls;
    std::optional<QString> toolCallId;
    std::optional<QString> toolName;
    std::optional<QString> id;

    static ChatMessageData fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const ChatMessageData &) const = default;
};

struct CORVANE_APP_EXPORT ClientToolCall final : EditorMessage {
    static constexpr const char *kType = "client_tool_call";
    // The longest time limit a call may ask for; a longer one (or one that is
    // not a number) is held at this, a negative one at zero.
    static constexpr double maxTimeoutSeconds = 24 * 60 * 60;
    QString toolCallId;
    QString toolName;
    std::optional<QString> displayName;
    QJsonObject arguments;
    double timeout = 5.0;

    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static ClientToolCall fromJson(const QJsonObject &json);
    ClientToolCall copyWith(const QString &newToolName) const;
};

struct CORVANE_APP_EXPORT ToolResult final : EditorMessage {
    static constexpr const char *kType = "tool_result";
    QString toolCallId;
    QJsonObject result;
    std::optional<QString> error;

    ToolResult() = default;
    ToolResult(QString id, QJsonObject result, std::optional<QString> error = std::nullopt)
        : toolCallId(std::move(id)), result(std::move(result)), error(std::move(error))
    {
    }
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static ToolResult fromJson(const QJsonObject &json);
};

struct ToolStatusQuery final : EditorMessage {
    static constexpr const char *kType = "tool_status_query";
    QString toolCallId;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static ToolStatusQuery fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT ToolStatusResponse final : EditorMessage {
    static constexpr const char *kType = "tool_status_response";
    QString toolCallId;
    bool known = false;
    bool completed = false;
    QJsonObject result;
    std::optional<QString> error;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
};

struct CORVANE_APP_EXPORT ToolCallNotification final : EditorMessage {
    static constexpr const char *kType = "tool_call_notification";
    QString toolCallId;
    QString toolName;
    QString status;
    QString message;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static ToolCallNotification fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT AgentMessage final : EditorMessage {
    static constexpr const char *kType = "agent_message";
    QString content;
    bool streaming = false;
    std::optional<QString> id;
    // Filled only when an assistant "message" becomes an AgentMessage.
    std::optional<SupportArticle> supportArticle;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static AgentMessage fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT UserMessage final : EditorMessage {
    static constexpr const char *kType = "user_message";
    QString content;
    std::optional<QJsonObject> signalContext;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static UserMessage fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT UserSignalMessage final : EditorMessage {
    static constexpr const char *kType = "user_signal";
    QString source;
    QString signal;
    QString clientSignalId;
    std::optional<QString> targetMessageId;
    std::optional<QString> comment;
    std::optional<QMap<QString, QString>> panelContext;
    QStringList tags;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static UserSignalMessage fromJson(const QJsonObject &json);
};

struct AssistantSignalAckMessage final : EditorMessage {
    static constexpr const char *kType = "assistant_signal_ack";
    QString clientSignalId;
    bool ok = true;
    std::optional<QString> error;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static AssistantSignalAckMessage fromJson(const QJsonObject &json);
};

// The four records that carry nothing but their type.
template<const char *TypeName>
struct BareMessage final : EditorMessage {
    QString type() const override { return QString::fromLatin1(TypeName); }
    QJsonObject toJson() const override { return QJsonObject{{QStringLiteral("type"), type()}}; }
    static BareMessage fromJson(const QJsonObject &) { return {}; }
};
inline constexpr char kCancelRequestType[] = "cancel_request";
inline constexpr char kCancelAckType[] = "cancel_ack";
inline constexpr char kPingType[] = "ping";
inline constexpr char kPongType[] = "pong";
using CancelRequestMessage = BareMessage<kCancelRequestType>;
using CancelAckMessage = BareMessage<kCancelAckType>;
using PingMessage = BareMessage<kPingType>;
using PongMessage = BareMessage<kPongType>;

struct CORVANE_APP_EXPORT SessionInfoMessage final : EditorMessage {
    static constexpr const char *kType = "session_info";
    QString sessionId;
    bool isNewSession = true;
    bool persistenceEnabled = false;
    int protocolVersion = 0;
    QStringList capabilities;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static SessionInfoMessage fromJson(const QJsonObject &json);
};

struct SessionHistoryMessage final : EditorMessage {
    static constexpr const char *kType = "session_history";
    QList<ChatMessageData> messages;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static SessionHistoryMessage fromJson(const QJsonObject &json);
};

// "suggestions" and "action_catalog": a list of texts.
struct CORVANE_APP_EXPORT ItemsMessage : EditorMessage {
    QStringList items;
    QJsonObject toJson() const override;

protected:
    static QStringList readItems(const QJsonObject &json);
};

struct SuggestionsMessage final : ItemsMessage {
    static constexpr const char *kType = "suggestions";
    QString type() const override { return QString::fromLatin1(kType); }
    static SuggestionsMessage fromJson(const QJsonObject &json);
};

struct ActionCatalogMessage final : ItemsMessage {
    static constexpr const char *kType = "action_catalog";
    QString type() const override { return QString::fromLatin1(kType); }
    static ActionCatalogMessage fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT UnifiedChatMessage final : EditorMessage {
    static constexpr const char *kType = "message";
    QString role;
    QString content;
    std::optional<SupportArticle> supportArticle;
    std::optional<bool> streaming;
    std::optional<QString> name;
    std::optional<QString> displayName;
    std::optional<QString> status;
    std::optional<QString> id;
    bool isAssistant() const { return role == QLatin1String("assistant"); }
    bool isTool() const { return role == QLatin1String("tool"); }
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static UnifiedChatMessage fromJson(const QJsonObject &json);
};

struct CORVANE_APP_EXPORT FeedbackStateMessage final : EditorMessage {
    static constexpr const char *kType = "feedback_state";
    QMap<QString, QString> chat;
    QMap<QString, QString> panels;
    QString type() const override { return QString::fromLatin1(kType); }
    QJsonObject toJson() const override;
    static FeedbackStateMessage fromJson(const QJsonObject &json);
};

// The "set_commit" announcement the socket sends.
CORVANE_APP_EXPORT QJsonObject setCommitJson(qint64 commitId, std::optional<qint64> inheritMarkerFrom,
                                             bool keepSourceMarker);

// The record of an inbound object; none for a missing or unknown type.
// Raises MessageDecodeError when the object breaks its record's rules.
CORVANE_APP_EXPORT std::shared_ptr<const EditorMessage> parseEditorMessage(const QJsonObject &json);

} // namespace corvane
