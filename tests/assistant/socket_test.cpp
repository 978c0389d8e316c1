// The assistant socket client against the assistant double: address, tool
// queue and time limits, offline results, keep-alive, back-off, bad frames.

#include "app/services/assistant/editor_web_socket_service.h"
#include "app/services/engine/completion.h"
#include "assistant_fixture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QWebSocket>

namespace corvane::testing {
namespace {

// The parameter is taken by value so that the string lives in the coroutine's own frame; a
// reference could outlive what it points to.
QCoro::Task<QString> token(QString t) { co_return t; }

class SocketTest : public AssistantDoubleTest {
protected:
    // What the service reported through its callbacks, in order of arrival. The tests compare
    // whole lists, so an extra or repeated event fails them as well as an absent one.
    struct Events {
        QList<bool> connection;
        QList<AgentMessage> chunks;
        QList<ClientToolCall> calls;
        QList<ClientToolCall> timeouts;
        QStringList authFailures;
        QList<qint64> attemptsAt; // fake-clock ms of each token request
        int cancelAcks = 0;
        QList<ToolCallNotification> notes;
    };

    // A service whose tools answer through `tool` (default: an empty result at once).
    std::unique_ptr<EditorWebSocketService>
    makeService(QString base = {}, std::function<QCoro::Task<ToolResult>(ClientToolCall)> tool = {})
    {
        EditorWebSocketConfig c;
        c.baseUrl = base.isEmpty() ? wsUrl() : base;
        // The space, &, = and # each have a meaning in a URL. Unencoded, the & would start a new
        // parameter and the # would cut off the rest of the query.
        c.recordingId = QStringLiteral("rec 1&x=#");
        c.commitId = 7;
        c.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("1.2 beta"); };
        // The service asks for a token once per connection attempt, so this list doubles as the
        // count of attempts, which the back-off test relies on. The time is noted before the task
        // is made, so it is the moment of the request.
        c.tokenProvider = [this] {
            m_events.attemptsAt << m_clock.steadyMs();
            return token(m_token);
        };
        // The default tool takes the call by value, because a coroutine may outlive the caller's
        // argument, and records it so that tests can tell whether a call reached the tool at all.
        c.onToolCall = tool ? tool : [this](ClientToolCall call) -> QCoro::Task<ToolResult> {
            m_events.calls << call;
            co_return ToolResult(call.toolCallId, QJsonObject{{QStringLiteral("ok"), true}});
        };
        c.onStreamChunk = [this](const AgentMessage &m) { m_events.chunks << m; };
        c.onToolNotification = [this](const ToolCallNotification &n) { m_events.notes << n; };
        c.onConnectionStateChanged = [this](bool connected) { m_events.connection << connected; };
        c.onSessionInfo = [](const SessionInfoMessage &) {};
        c.onSessionHistory = [](const SessionHistoryMessage &) {};
        c.onSuggestions = [](const SuggestionsMessage &) {};
        c.onActionCatalog = [](const ActionCatalogMessage &) {};
        c.onCancelAck = [this](const CancelAckMessage &) { ++m_events.cancelAcks; };
        c.onSignalAck = [](const AssistantSignalAckMessage &) {};
        c.onFeedbackState = [](const FeedbackStateMessage &) {};
        // The answer names the call that was asked about and leaves known and completed at false,
        // as if the tool call had not been seen.
        c.onToolStatusQuery = [](const ToolStatusQuery &q) {
            ToolStatusResponse r;
            r.toolCallId = q.toolCallId;
            return r;
        };
        c.onAuthFailure = [this](const QString &e) { m_events.authFailures << e; };
        c.onToolTimeout = [this](const ClientToolCall &call) { m_events.timeouts << call; };
        // The callbacks hold a pointer to the fixture, and the service runs on the fixture's clock
        // and timers. Tests keep the service in a local variable, so it is gone before the fixture
        // is.
        return std::make_unique<EditorWebSocketService>(std::move(c), m_clock, m_timers);
    }

    // The script text is parsed before anything is awaited. Callers may therefore pass the data of
    // a temporary byte array, which lives until the end of the calling expression.
    void connectScripted(EditorWebSocketService &service, const char *script = "[]")
    {
        // The script has to be in place before the connection opens, since the double plays it to
        // the client that connects.
        assistant().setScript(steps(script));
        runTask(service.connect());
        ASSERT_TRUE(service.isConnected());
    }

    void sendCall(const QString &id, const QString &name, double timeout = 5.0)
    {
        // Goes out beside the script, so a test can send calls at the moment it chooses. The limit
        // is in seconds, as on the wire.
        assistant().broadcast(QJsonObject{{"type", "client_tool_call"},
                                          {"tool_call_id", id},
                                          {"tool_name", name},
                                          {"timeout", timeout}});
    }

