/*
 * Plays the assistant's side of a WebSocket conversation without a model, either by matching a few
 * plain requests with regular expressions or by replaying a scripted list of steps. HttpService
 * hands over upgraded sockets, accept() checks them and registers a Connection, and onText()
 * passes messages to the script if one is set, else to the rules. A rule asks the client to run a
 * tool, and the matching tool_result resumes the work through a callback held in the Connection.
 * Conversations and votes outlive the connections, kept in memory by user and recording, and
 * history is trimmed to fixed limits.
 */
#include "cloud/assistant_service.h"

#include "cloud/http_service.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace corvane::cloud {

namespace {

// A missing key or a value that is not a string gives an empty string, so callers test isEmpty()
// and need no separate check for absence. A number is not converted: {"id": 5} reads as empty.
QString str(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); }

QString compact(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// The plain requests this double understands: the catalogue, and what it
// offers when a conversation starts.
const QStringList kCatalog = {QStringLiteral("Remove filler words"), QStringLiteral("Delete the word um"),
                              QStringLiteral("Rename Speaker 1 to Alice")};

// Ends the text with a full stop unless it already ends in '.', '!' or '?', so " no match "
// becomes "no match.". Empty text stays empty and does not become a lone stop.
QString sentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

// What the reply says about a tool's result, in plain words, and whether
// the call changed anything (only then is undoing it offered).
struct ToolReply {
    QString text;
    // Both flags default to false, so the early returns in replyFor(), which give only a text,
    // report that nothing changed. `staged` is set only together with `changed`.
    bool changed = false;
    bool staged = false;
};

// The checks run from most to least specific. A non-blank error string wins over whatever the
// result holds, then come the statuses that mean no change. Any other status, a missing one
// included, is worded as done, but only "applied" sets `changed`. For example
// {"status":"applied","staged":true,"description":"Removed 3 words"} gives "Removed 3 words." with
// both flags set.
ToolReply replyFor(const QJsonObject &message)
{
    const QJsonObject result = message.value(QLatin1String("result")).toObject();
    const QJsonValue error = message.value(QLatin1String("error"));
    if (error.isString() && !error.toString().trimmed().isEmpty())
        return {QStringLiteral("I couldn't do that: ") + sentence(error.toString())};
    const QString status = str(result, "status");
    const QString description = str(result, "description").trimmed();
    const QString reason = str(result, "reason").trimmed();
    // A failure is explained by the result's message, with its reason as the fallback when the
    // message is blank.
    const QString problem = !str(result, "message").trimmed().isEmpty() ? str(result, "message") : reason;
    if (status == QLatin1String("nothing_to_do"))
        return {reason.isEmpty() ? QStringLiteral("There was nothing to change.") : sentence(reason)};
    if (status == QLatin1String("cancelled"))
        return {QStringLiteral("Stopped. Nothing was changed.")};
    if (status == QLatin1String("blocked") || status == QLatin1String("failed"))
        return {problem.trimmed().isEmpty() ? QStringLiteral("I couldn't do that.")
                                            : QStringLiteral("I couldn't do that: ") + sentence(problem)};
    ToolReply reply{description.isEmpty() ? QStringLiteral("Done.") : sentence(description)};
    reply.changed = status == QLatin1String("applied");
    reply.staged = reply.changed && result.value(QLatin1String("staged")).toBool();
    return reply;
}

// Joins the two ids with a newline. Votes are stored under this key as it is, and threads under
// this key plus a newline and the thread key, for example "u1\nr1" and "u1\nr1\nbase". threadId(),
// thread() and the DELETE route must all build the same form, or they miss each other's entries.
QString conversationKey(const QString &user, const QString &recording)
{
    return user + QLatin1Char('\n') + recording;
}

} // namespace

