#pragma once

// The assistant double: the editor's WebSocket (`/ws/editor` on the
// assistant port) and the conversation-clearing DELETE routes beside it.
// See docs/assistant-service.md.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace corvane::cloud {

class HttpService;

class AssistantService : public QObject {
    Q_OBJECT
public:
    // The claims of a valid access token, none otherwise.
    using Authenticate = std::function<std::optional<QJsonObject>(const QByteArray &token)>;

    explicit AssistantService(Authenticate authenticate, QObject *parent = nullptr);
    ~AssistantService() override;

    // Serves the WebSocket and the DELETE routes on `http`.
    void install(HttpService &http);

    // Scripted mode: every connection plays the steps from where the last
    // one stopped (docs/assistant-service.md). An empty list: the rule-based mode.
    void setScript(QJsonArray steps);
    bool loadScript(const QString &path, QString *error = nullptr);
    int scriptPosition() const { return int(m_cursor); }
    bool scriptFinished() const { return m_script.isEmpty() || m_cursor >= size_t(m_script.size()); }

    // Test switches: answer pings or stay silent (a half-open connection).
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    // Drops every open connection without a closing handshake.
    void dropConnections();
    // Sends one message to every open connection.
    void broadcast(const QJsonObject &message);

    // What the clients sent, in arrival order, over every connection.
    const QList<QJsonObject> &received() const { return m_received; }
    // The same messages as the text frames that carried them.
    const QStringList &receivedText() const { return m_receivedText; }
    int connectionCount() const { return m_connectionCount; }
    int openConnections() const { return int(m_connections.size()); }
    // The query and headers of the latest accepted connection.
    QUrl lastConnectionUrl() const { return m_lastUrl; }
    // Recording ids whose conversations were cleared ("<id>"), and threads
    // cleared one at a time ("<id>/<thread key>").
    const QStringList &clearedSessions() const { return m_clearedSessions; }
    const QStringList &clearedThreads() const { return m_clearedThreads; }
    // The stored conversation of (user, recording, thread key).
    QJsonArray thread(const QString &user, const QString &recordingId, const QString &threadKey) const;

signals:
    void messageReceived(const QJsonObject &message);
    void clientConnected();

private:
    struct Connection;
    void accept(std::unique_ptr<QWebSocket> socket);
    void onText(Connection &c, const QString &text);
    void onClosed(Connection *c);
    void send(Connection &c, const QJsonObject &message);
    void greet(Connection &c);
    void handleRuleBased(Connection &c, const QJsonObject &message);
    void runRequest(Connection &c, const QString &text);
    void callTool(Connection &c, const QString &name, const QString &label, const QJsonObject &args,
                  const QString &request);
    void streamReply(Connection &c, const QString &text, const QString &id);
    void playScript();
    QString threadId(const Connection &c) const;

    Authenticate m_authenticate;
    std::unique_ptr<QWebSocketServer> m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<QJsonObject> m_received;
    QStringList m_receivedText;
    int m_connectionCount = 0;
    QUrl m_lastUrl;
    QStringList m_clearedSessions;
    QStringList m_clearedThreads;
    bool m_answerPings = true;
    int m_nextId = 1;

    // Threads: "<user>\n<recording>\n<key>" -> stored entries; votes likewise.
    std::map<QString, QJsonArray> m_threads;
    std::map<QString, QJsonObject> m_chatVotes;
    std::map<QString, QJsonObject> m_panelVotes;

    QJsonArray m_script;
    size_t m_cursor = 0;
    bool m_playing = false;
    QList<QJsonObject> m_unconsumed; // client messages an "expect" step has not taken yet
};

} // namespace corvane::cloud