    Events m_events;
};

TEST_F(SocketTest, AddressCarriesEncodedIdsTheTokenAndTheClientCapabilities)
{
    auto service = makeService();
    const QUrl url = service->connectionUrl(QStringLiteral("1.2 beta"));
    const QUrlQuery query(url);
    // Decoding the parameter gives back the very id that was configured, which shows that its
    // special characters were encoded and did not split the query.
    EXPECT_EQ(query.queryItemValue("recording_id", QUrl::FullyDecoded), "rec 1&x=#");
    EXPECT_EQ(query.queryItemValue("commit_id"), "7");
    EXPECT_FALSE(query.hasQueryItem("has_transcript"));
    EXPECT_EQ(query.queryItemValue("client_protocol"), "3");
    EXPECT_EQ(query.queryItemValue("client_caps", QUrl::FullyDecoded),
              "grounded_ledger,tool_status_query,late_result_reconciliation");
    EXPECT_EQ(query.queryItemValue("app_version", QUrl::FullyDecoded), "1.2 beta");

    // The double accepts the bearer token and sees the same recording id.
    connectScripted(*service);
    EXPECT_EQ(QUrlQuery(assistant().lastConnectionUrl()).queryItemValue("recording_id", QUrl::FullyDecoded),
              "rec 1&x=#");
    // A successful connect is reported exactly once.
    EXPECT_EQ(m_events.connection, QList<bool>{true});
}

TEST_F(SocketTest, PlainAddressOfAnotherHostIsRefusedWithoutRetrying)
{
    // Plain ws is accepted for the local machine, by number or by name, because the token does not
    // leave it. For another host the scheme has to be encrypted, and an address in a private
    // network, as in the last case, counts as another host.
    EXPECT_FALSE(insecureAssistantAddress(QUrl("ws://127.0.0.1:1/ws/editor")));
    EXPECT_FALSE(insecureAssistantAddress(QUrl("ws://localhost:1/ws/editor")));
    EXPECT_FALSE(insecureAssistantAddress(QUrl("wss://assistant.example/ws/editor")));
    EXPECT_TRUE(insecureAssistantAddress(QUrl("ws://assistant.example/ws/editor")));
    EXPECT_TRUE(insecureAssistantAddress(QUrl("http://10.0.0.2:8080")));

    auto service = makeService(QStringLiteral("ws://assistant.example/ws/editor"));
    runTask(service->connect());
    EXPECT_FALSE(service->isConnected());
    // The refusal is final: a retry would meet the same address, so no timer is left running.
    EXPECT_FALSE(service->reconnectScheduled());
    // The listener still hears that there is no connection, so the interface does not go on
    // waiting for one.
    EXPECT_EQ(m_events.connection, QList<bool>{false});
    EXPECT_EQ(logged("Refusing to send the access token unencrypted to assistant.example"), 1);
}

TEST_F(SocketTest, MissingTokenReportsAuthFailureAndSchedulesNothing)
{
    // Built by hand instead of through makeService because the token provider must fail. The
    // callbacks set here are the ones this path reaches.
    EditorWebSocketConfig c;
    c.baseUrl = wsUrl();
    c.recordingId = "r";
    // With no co_return in its body this lambda is an ordinary function, so the exception leaves
    // the call to the provider itself, before there is a task to await.
    c.tokenProvider = []() -> QCoro::Task<QString> { throw std::runtime_error("signed out"); };
    c.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // These lists are captured by reference and stand before the service, so they are destroyed
    // after it.
    QStringList failures;
    QList<bool> connection;
    c.onAuthFailure = [&](const QString &e) { failures << e; };
    c.onConnectionStateChanged = [&](bool b) { connection << b; };
    EditorWebSocketService service(std::move(c), m_clock, m_timers);
    runTask(service.connect());
    // The text of the exception is passed on as it is.
    EXPECT_EQ(failures, QStringList{"signed out"});
    EXPECT_EQ(connection, QList<bool>{false});
    // Without a token another attempt would fail the same way, so this is kept apart from a lost
    // connection, which does schedule one.
    EXPECT_FALSE(service.reconnectScheduled());
    EXPECT_EQ(logged("WebSocket authentication failed"), 1);
}

TEST_F(SocketTest, FailedConnectsBackOffFromOneToThirtySecondsAndStopAfterTen)
{
    // The connections fail for real on a port where nobody listens; the waits between them run on
    // the fake clock, so the minutes of back-off cost no real time.
    auto service = makeService(deadWsUrl());
    runTask(service->connect());
    QList<int> waits;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_TRUE(until([&] { return service->reconnectScheduled(); }));
        int seconds = 0;
        // Moves the clock second by second until the next token request is seen, which gives the
        // length of the wait. This works because the retry asks for its token while the timer is
        // being advanced. The limit of 60 ends the loop if no retry comes.
        while (m_events.attemptsAt.size() == attempt && seconds < 60) {
            m_timers.advance(std::chrono::seconds(1));
            ++seconds;
        }
        waits << seconds;
        // The failure itself arrives over the real network, so the attempt must be over before the
        // next round looks for a scheduled retry.
        ASSERT_TRUE(until([&] { return !service->isConnecting(); }));
    }
    // The wait doubles from one second, 1, 2, 4, 8, 16, and the next step of 32 is held at 30. The
    // ten waits follow the first connect, so there are eleven attempts before the service gives
    // up.
    EXPECT_EQ(waits, (QList<int>{1, 2, 4, 8, 16, 30, 30, 30, 30, 30}));
    ASSERT_TRUE(until([&] { return logged("Max reconnection attempts reached") == 1; }));
    EXPECT_FALSE(service->reconnectScheduled());
}