// One client's state. The service owns these through m_connections, and the signal handlers hold a
// raw pointer to them, so a Connection must stay at its address until onClosed() removes it.
struct AssistantService::Connection {
    std::unique_ptr<QWebSocket> ws;
    QString user;
    QString recording;
    // Names the thread within the recording: "base" unless the client asked for a commit, by
    // commit_id in the URL or later by set_commit.
    QString threadKey = QStringLiteral("base");
    // Set as soon as the connection is on its way out, which can be before the socket reports it.
    // From then on send() drops messages and the script passes the connection over.
    bool closing = false;
    // The id of the one tool call waiting for an answer, with `onResult` as what to do then. The
    // two are set and cleared together, and an empty id means that no call is waiting.
    QString pendingCallId;
    std::function<void(const QJsonObject &)> onResult;
};

AssistantService::AssistantService(Authenticate authenticate, QObject *parent)
    : QObject(parent)
    , m_authenticate(std::move(authenticate))
    , m_server(std::make_unique<QWebSocketServer>(QStringLiteral("corvane-assistant"), QWebSocketServer::NonSecureMode))
{
}

// Destroying a socket can close it and report that. The handlers are cut first, so that onClosed()
// does not alter the list of connections while it is being torn down.
AssistantService::~AssistantService()
{
    for (auto &c : m_connections)
        QObject::disconnect(c->ws.get(), nullptr, this, nullptr);
}

void AssistantService::install(HttpService &http)
{
    // The handshake is answered by a WebSocket server of our own, fed the
    // connections that ask to switch protocols.
    QObject::connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
        // Takes whatever is queued, so several handshakes finished by the time the signal is
        // handled are all accepted.
        while (m_server->hasPendingConnections()) {
            std::unique_ptr<QWebSocket> ws(m_server->nextPendingConnection());
            // A larger message closes the connection with 1009.
            ws->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
            ws->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
            accept(std::move(ws));
        }
    });
    http.setUpgradeHandler([this](QTcpSocket *socket) {
        m_server->handleConnection(socket);
        // Bytes that reached the socket before the handover raise no new readyRead for the
        // WebSocket server, which would then wait for a handshake that is already there. The
        // signal is therefore repeated by hand, from the event loop, and with the socket as
        // context it is dropped if the socket is destroyed first.
        QMetaObject::invokeMethod(socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
    });

    // DELETE /sessions/<recording id>: every thread of the recording;
    // DELETE /sessions/<recording id>/thread/<key>: one thread. Ids are
    // percent-encoded path segments.
    const QString prefix = QStringLiteral("/sessions/");
    http.prefixRoute(HttpService::Method::Delete, prefix, [this, prefix](const QHttpServerRequest &r) {
        const auto claims = m_authenticate(bearerToken(r));
        if (!claims)
            return HttpReply::error(401, QStringLiteral("invalid token"));
        // The user comes from the token's claims and not from the path, so a request reaches only
        // the conversations of the user it was authenticated as.
        const QString user = str(*claims, "sub");
        // The path is split while still encoded and each part decoded afterwards, so an encoded
        // slash stays inside its id. "/sessions/a%2Fb/thread/base" gives "a/b", "thread" and
        // "base", where decoding first would give four parts and a 404.
        const QStringList parts = r.url().path(QUrl::FullyEncoded).mid(prefix.size()).split(QLatin1Char('/'));
        QStringList decoded;
        for (const QString &p : parts)
            decoded << QUrl::fromPercentEncoding(p.toUtf8());
        // One part means the whole recording and three with "thread" in the middle mean one
        // thread. Anything else is a 404, as is an empty recording id, which is what "/sessions/"
        // alone yields.
        const bool whole = decoded.size() == 1;
        const bool one = decoded.size() == 3 && decoded[1] == QLatin1String("thread") && !decoded[2].isEmpty();
        if (decoded.value(0).isEmpty() || (!whole && !one))
            return HttpReply::error(404, QStringLiteral("no such session"));
        const QString key = conversationKey(user, decoded[0]);
        if (whole) {
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                // The successor is taken before forgetThread() erases the entry, which would leave
                // `it` unusable.
                auto next = std::next(it);
                // The newline closes the recording id in the comparison: clearing "r1" matches
                // "u1\nr1\nbase" but not "u1\nr10\nbase".
                if (it->first.startsWith(key + QLatin1Char('\n')))
                    forgetThread(it);
                it = next;
            }
            // Recorded whether or not there was a thread to forget, and the reply is 200 either
            // way, so repeating a DELETE gives the same answer.
            m_clearedSessions << decoded[0];
            return HttpReply::json(200, QJsonObject{{QStringLiteral("cleared"), decoded[0]}});
        }
        if (const auto it = m_threads.find(key + QLatin1Char('\n') + decoded[2]); it != m_threads.end())
            forgetThread(it);
        m_clearedThreads << decoded[0] + QLatin1Char('/') + decoded[2];
        return HttpReply::json(200, QJsonObject{{QStringLiteral("cleared"), decoded[0]},
                                                {QStringLiteral("thread"), decoded[2]}});
    });
}

