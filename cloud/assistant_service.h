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

    // Limits that keep the double's memory bounded whatever clients do.
    // A larger message closes its connection with 1009 (too big).
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    // Each thread keeps its newest entries within these; all threads
    // together keep at most kMaxKeptBytes (the least recently used go).
    static constexpr int kMaxThreadEntries = 200;
    static constexpr qint64 kMaxThreadBytes = 2 * 1024 * 1024;
    static constexpr qint64 kMaxKeptBytes = 64 * 1024 * 1024;
    // What waits for a client that does not read; past it the connection is dropped.
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
    // The newest client messages kept for received().
    static constexpr int kMaxReceived = 1000;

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

    // What the clients sent, in arrival order, over every connection (the
    // newest kMaxReceived).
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
    // Appends an entry to a thread, dropping its oldest ones (and the least
    // recently used threads) past the limits above.
    void keep(const QString &threadId, const QJsonObject &entry);
    void forgetThread(std::map<QString, QJsonArray>::iterator it);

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
    struct ThreadUse {
        qint64 bytes = 0;
        quint64 touched = 0;
    };
    std::map<QString, ThreadUse> m_threadUse;
    qint64 m_keptBytes = 0;
    quint64 m_touch = 0;
    std::map<QString, QJsonObject> m_chatVotes;
    std::map<QString, QJsonObject> m_panelVotes;

    QJsonArray m_script;
    size_t m_cursor = 0;
    bool m_playing = false;
    QList<QJsonObject> m_unconsumed; // client messages an "expect" step has not taken yet
};

} // namespace corvane::cloud