TEST_F(SocketTest, OfflineResultsAreHeldAndTheOverflowIsReportedFirstOnReconnect)
{
    auto service = makeService();
    // One result more than the queue holds, so exactly one, the oldest, has to give way.
    for (int i = 0; i < 33; ++i)
        service->sendToolResult(ToolResult(QStringLiteral("t%1").arg(i), QJsonObject{{"n", i}}));
    EXPECT_EQ(service->pendingResultCount(), 32);
    // The server still waits for an answer to t0, so the dropped result is remembered and not
    // simply forgotten.
    EXPECT_EQ(logged("Pending tool-result overflow, dropped id=t0 (error stub will be sent on reconnect)"), 1);

    connectScripted(*service);
    // One error stub and 32 held results make 33, so each call gets an answer.
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 33; }));
    const auto results = received("tool_result");
    // The stub goes out ahead of the held results, which matches the order of the calls: t0 is
    // older than t1 to t32.
    EXPECT_EQ(results[0].value("tool_call_id").toString(), "t0");
    EXPECT_EQ(results[0].value("error").toString(), "Tool result dropped client-side: offline queue overflow");
    for (int i = 1; i < 33; ++i) {
        EXPECT_EQ(results[i].value("tool_call_id").toString(), QStringLiteral("t%1").arg(i));
        EXPECT_TRUE(results[i].value("error").isNull());
    }
    // The queue is empty after sending, so a later reconnect does not send the same results twice.
    EXPECT_EQ(service->pendingResultCount(), 0);
}

TEST_F(SocketTest, ToolCallsRunOneAtATimeAndAMismatchedIdIsSentUnderTheCallsId)
{
    // A gate holds each tool call open until the test completes it, which lets the test decide
    // when a tool ends.
    std::vector<std::shared_ptr<Completion>> gates;
    QStringList started;
    // The gates and the list of started calls are captured by reference and stand before the
    // service, so they outlive it. Each call keeps its own pointer to its gate, since the vector
    // may move its elements while a call is waiting.
    auto service = makeService({}, [&](ClientToolCall call) -> QCoro::Task<ToolResult> {
        started << call.toolCallId;
        auto gate = Completion::create();
        gates.push_back(gate);
        co_await gate->wait();
        co_return ToolResult(QStringLiteral("other-id"), {});
    });
    connectScripted(*service);
    sendCall("a", "undo");
    sendCall("b", "redo");
    ASSERT_TRUE(until([&] { return started.size() == 1; }));
    EXPECT_EQ(started, QStringList{"a"});
    gates[0]->complete();
    // The second call starts once the first has finished: completing the first gate brings both
    // its result and the start of b.
    ASSERT_TRUE(until([&] { return started.size() == 2 && received("tool_result").size() == 1; }));
    // The tool answered under "other-id", but the server knows the call as "a" and could not match
    // anything else, so the id of the call is put in its place.
    EXPECT_EQ(received("tool_result")[0].value("tool_call_id").toString(), "a");
    gates[1]->complete();
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 2; }));
    // Both calls answered with a foreign id, and each is logged.
    EXPECT_EQ(logged("TOOL_CALL_ID MISMATCH DETECTED!"), 2);
}

// What the socket sends keeps the field order on the wire: "type" first,
// then the fields as the message lists them (not sorted).
TEST_F(SocketTest, FramesCarryTheirKeysInFieldOrder)
{
    auto service = makeService();
    connectScripted(*service);
    sendCall("a", "undo");
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    service->sendMessage("hi");
    // Makes the client answer through onToolStatusQuery, which gives a third kind of outgoing
    // frame to compare.
    assistant().broadcast(QJsonObject{{"type", "tool_status_query"}, {"tool_call_id", "zz"}});
    ASSERT_TRUE(until([&] { return received("tool_status_response").size() == 1 && received("user_message").size() == 1; }));
    QStringList frames;
    // Works on the raw text, because parsing a frame into a QJsonObject would sort its keys and
    // hide the order. Keep-alive pings are left out.
    for (const QString &text : assistant().receivedText())
        if (!text.contains("\"ping\""))
            frames << text;
    EXPECT_TRUE(frames.contains(R"({"type":"tool_result","tool_call_id":"a","result":{"ok":true},"error":null})"))
        << frames.join('\n').toStdString();
    EXPECT_TRUE(frames.contains(R"({"type":"user_message","content":"hi"})")) << frames.join('\n').toStdString();
    // Without an error the status answer has no error key, whereas the tool result above writes it
    // as null.
    EXPECT_TRUE(frames.contains(R"({"type":"tool_status_response","tool_call_id":"zz","known":false,"completed":false,"result":{}})"))
        << frames.join('\n').toStdString();
}