// Starts the script from its first step and forgets messages that arrived before it, so they
// cannot satisfy its "expect" steps. Nothing is played here: playing begins with the next
// connection or the next message. An empty list turns scripting off and brings the rules back.
void AssistantService::setScript(QJsonArray steps)
{
    m_script = std::move(steps);
    m_cursor = 0;
    m_unconsumed.clear();
}

bool AssistantService::loadScript(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    // Text that does not parse gives a document that is not an array, so this one test covers both
    // broken JSON and JSON of another kind. On either failure the script already set stays in
    // place. `error` may be null.
    if (!doc.isArray()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON list of steps").arg(path);
        return false;
    }
    setScript(doc.array());
    return true;
}

QJsonArray AssistantService::thread(const QString &user, const QString &recordingId, const QString &threadKey) const
{
    const auto it = m_threads.find(conversationKey(user, recordingId) + QLatin1Char('\n') + threadKey);
    return it == m_threads.end() ? QJsonArray{} : it->second;
}

QString AssistantService::threadId(const Connection &c) const
{
    return conversationKey(c.user, c.recording) + QLatin1Char('\n') + c.threadKey;
}

// Removes a thread together with its usage record and takes its bytes off the total. Threads have
// to be erased through here, or m_keptBytes would go on counting them and keep() would evict
// others too early.
void AssistantService::forgetThread(std::map<QString, QJsonArray>::iterator it)
{
    if (const auto use = m_threadUse.find(it->first); use != m_threadUse.end()) {
        m_keptBytes -= use->second.bytes;
        m_threadUse.erase(use);
    }
    m_threads.erase(it);
}

// Appends an entry to a thread, then enforces two limits: first the thread's own, by dropping its
// oldest entries, then the total over all threads, by dropping whole threads that were written to
// longest ago.
void AssistantService::keep(const QString &id, const QJsonObject &entry)
{
    QJsonArray &thread = m_threads[id];
    ThreadUse &use = m_threadUse[id];
    // An entry's size is the length of its compact JSON. The same measure is used for adding and
    // for dropping, so the byte counts return to zero when the entries are gone.
    auto size = [](const QJsonValue &v) { return qint64(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).size()); };
    thread.append(entry);
    const qint64 added = size(entry);
    use.bytes += added;
    m_keptBytes += added;
    use.touched = ++m_touch;
    // An entry that alone exceeds kMaxThreadBytes is dropped as well, which leaves the thread
    // empty. The isEmpty() test is what ends the loop then.
    while (!thread.isEmpty() && (thread.size() > kMaxThreadEntries || use.bytes > kMaxThreadBytes)) {
        const qint64 dropped = size(thread.first());
        thread.removeFirst();
        use.bytes -= dropped;
        m_keptBytes -= dropped;
    }
    // The thread just written to is never chosen, hence the need for a second one. With touches 3,
    // 7 and 9, where 9 is the current thread, the thread with 3 goes first and the one with 7 only
    // if the total is still too large.
    while (m_keptBytes > kMaxKeptBytes && m_threads.size() > 1) {
        auto oldest = m_threads.end();
        quint64 at = ~quint64(0);
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            const quint64 t = m_threadUse[it->first].touched;
            if (it->first != id && t < at) {
                at = t;
                oldest = it;
            }
        }
        if (oldest == m_threads.end())
            break;
        forgetThread(oldest);
    }
}