// A time limit of 1e300 s is held at the longest limit, not turned into an
// instant time-out.
TEST_F(SocketTest, AnAbsurdTimeLimitIsNoInstantTimeOut)
{
    std::shared_ptr<Completion> gate;
    auto service = makeService({}, [&](ClientToolCall call) -> QCoro::Task<ToolResult> {
        gate = Completion::create();
        // The coroutine waits on its own pointer, so the gate stays alive even if the shared
        // variable is given another one.
        const auto mine = gate;
        co_await mine->wait();
        co_return ToolResult(call.toolCallId, QJsonObject{{"done", true}});
    });
    connectScripted(*service);
    assistant().broadcast(QJsonObject{{"type", "client_tool_call"}, {"tool_call_id", "huge"}, {"tool_name", "undo"},
                                      {"timeout", 1e300}});
    ASSERT_TRUE(until([&] { return gate != nullptr; }));
    // Ten minutes are far beyond the usual five seconds but within the longest limit, so no
    // time-out may have fired.
    m_timers.advance(std::chrono::minutes(10));
    EXPECT_TRUE(received("tool_result").isEmpty());
    EXPECT_TRUE(m_events.timeouts.isEmpty());
    gate->complete();
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    // The call was still open, so the tool's own result goes out and not an error.
    EXPECT_EQ(received("tool_result")[0].value("result").toObject().value("done"), true);
}

TEST_F(SocketTest, SlowToolTimesOutAfterItsLimitWhileQuestionsWaitForTheUser)
{
    std::map<QString, std::shared_ptr<Completion>> gates;
    auto service = makeService({}, [&](ClientToolCall call) -> QCoro::Task<ToolResult> {
        auto gate = Completion::create();
        gates[call.toolName] = gate;
        co_await gate->wait();
        co_return ToolResult(call.toolCallId, QJsonObject{{"late", true}});
    });
    connectScripted(*service);
    // The question has the shorter limit, 0.1 s, and is sent first, so it would be the first to
    // time out if limits applied to it.
    sendCall("q", "ask_user", 0.1);
    sendCall("slow", "delete_fillers", 0.25);
    // Both tools are running now: a question waiting for the user does not hold up the queue,
    // although other calls wait for one another.
    ASSERT_TRUE(until([&] { return gates.size() == 2; }));
    // One millisecond short of the limit of 0.25 s. The question's 100 ms have passed as well, yet
    // nothing has been sent for either call.
    m_timers.advance(std::chrono::milliseconds(249));
    EXPECT_TRUE(received("tool_result").isEmpty());
    m_timers.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    const QJsonObject timedOut = received("tool_result")[0];
    EXPECT_EQ(timedOut.value("tool_call_id").toString(), "slow");
    // The limit is reported in milliseconds: 0.25 s gives 250.
    EXPECT_EQ(timedOut.value("error").toString(), "Tool call timed out after 250 ms");
    ASSERT_EQ(m_events.timeouts.size(), 1);
    EXPECT_EQ(m_events.timeouts[0].toolCallId, "slow");

    // The late result is not sent; the question still waits, past any limit.
    gates["delete_fillers"]->complete();
    m_timers.advance(std::chrono::minutes(10));
    // The server already has an error for this call, and a second answer under the same id would
    // contradict it, so the count stays at one.
    EXPECT_EQ(received("tool_result").size(), 1);
    gates["ask_user"]->complete();
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 2; }));
    EXPECT_EQ(received("tool_result")[1].value("tool_call_id").toString(), "q");
}

TEST_F(SocketTest, FeedbackDialogIsNotCutOffByTheToolLimit)
{
    std::shared_ptr<Completion> dialog;
    auto service = makeService({}, [&](ClientToolCall call) -> QCoro::Task<ToolResult> {
        dialog = Completion::create();
        auto keep = dialog;
        co_await keep->wait();
        co_return ToolResult(call.toolCallId, QJsonObject{{"skipped", false}});
    });
    connectScripted(*service);
    // The call asks for a limit of one second and the clock then moves on by sixty. Like a
    // question, this dialog waits for a person, so the limit is not applied.
    sendCall("f", "ask_for_feedback", 1);
    ASSERT_TRUE(until([&] { return dialog != nullptr; }));
    m_timers.advance(std::chrono::seconds(60));
    EXPECT_TRUE(m_events.timeouts.isEmpty());
    dialog->complete();
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    EXPECT_TRUE(received("tool_result")[0].value("error").isNull());
}

TEST_F(SocketTest, AfterStopNewCallsAreRefusedUntilTheAcknowledgement)
{
    auto service = makeService();
    // The double waits for the stop request and then acknowledges it, so the stop is seen both
    // before and after its acknowledgement.
    connectScripted(*service, R"([{"expect": "cancel_request"}, {"send": {"type": "cancel_ack"}}])");
    service->cancelProcessing();
    // The stop takes effect at once and does not wait for the network; a call arriving in between
    // must already be refused.
    EXPECT_TRUE(service->stopRequested());
    ASSERT_TRUE(until([&] { return m_events.cancelAcks == 1; }));
    EXPECT_FALSE(service->stopRequested());

    // With an empty script the second stop is not acknowledged and stays in force.
    assistant().setScript(steps("[]"));
    service->cancelProcessing();
    sendCall("c1", "undo");
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    // The refused call still gets an answer, as the server would otherwise go on waiting for it,
    // but it does not reach the tool, as the next check shows.
    EXPECT_EQ(received("tool_result")[0].value("error").toString(), "Cancelled by user");
    EXPECT_TRUE(m_events.calls.isEmpty());
    service->sendMessage("go on");
    // A new message from the user also ends the stop, even without an acknowledgement; otherwise
    // the tools for this new request would be refused.
    EXPECT_FALSE(service->stopRequested());
}

TEST_F(SocketTest, StopWhileDisconnectedLeavesNoStopBehind)
{
    auto service = makeService();
    service->cancelProcessing();
    // With no connection there is nobody to acknowledge the stop. If it were kept, it would refuse
    // the first calls after connecting, which the rest of the test rules out.
    EXPECT_FALSE(service->stopRequested());
    connectScripted(*service);
    sendCall("c1", "undo");
    ASSERT_TRUE(until([&] { return received("tool_result").size() == 1; }));
    EXPECT_TRUE(received("tool_result")[0].value("error").isNull());
    EXPECT_EQ(m_events.calls.size(), 1);
}

TEST_F(SocketTest, MissedPongForcesAReconnectAndPingsFollowIdleTimeAfterAChatTurn)
{
    auto service = makeService();
    // A chat-only turn: the user's message, a streamed reply and its end.
    connectScripted(*service, R"([{"expect": "user_message"}, {"stream": "Hello there", "chunk": 5, "id": "m1"}])");
    service->sendMessage("hi");
    // "Hello there" has eleven characters, so pieces of five give "Hello", " ther" and "e", and
    // the end of the reply is the fourth chunk.
    ASSERT_TRUE(until([&] { return m_events.chunks.size() == 4; }));
    // Switched off after the turn, so the silence begins at a known point.
    assistant().setAnswerPings(false);

    // Thirty seconds without traffic bring a ping. The turn took no time on the fake clock, so
    // counting starts at the end of the reply.
    m_timers.advance(std::chrono::seconds(30));
    ASSERT_TRUE(until([&] { return received("ping").size() == 1; }));
    // Nothing came back within the 15 seconds allowed after the ping, so the connection is given
    // up although the socket itself has reported no error.
    m_timers.advance(std::chrono::seconds(15));
    EXPECT_EQ(logged("No traffic within 15s of ping — connection is dead, forcing reconnect"), 1);
    EXPECT_FALSE(service->isConnected());
    // The first step of the back-off is one second, counted afresh for a connection that had been
    // established.
    m_timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([&] { return service->isConnected(); }));
    EXPECT_EQ(assistant().connectionCount(), 2);
    // The loss is reported between the two connects, once, even though the client closed the
    // connection itself.
    EXPECT_EQ(m_events.connection, (QList<bool>{true, false, true}));
}

TEST_F(SocketTest, AnsweredPingKeepsTheConnection)
{
    auto service = makeService();
    connectScripted(*service);
    m_timers.advance(std::chrono::seconds(30));
    const int armed = m_timers.activeTimerCount(); // the ping went out with its pong deadline
    ASSERT_TRUE(until([&] { return received("ping").size() == 1; }));
    // The pong arrives: the deadline is dropped.
    ASSERT_TRUE(until([&] { return m_timers.activeTimerCount() < armed; }));
    // Twenty seconds are more than the 15 of the pong deadline and fewer than the 30 until the
    // next ping, so a deadline left running would have closed the connection by now.
    m_timers.advance(std::chrono::seconds(20));
    EXPECT_TRUE(service->isConnected());
    EXPECT_EQ(assistant().connectionCount(), 1);
}