// Checks a finished handshake and either refuses it or registers the connection and starts the
// conversation. The path is tested first, then the token, then the recording id, so the client is
// told the first of these that fails.
void AssistantService::accept(std::unique_ptr<QWebSocket> socket)
{
    QWebSocket *ws = socket.get();
    const QUrl url = ws->requestUrl();
    const auto claims = m_authenticate(bearerToken(ws->request().rawHeader("Authorization")));
    const QString recording = QUrlQuery(url).queryItemValue(QStringLiteral("recording_id"), QUrl::FullyDecoded);
    QString refusal;
    if (url.path() != QLatin1String("/ws/editor"))
        refusal = QStringLiteral("unknown path");
    else if (!claims)
        refusal = QStringLiteral("invalid token");
    else if (recording.isEmpty())
        refusal = QStringLiteral("recording_id is required");
    if (!refusal.isEmpty()) {
        // The handshake is already answered; the refusal is the close code.
        QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
        // The socket now deletes itself once it has disconnected. Ownership is given up here,
        // since otherwise it would be destroyed on return, before the close handshake is over.
        socket.release();
        return;
    }
    auto c = std::make_unique<Connection>();
    c->ws = std::move(socket);
    c->user = str(*claims, "sub");
    c->recording = recording;
    const QString commit = QUrlQuery(url).queryItemValue(QStringLiteral("commit_id"));
    if (!commit.isEmpty())
        c->threadKey = commit;
    Connection *raw = c.get();
    QObject::connect(ws, &QWebSocket::textMessageReceived, this, [this, raw](const QString &t) { onText(*raw, t); });
    QObject::connect(ws, &QWebSocket::disconnected, this, [this, raw] { onClosed(raw); });
    m_connections.push_back(std::move(c));
    // Counts the connections accepted so far. onClosed() does not lower it.
    ++m_connectionCount;
    m_lastUrl = url;
    // What an earlier connection sent must not satisfy an "expect" step on this one. The script's
    // position is kept, so a script can go on across a reconnect.
    m_unconsumed.clear();
    emit clientConnected();
    // Looked at after the signal, so a script set by a handler of clientConnected() already
    // applies to this connection. With a script no greeting is sent, and the script has to send
    // its own session_info if the client needs one.
    if (m_script.isEmpty())
        greet(*raw);
    else
        playScript();
}

// Looks the connection up by address alone and does nothing if it is already gone. Erasing it also
// destroys a waiting `onResult`, so a tool call does not outlive its connection.
void AssistantService::onClosed(Connection *c)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != c)
            continue;
        QObject::disconnect(c->ws.get(), nullptr, this, nullptr);
        c->ws.release()->deleteLater(); // we are inside its signal
        m_connections.erase(it);
        return;
    }
}

// The sockets are copied out first because each abort leads to onClosed(), which erases from
// m_connections and would break a loop over it. The pointers stay usable, as onClosed() defers the
// deletion.
void AssistantService::dropConnections()
{
    // Aborting reports the closing at once, which removes the connection.
    std::vector<QWebSocket *> sockets;
    for (auto &c : m_connections) {
        c->closing = true;
        sockets.push_back(c->ws.get());
    }
    for (QWebSocket *ws : sockets)
        ws->abort();
}

void AssistantService::broadcast(const QJsonObject &message)
{
    for (auto &c : m_connections)
        if (!c->closing)
            send(*c, message);
}