TEST_F(SocketTest, UnifiedChatMessagesBecomeRepliesAndToolNotifications)
{
    auto service = makeService();
    connectScripted(*service, R"([
        {"send": {"type": "message", "role": "tool", "name": "find_text", "content": "Looking"}},
        {"send": {"type": "message", "role": "tool", "content": "no name: nothing"}},
        {"send": {"type": "message", "role": "assistant", "content": "See this", "id": "m9",
                  "support_article": {"title": "Help", "url": "https://help.example/a"}}},
        {"send": {"type": "ping"}}])");
    // Messages arrive in order and the assistant's comes after both tool messages, so by now those
    // two have been handled.
    ASSERT_TRUE(until([&] { return m_events.chunks.size() == 1; }));
    const AgentMessage &reply = m_events.chunks[0];
    // A message without a streaming field is a complete reply.
    EXPECT_FALSE(reply.streaming);
    EXPECT_EQ(reply.id, "m9");
    ASSERT_TRUE(reply.supportArticle);
    EXPECT_EQ(reply.supportArticle->title, "Help");
    // Two tool messages were sent, but the one without a name gives no notification.
    ASSERT_EQ(m_events.notes.size(), 1);
    EXPECT_EQ(m_events.notes[0].toolName, "find_text");
    // The message had neither a status nor a call id: the status reads as "started" and the id
    // stays empty.
    EXPECT_EQ(m_events.notes[0].status, "started");
    EXPECT_TRUE(m_events.notes[0].toolCallId.isEmpty());
    EXPECT_EQ(m_events.notes[0].message, "Looking");
    EXPECT_TRUE(received("pong").isEmpty()); // a server ping is traffic, not a question
}

TEST_F(SocketTest, BadFramesAreLoggedAndDroppedAndTheConnectionStays)
{
    const QString longText = QStringLiteral("x").repeated(500);
    auto service = makeService();
    // Six frames, each unusable in its own way: plain text, a JSON array, a binary frame, two
    // types that are not decoded, and a type that is not a string.
    connectScripted(*service, QJsonDocument(QJsonArray{
                                                QJsonObject{{"send_text", longText}},
                                                QJsonObject{{"send_text", "[1, 2]"}},
                                                QJsonObject{{"send_binary", "{\"type\": \"pong\"}"}},
                                                QJsonObject{{"send", QJsonObject{{"type", "Ping"}}}},
                                                QJsonObject{{"send", QJsonObject{{"type", "tool_status_response"}}}},
                                                QJsonObject{{"send", QJsonObject{{"type", 5}}}},
                                            })
                                  .toJson()
                                  .constData());
    // The frame with the numeric type is the last one and the one that throws, so once its line is
    // there the five before it have been handled.
    ASSERT_TRUE(until([&] { return logged("Error handling message") == 1; }));
    // The long text, the array and the binary frame. The binary one holds a valid JSON object, yet
    // it is turned away because messages are expected as text.
    EXPECT_EQ(logged("Received non-JSON message: "), 3);
    // The frame is quoted up to its first 200 characters. The next line proves the cut: 201 of
    // them are not found in the log.
    EXPECT_EQ(logged("Received non-JSON message: " + longText.left(200)), 1);
    EXPECT_EQ(logged("Received non-JSON message: " + longText.left(201)), 0);
    EXPECT_EQ(logged("Unknown message type: Ping"), 1);
    EXPECT_EQ(logged("Unknown message type: tool_status_response"), 1);
    EXPECT_TRUE(service->isConnected());
}

TEST_F(SocketTest, EveryInboundTypeWithABrokenBodyIsDroppedWithALogLine)
{
    // Each body breaks one rule of its type: a required field is left out, or a field has the
    // wrong kind of value. The type itself is valid, so the decoder gets as far as the body.
    const struct {
        const char *type;
        QJsonObject body;
    } cases[] = {
        {"client_tool_call", {{"tool_call_id", "a"}}},
        {"client_tool_call", {{"tool_call_id", "a"}, {"tool_name", "undo"}, {"timeout", "soon"}}},
        {"tool_status_query", {{"tool_call_id", 3}}},
        {"tool_call_notification", {{"status", true}}},
        {"agent_message", {{"streaming", "yes"}}},
        {"agent_message", {{"content", QJsonArray{}}}},
        {"assistant_signal_ack", {{"ok", true}}},
        {"session_info", {{"is_new_session", true}}},
        {"session_info", {{"session_id", "s"}, {"protocol_version", "3"}}},
        {"session_history", {{"messages", QJsonArray{1}}}},
        {"session_history", {{"messages", QJsonArray{QJsonObject{{"role", "user"}}}}}},
        {"message", {{"role", "assistant"}, {"support_article", "x"}}},
        {"message", {{"role", "tool"}, {"name", 1}}},
        {"message", {{"streaming", 1}}},
        {"user_message", {}},
        {"user_signal", {{"source", "x"}}},
        {"tool_result", {{"result", 1}}},
    };
    QJsonArray script;
    for (const auto &c : cases) {
        QJsonObject m = c.body;
        // The type is added here, so the table shows just what is wrong with each body.
        m.insert("type", QString::fromLatin1(c.type));
        script.append(QJsonObject{{"send", m}});
    }
    auto service = makeService();
    connectScripted(*service, QJsonDocument(script).toJson().constData());
    const int expected = int(std::size(cases));
    // Waits for exactly one line per case, 17 in all. A broken record that was quietly accepted
    // would leave the count short and let the wait run out.
    ASSERT_TRUE(until([&] { return logged("Error handling message") == expected; })) << logged("Error handling message");
    EXPECT_TRUE(m_events.calls.isEmpty());
    EXPECT_TRUE(m_events.chunks.isEmpty());
    // A call that could not be decoded is not answered either, not even with an error.
    EXPECT_TRUE(received("tool_result").isEmpty());
    EXPECT_TRUE(service->isConnected());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

using AssistantDoubleRoutesTest = AssistantDoubleTest;

TEST_F(AssistantDoubleRoutesTest, ThreadDeletesTakeEncodedIdsAndNeedTheToken)
{
    QNetworkAccessManager network;
    auto remove = [&](const QByteArray &path, bool withToken) {
        // The path is handed over already encoded, so %2F reaches the server as part of the id and
        // not as a separator.
        QNetworkRequest request(QUrl::fromEncoded(httpUrl().toUtf8() + path));
        if (withToken)
            request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        // Whoever starts a request has to delete its reply; the pointer does so when the lambda
        // returns, after the status has been read.
        std::unique_ptr<QNetworkReply> reply(network.deleteResource(request));
        EXPECT_TRUE(until([&] { return reply->isFinished(); }));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // The same path without and with the token, so the token alone makes the difference.
    EXPECT_EQ(remove("/sessions/rec%2F1/thread/base", false), 401);
    EXPECT_EQ(remove("/sessions/rec%2F1/thread/base", true), 200);
    EXPECT_EQ(remove("/sessions/rec%2F1/other/base", true), 404);
    EXPECT_EQ(remove("/sessions/rec%20two", true), 200);
    // The encoded slash is decoded after the path has been split, giving the session rec/1 and the
    // thread base. One entry for three requests shows that the 401 and the 404 cleared nothing.
    EXPECT_EQ(assistant().clearedThreads(), QStringList{"rec/1/base"});
    EXPECT_EQ(assistant().clearedSessions(), QStringList{"rec two"});
}

TEST_F(AssistantDoubleRoutesTest, SocketWithABadTokenIsClosedAsAPolicyViolation)
{
    // A bare socket stands in for the service here, so that the close code and reason can be read
    // directly.
    QWebSocket socket;
    QNetworkRequest request(QUrl(wsUrl() + "?recording_id=r"));
    request.setRawHeader("Authorization", "Bearer not-a-token");
    // Empty until the connection has ended, which lets the wait below tell "not closed yet" from
    // any close code.
    std::optional<QWebSocketProtocol::CloseCode> code;
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { code = socket.closeCode(); });
    socket.open(request);
    ASSERT_TRUE(until([&] { return code.has_value(); }));
    EXPECT_EQ(*code, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(socket.closeReason(), "invalid token");
    // A client turned away for its token is not counted as a connection.
    EXPECT_EQ(assistant().connectionCount(), 0);
}

// A client of the rule-based double over a plain WebSocket: the messages it
// got, and its requests and tool results.
class RuleClient {
public:
    explicit RuleClient(const QString &url, const QString &token)
    {
        // Connected before the socket is opened, so the messages the double sends on its own at
        // the start are caught too.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString &t) { got << QJsonDocument::fromJson(t.toUtf8()).object(); });
        // The recording id is fixed, so a second client with the same address returns to the same
        // conversation, which the end of the test below uses.
        QNetworkRequest request(QUrl(url + "?recording_id=r1"));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        m_socket.open(request);
    }
    void send(const QJsonObject &o)
    {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    QList<QJsonObject> ofType(const char *type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : got)
            if (m.value("type").toString() == QLatin1String(type))
                out << m;
        return out;
    }
    static QStringList items(const QJsonObject &m)
    {
        QStringList out;
        for (const QJsonValue &v : m.value("items").toArray())
            out << v.toString();
        return out;
    }
    // The text of the last finished reply.
    QString lastReply() const
    {
        QString text, last;
        for (const QJsonObject &m : got)
            if (m.value("type") == QLatin1String("agent_message")) {
                text += m.value("content").toString();
                // The piece that is not marked as streaming ends a reply: the collected text moves
                // to last and collecting starts again from empty. "Hel" while streaming and then
                // "lo" as the end give "Hello"; pieces of a reply that is still running are not
                // returned.
                if (!m.value("streaming").toBool())
                    last = std::exchange(text, QString());
            }
        return last;
    }

    QList<QJsonObject> got;

private:
    QWebSocket m_socket;
};

// A new conversation opens with the plain requests the double understands;
// after each tool result the reply says in plain words what happened, and
// undoing is offered only when something changed.
TEST_F(AssistantDoubleRoutesTest, RuleBasedRepliesSayWhatHappenedAndOfferOnlyWhatMakesSense)
{
    RuleClient client(wsUrl(), m_token);
    ASSERT_TRUE(until([&] { return !client.ofType("suggestions").isEmpty(); }));
    const QStringList opening = RuleClient::items(client.ofType("suggestions").first());
    // The wait was for the suggestions, so this counts on the catalogue having arrived before
    // them.
    EXPECT_EQ(opening, RuleClient::items(client.ofType("action_catalog").first()));
    EXPECT_TRUE(opening.contains("Remove filler words")) << opening.join(u'|').toStdString();

    // The test plays the part of the application and runs no tool: each case is what a tool might
    // answer, with the reply and offers that should follow. A reason or description becomes a
    // sentence with a full stop, and refusals and errors share one opening.
    const struct {
        const char *name;
        QJsonObject toolResult; // beside tool_call_id
        QString reply;
        QStringList suggestions; // empty: the opening ones
    } cases[] = {
        {"nothing to do",
         {{"result", QJsonObject{{"status", "nothing_to_do"}, {"reason", "\u201czulu\u201d isn't in the transcript"}}}},
         QStringLiteral("\u201czulu\u201d isn't in the transcript."), {}},
        {"nothing to do without a reason", {{"result", QJsonObject{{"status", "nothing_to_do"}}}},
         "There was nothing to change.", {}},
        {"staged",
         {{"result", QJsonObject{{"status", "applied"}, {"staged", true}, {"description", "Marked 2 matches for deletion"}}}},
         "Marked 2 matches for deletion.", {"Accept the edits", "Undo that"}},
        {"committed", {{"result", QJsonObject{{"status", "applied"}, {"staged", false}}}}, "Done.", {"Undo that"}},
        {"cancelled", {{"result", QJsonObject{{"status", "cancelled"}, {"left_staged", false}}}},
         "Stopped. Nothing was changed.", {}},
        {"refused", {{"result", QJsonObject{{"status", "blocked"}, {"reason", "The engine is busy"}}}},
         "I couldn't do that: The engine is busy.", {}},
        {"failed", {{"error", "No recording is open"}, {"result", QJsonObject{{"success", false}}}},
         "I couldn't do that: No recording is open.", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The client keeps everything it has received, so each case counts from where the last one
        // stopped.
        const qsizetype calls = client.ofType("client_tool_call").size();
        const qsizetype offers = client.ofType("suggestions").size();
        client.send({{"type", "user_message"}, {"content", "delete the word zulu"}});
        ASSERT_TRUE(until([&] { return client.ofType("client_tool_call").size() == calls + 1; }));
        QJsonObject result = c.toolResult;
        result.insert("type", "tool_result");
        // The double makes a new id for each call, and the answer has to carry it to be matched.
        result.insert("tool_call_id", client.ofType("client_tool_call").last().value("tool_call_id"));
        client.send(result);
        // The suggestions close the turn, so once they are here the reply before them is complete.
        ASSERT_TRUE(until([&] { return client.ofType("suggestions").size() == offers + 1; }));
        EXPECT_EQ(client.lastReply(), c.reply);
        // Undoing is offered where something was changed, and accepting just where the edits are
        // staged. In the other cases the opening offers come back.
        EXPECT_EQ(RuleClient::items(client.ofType("suggestions").last()), c.suggestions.isEmpty() ? opening : c.suggestions);
    }

    // An undo that undid something does not offer to undo again.
    const qsizetype offers = client.ofType("suggestions").size();
    client.send({{"type", "user_message"}, {"content", "undo that"}});
    // The seven cases made one call each, so this is the eighth.
    ASSERT_TRUE(until([&] { return client.ofType("client_tool_call").size() == qsizetype(std::size(cases)) + 1; }));
    EXPECT_EQ(client.ofType("client_tool_call").last().value("tool_name").toString(), "undo");
    client.send({{"type", "tool_result"},
                 {"tool_call_id", client.ofType("client_tool_call").last().value("tool_call_id")},
                 {"result", QJsonObject{{"status", "applied"}, {"description", "Undid the last edit"}}}});
    ASSERT_TRUE(until([&] { return client.ofType("suggestions").size() == offers + 1; }));
    EXPECT_EQ(client.lastReply(), "Undid the last edit.");
    // The status is "applied", which would otherwise bring the offer to undo, but the tool was the
    // undo itself, so the opening offers return.
    EXPECT_EQ(RuleClient::items(client.ofType("suggestions").last()), opening);

    // A conversation with history opens without the opening suggestions.
    RuleClient again(wsUrl(), m_token);
    ASSERT_TRUE(until([&] { return !again.ofType("action_catalog").isEmpty(); }));
    // That something does not come cannot be waited for, so a late suggestions message is given a
    // short time to arrive before its absence is checked.
    settle();
    EXPECT_FALSE(again.ofType("session_history").isEmpty());
    EXPECT_TRUE(again.ofType("suggestions").isEmpty());
}

} // namespace
} // namespace corvane::testing