// Messages for a closing connection are dropped silently, so callers can send a series without
// checking between the messages. The abort below is queued because running it here would let
// onClosed() free `c` while such a caller still uses it.
void AssistantService::send(Connection &c, const QJsonObject &message)
{
    if (c.closing)
        return;
    c.ws->sendTextMessage(compact(message));
    // A client that does not read is not waited for without end.
    if (c.ws->bytesToWrite() > kMaxQueuedBytes) {
        c.closing = true; // nothing more is queued; the connection goes once the caller is done with it
        QMetaObject::invokeMethod(c.ws.get(), &QWebSocket::abort, Qt::QueuedConnection);
    }
}

// Text that is not a JSON object is ignored and not recorded. The parsed message and its raw text
// are appended and trimmed together, so the two lists keep matching positions.
void AssistantService::onText(Connection &c, const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject message = doc.object();
    m_received << message;
    m_receivedText << text;
    if (m_received.size() > kMaxReceived) {
        m_received.remove(0, m_received.size() - kMaxReceived);
        m_receivedText.remove(0, m_receivedText.size() - kMaxReceived);
    }
    emit messageReceived(message);
    // Pings are answered here, before the script or the rules see the message, so a script needs
    // no steps for them. With a script the ping is still recorded as unconsumed and can be
    // expected.
    if (str(message, "type") == QLatin1String("ping") && m_answerPings)
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}});
    // The test is whether a script is set, not whether steps remain. Once a script has run to its
    // end, the rules stay off.
    if (!m_script.isEmpty()) {
        m_unconsumed << message;
        if (m_unconsumed.size() > kMaxReceived)
            m_unconsumed.remove(0, m_unconsumed.size() - kMaxReceived);
        playScript();
        return;
    }
    handleRuleBased(c, message);
}

// Sends the opening messages, session_info first. It runs on connecting and again when set_commit
// switches the thread, so the client gets the history of the thread it is now in. Votes belong to
// the recording, so its threads share them.
void AssistantService::greet(Connection &c)
{
    const auto found = m_threads.find(threadId(c));
    const QJsonArray history = found == m_threads.end() ? QJsonArray() : found->second;
    send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("session_info")},
                        {QStringLiteral("session_id"), c.recording + QLatin1Char(':') + c.threadKey},
                        {QStringLiteral("is_new_session"), history.isEmpty()},
                        {QStringLiteral("persistence_enabled"), true},
                        {QStringLiteral("protocol_version"), 3},
                        {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("client_tools")}}});
    if (!history.isEmpty())
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("session_history")},
                            {QStringLiteral("messages"), history}});
    const QString votes = conversationKey(c.user, c.recording);
    send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("feedback_state")},
                        {QStringLiteral("chat"), m_chatVotes[votes]},
                        {QStringLiteral("panels"), m_panelVotes[votes]}});
    send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("action_catalog")},
                        {QStringLiteral("items"), QJsonArray::fromStringList(kCatalog)}});
    // A new conversation opens with the requests this double understands.
    if (history.isEmpty())
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("suggestions")},
                            {QStringLiteral("items"), QJsonArray::fromStringList(kCatalog)}});
}

void AssistantService::handleRuleBased(Connection &c, const QJsonObject &message)
{
    const QString type = str(message, "type");
    if (type == QLatin1String("user_message")) {
        runRequest(c, str(message, "content"));
    } else if (type == QLatin1String("tool_result")) {
        // A result counts only if it carries the id of the waiting call. Late results after a
        // cancel, repeated ones and those for a replaced call are ignored.
        if (!c.pendingCallId.isEmpty() && str(message, "tool_call_id") == c.pendingCallId) {
            c.pendingCallId.clear();
            // The callback is moved out before it runs, so the slot is already empty by then and
            // the callback is not destroyed while it executes.
            const auto next = std::exchange(c.onResult, nullptr);
            if (next)
                next(message);
        }
    } else if (type == QLatin1String("cancel_request")) {
        // After this a result still on its way finds no waiting call. Nothing is added to the
        // thread for the cancelled call, though the user's request stays in it.
        c.pendingCallId.clear();
        c.onResult = nullptr;
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("cancel_ack")}});
    } else if (type == QLatin1String("user_signal")) {
        const QString id = str(message, "client_signal_id");
        const QString signal = str(message, "signal");
        QJsonObject ack{{QStringLiteral("type"), QStringLiteral("assistant_signal_ack")},
                        {QStringLiteral("client_signal_id"), id},
                        {QStringLiteral("ok"), !signal.isEmpty() && !id.isEmpty()}};
        if (signal.isEmpty() || id.isEmpty()) {
            ack.insert(QStringLiteral("error"), QStringLiteral("signal and client_signal_id are required"));
        } else {
            const QString votes = conversationKey(c.user, c.recording);
            const QString source = str(message, "source");
            const QString target = str(message, "target_message_id");
            const QString panel = message.value(QLatin1String("panel_context")).toObject().value(QLatin1String("feedback_key")).toString();
            // A bounded number of votes per conversation: one more goes in place of another.
            auto vote = [](QJsonObject &all, const QString &key, const QString &value) {
                // Changing an existing vote never pushes another out. A QJsonObject is ordered by
                // key, so the vote that makes room is the one with the lowest key, not the oldest.
                if (!all.contains(key) && all.size() >= kMaxReceived)
                    all.erase(all.begin());
                all.insert(key, value);
            };
            if (source == QLatin1String("chat_thumbs") && !target.isEmpty())
                vote(m_chatVotes[votes], target, signal);
            else if (source == QLatin1String("panel_thumbs") && !panel.isEmpty())
                vote(m_panelVotes[votes], panel, signal);
        }
        send(c, ack);
    } else if (type == QLatin1String("set_commit")) {
        const QJsonValue commit = message.value(QLatin1String("commit_id"));
        if (commit.isDouble()) {
            // The number becomes text, so set_commit with 12 selects the same thread as connecting
            // with commit_id=12. A commit_id of another type is ignored.
            c.threadKey = QString::number(commit.toInteger());
            greet(c);
        }
    }
}

// Records the request, then tries the patterns in order and acts on the first that matches. The
// suggestions offered elsewhere in this code are sent back as ordinary requests, so a change to a
// pattern or a suggestion must keep them matching.
void AssistantService::runRequest(Connection &c, const QString &text)
{
    keep(threadId(c), QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}});
    // The word is captured without its quotes and the closing punctuation: 'Please delete the word
    // "um".' gives um. The capture is lazy, which leaves those characters to the optional parts
    // after it.
    static const QRegularExpression deleteWord(
        QStringLiteral(R"(^\s*(?:please\s+)?(?:delete|remove|cut)\s+(?:the\s+)?(?:word|phrase)\s+["'“]?(.+?)["'”]?\s*[.!]?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    // Not tied to the start of the text, so "Could you cut the fillers" matches too. It is tried
    // after deleteWord, so "delete the word filler" deletes that word and does not run the filler
    // tool.
    static const QRegularExpression fillers(QStringLiteral(R"(\bfillers?\b)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rename(QStringLiteral(R"(^\s*(?:please\s+)?rename\s+(.+?)\s+to\s+(.+?)\s*[.!]?\s*$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression undo(QStringLiteral(R"(^\s*undo\b)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression accept(QStringLiteral(R"(^\s*(?:accept|keep)\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (const auto m = deleteWord.match(text); m.hasMatch()) {
        const QString word = m.captured(1);
        callTool(c, QStringLiteral("delete_phrases"), QStringLiteral("Delete “%1”").arg(word),
                 QJsonObject{{QStringLiteral("phrases"), QJsonArray{word}}}, text);
    } else if (fillers.match(text).hasMatch()) {
        callTool(c, QStringLiteral("delete_fillers"), QStringLiteral("Remove filler words"), {}, text);
    } else if (const auto r = rename.match(text); r.hasMatch()) {
        callTool(c, QStringLiteral("rename_speaker"), QStringLiteral("Rename speaker"),
                 QJsonObject{{QStringLiteral("old_speaker_name"), r.captured(1)},
                             {QStringLiteral("new_speaker"), r.captured(2)}},
                 text);
    } else if (undo.match(text).hasMatch()) {
        callTool(c, QStringLiteral("undo"), QStringLiteral("Undo"), {}, text);
    } else if (accept.match(text).hasMatch()) {
        callTool(c, QStringLiteral("accept_pending"), QStringLiteral("Accept edits"), {}, text);
    } else {
        const QString id = QStringLiteral("msg_%1").arg(m_nextId++);
        const QString reply = QStringLiteral(
            "I can delete a word (\"delete the word um\"), remove filler words, rename a speaker "
            "(\"rename Speaker 1 to Alice\"), accept the pending edits or undo the last edit.");
        keep(threadId(c), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                      {QStringLiteral("content"), reply},
                                      {QStringLiteral("id"), id}});
        streamReply(c, reply, id);
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("suggestions")},
                            {QStringLiteral("items"), QJsonArray::fromStringList(kCatalog)}});
    }
}

// Asks the client to run a tool and returns at once; the rest of the turn happens in `onResult`.
// The timeout is only told to the client, and no timer runs here, so the call waits until a
// result, a cancel or another call replaces it.
void AssistantService::callTool(Connection &c, const QString &name, const QString &label, const QJsonObject &args,
                                const QString &)
{
    // Calls and messages draw on one counter, so their numbers never coincide: call_5 may be
    // followed by msg_6.
    const QString callId = QStringLiteral("call_%1").arg(m_nextId++);
    send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("client_tool_call")},
                        {QStringLiteral("tool_call_id"), callId},
                        {QStringLiteral("tool_name"), name},
                        {QStringLiteral("display_name"), label},
                        {QStringLiteral("arguments"), args},
                        {QStringLiteral("timeout"), 30.0}});
    c.pendingCallId = callId;
    // The callback is stored in the Connection it points to and goes with it, so the pointer is
    // valid whenever the callback is run.
    Connection *raw = &c;
    c.onResult = [this, raw, callId, name, label, args](const QJsonObject &message) {
        const QJsonObject result = message.value(QLatin1String("result")).toObject();
        const ToolReply outcome = replyFor(message);
        const QString reply = outcome.text;
        const QString id = QStringLiteral("msg_%1").arg(m_nextId++);
        const QString thread = threadId(*raw);
        // A turn is kept as three entries: the assistant's call with no text, the tool's result,
        // and the spoken reply. The call id links the first two. They are stored before streaming
        // starts, so the history is complete even if the client goes away during the reply.
        keep(thread, QJsonObject{
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("content"), QString()},
            {QStringLiteral("tool_calls"), QJsonArray{QJsonObject{{QStringLiteral("id"), callId},
                                                                  {QStringLiteral("name"), name},
                                                                  {QStringLiteral("display_name"), label},
                                                                  {QStringLiteral("args"), args}}}}});
        keep(thread, QJsonObject{{QStringLiteral("role"), QStringLiteral("tool")},
                                  {QStringLiteral("content"), compact(result)},
                                  {QStringLiteral("tool_call_id"), callId},
                                  {QStringLiteral("tool_name"), name}});
        keep(thread, QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("content"), reply},
                                  {QStringLiteral("id"), id}});
        streamReply(*raw, reply, id);
        // Undoing is offered only for a change that was made (and not for an
        // undo, which a second undo would not take back).
        QStringList next;
        if (outcome.staged)
            next << QStringLiteral("Accept the edits");
        if (outcome.changed && name != QLatin1String("undo"))
            next << QStringLiteral("Undo that");
        if (next.isEmpty())
            next = kCatalog;
        send(*raw, QJsonObject{{QStringLiteral("type"), QStringLiteral("suggestions")},
                               {QStringLiteral("items"), QJsonArray::fromStringList(next)}});
    };
}

// Every chunk but the last keeps the space that split() removed, so joining them gives the text
// exactly. Nine words go out as 4, 4 and 1, and an empty message with streaming false then ends
// the reply. All carry the id under which the reply is kept in the thread.
void AssistantService::streamReply(Connection &c, const QString &text, const QString &id)
{
    // Chunks of a few words, as a model streams them.
    const QStringList words = text.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); i += 4) {
        QString chunk = words.mid(i, 4).join(QLatin1Char(' '));
        if (i + 4 < words.size())
            chunk += QLatin1Char(' ');
        send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_message")},
                            {QStringLiteral("content"), chunk},
                            {QStringLiteral("streaming"), true},
                            {QStringLiteral("id"), id}});
    }
    send(c, QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_message")},
                        {QStringLiteral("content"), QString()},
                        {QStringLiteral("streaming"), false},
                        {QStringLiteral("id"), id}});
}

// Runs steps until one has to wait or the script ends. m_cursor moves on only after a step is
// carried out, so a waiting step is tried again on the next message or connection.
void AssistantService::playScript()
{
    // A signal raised by a step can lead back here. The inner call returns, and the outer loop
    // sees whatever was added, since it reads m_unconsumed and the connections afresh for each
    // step.
    if (m_playing)
        return;
    m_playing = true;
    while (m_cursor < size_t(m_script.size())) {
        // Steps go to the newest connection that is not closing. It is looked up again for each
        // step because a "drop" may already have freed the one used before.
        Connection *c = nullptr;
        for (auto it = m_connections.rbegin(); it != m_connections.rend() && !c; ++it)
            if (!(*it)->closing)
                c = it->get();
        if (!c)
            break; // the next connection goes on from here
        const QJsonObject step = m_script.at(qsizetype(m_cursor)).toObject();
        if (step.contains(QLatin1String("expect"))) {
            const QString type = str(step, "expect");
            qsizetype found = -1;
            for (qsizetype i = 0; i < m_unconsumed.size() && found < 0; ++i)
                if (str(m_unconsumed[i], "type") == type)
                    found = i;
            if (found < 0)
                break; // wait for the client
            // The match is consumed along with everything received before it. With ping,
            // user_message, ping waiting, expecting user_message leaves only the last ping.
            m_unconsumed.remove(0, found + 1);
        } else if (step.contains(QLatin1String("send"))) {
            send(*c, step.value(QLatin1String("send")).toObject());
        } else if (step.contains(QLatin1String("send_text"))) {
            // Sent as it stands, not through send(), so a script can deliver text that is not
            // valid JSON. The limit on queued bytes is not applied to it.
            c->ws->sendTextMessage(str(step, "send_text"));
        } else if (step.contains(QLatin1String("send_binary"))) {
            c->ws->sendBinaryMessage(str(step, "send_binary").toUtf8());
        } else if (step.contains(QLatin1String("stream"))) {
            const QString text = str(step, "stream");
            // At least 1, or the loop below would not advance. By default 20 characters go out as
            // 8, 8 and 4.
            const int size = qMax(1, step.value(QLatin1String("chunk")).toInt(8));
            for (int i = 0; i < text.size(); i += size)
                send(*c, QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_message")},
                                     {QStringLiteral("content"), text.mid(i, size)},
                                     {QStringLiteral("streaming"), true},
                                     {QStringLiteral("id"), str(step, "id")}});
            QJsonObject final{{QStringLiteral("type"), QStringLiteral("agent_message")},
                              {QStringLiteral("content"), str(step, "final")},
                              {QStringLiteral("streaming"), false}};
            if (step.contains(QLatin1String("id")))
                final.insert(QStringLiteral("id"), str(step, "id"));
            send(*c, final);
        } else if (step.contains(QLatin1String("close"))) {
            // Marked before the socket is touched, so the next step already goes to another
            // connection or waits for one.
            c->closing = true;
            c->ws->close();
        } else if (step.contains(QLatin1String("drop"))) {
            c->closing = true;
            c->ws->abort();
        }
        ++m_cursor;
    }
    m_playing = false;
}

} // namespace corvane::cloud
