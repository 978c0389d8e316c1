// The assistant's state holder against the assistant double, with its tool
// calls run on an editing session over the real engine.

#include "../editing_session/editing_fixture.h"
#include "app/services/assistant/editor_web_socket_service.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "assistant_fixture.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace corvane::testing {
namespace {

// Taking the string by value keeps it in the coroutine frame, so the caller's copy may go away
// before the task runs.
QCoro::Task<QString> token(QString t) { co_return t; }

// An engine tool run as it will be once its action exists: the call goes to
// the engine unchanged and its staged groups come back.
class EngineToolForTest final : public EditorAction {
public:
    explicit EngineToolForTest(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    // The spec is read from the registry row, so the name must be a registered one.
    const EditorActionSpec &spec() const override { return EditorActionRegistry::registrationFor(m_name)->spec; }
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override
    {
        // Throws std::bad_any_cast when the arguments are not the engine tool kind, so this class
        // suits engine tools and not actions with typed arguments of their own.
        const auto call = std::any_cast<EngineToolArgs>(args);
        const QJsonObject request{{"tool_call_id", call.toolCallId}, {"tool_name", m_name}, {"arguments", call.arguments}};
        auto running = context.editor()->executeAssistantTool(
            QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
        const std::string reply = co_await std::move(running);
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
        // An error in the engine's reply becomes a failed outcome, and no group ids are read from
        // it.
        if (answer.contains("error"))
            co_return ActionOutcome::failed(answer.value("error").toString());
        const QJsonObject result = answer.value("result").toObject();
        // The engine sends group ids as numbers while the outcome carries strings, so 7 becomes
        // "7".
        QStringList groups;
        for (const QJsonValue &g : result.value("group_ids").toArray())
            groups << QString::number(g.toInteger());
        co_return ActionOutcome::staged(result.value("description").toString(), groups, result);
    }

private:
    QString m_name;
};

// Joins the editing session with the assistant double, so a tool call sent by the double ends up
// in the engine behind m_session.
class AssistantCubitTest : public EditingSessionTest, public AssistantDoubleHarness {
protected:
    // The editing session comes up before the double and is taken down after it.
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        startDouble(m_clock, m_timers);
    }
    void TearDown() override
    {
        // Some tests close the assistant themselves, so it is closed here if that has not happened
        // yet.
        if (m_assistant && !m_assistant->isClosed())
            m_assistant->close();
        // The assistant holds a raw pointer to the session, so it is destroyed before the base
        // class tears the session down.
        m_assistant.reset();
        // Factories are set on the registry itself and would outlive this fixture, so the ones set
        // by the tests are cleared here.
        EditorActionRegistry::setFactoryForTesting("delete_phrases", {});
        EditorActionRegistry::setFactoryForTesting("delete_fillers", {});
        stopDouble();
        EditingSessionTest::TearDown();
    }

    // A second call destroys the assistant made by the first, and references to that one dangle.
    // Without an argument the token callback hands out m_token, read afresh each time it is
    // called.
    EditorAssistantCubit &makeAssistant(std::function<QCoro::Task<QString>()> accessToken = {})
    {
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.accessToken = accessToken ? accessToken : [this] { return token(m_token); };
        env.assistantUrl = httpUrl();
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_assistant = std::make_unique<EditorAssistantCubit>(true, std::nullopt, "rec-1", env);
        m_assistant->setTranscriptEditCubit(m_session.get());
        return *m_assistant;
    }

    // Asks the assistant on each call, so a condition passed to until() sees the current state.
    const EditorAssistantState &st() const { return m_assistant->state(); }

    // Returns the first answer with this id, so a test must not reuse an id. An empty object means
    // that no answer has arrived yet, which is what the tests wait on.
    QJsonObject resultFor(const QString &id)
    {
        for (const QJsonObject &r : received("tool_result"))
            if (r.value("tool_call_id").toString() == id)
                return r;
        return {};
    }

    std::unique_ptr<EditorAssistantCubit> m_assistant;
};

// The double plays these steps in order: "send" goes to the client, and "expect" holds the script
// until a message of that type arrives. So "Done" is not sent before the result of call-1 is in.
// The suggestions arrive in the middle of the streamed reply, and the message with streaming false
// ends that reply.
const char *kConversation = R"([
 {"send": {"type": "session_info", "session_id": "s-1", "is_new_session": false}},
 {"send": {"type": "session_history", "messages": [
    {"role": "user", "content": "hello"},
    {"role": "assistant", "content": "Hi! ", "tool_calls": [{"id": "old-1", "name": "find_text", "args": {"text": "alpha"}}]},
    {"role": "tool", "content": "{\"count\": 1}", "tool_call_id": "old-1"},
    {"role": "assistant", "content": " Found it.", "id": "srv-2"}]}},
 {"send": {"type": "action_catalog", "items": ["Remove filler words"]}},
 {"expect": "user_message"},
 {"send": {"type": "agent_message", "content": "Deleting ", "streaming": true, "id": "a1"}},
 {"send": {"type": "agent_message", "content": "bravo.", "streaming": true, "id": "a2"}},
 {"send": {"type": "client_tool_call", "tool_call_id": "call-1", "tool_name": "delete_phrases",
           "display_name": "Delete bravo", "arguments": {"phrases": ["bravo"]}, "timeout": 30}},
 {"expect": "tool_result"},
 {"send": {"type": "agent_message", "content": "Done", "streaming": true}},
 {"send": {"type": "suggestions", "items": ["Undo that"]}},
 {"send": {"type": "agent_message", "content": " - anything else?", "streaming": false, "id": "a-final"}},
 {"send": {"type": "client_tool_call", "tool_call_id": "ask-1", "tool_name": "ask_user", "arguments": {"questions": [
    {"id": "q1", "prompt": "Keep going?", "allow_free_text": true,
     "options": [{"id": "yes", "label": "Yes please"}, {"id": "no", "label": "No"}]}]}}},
 {"expect": "tool_result"},
 {"expect": "user_signal"},
 {"send": {"type": "assistant_signal_ack", "client_signal_id": "unknown", "ok": false}},
 {"send": {"type": "feedback_state", "chat": {"a1": "up"}, "panels": {"mixer": "down"}}}
])";

TEST_F(AssistantCubitTest, ScriptedConversationRestoresStreamsDeletesAWordAsksAndTakesFeedback)
{
    const auto handle = open();
    // Routes the tool to the engine, so that the deletion can be seen there as a pending group.
    EditorActionRegistry::setFactoryForTesting(
        "delete_phrases", [](EditorActionHost &) { return std::make_unique<EngineToolForTest>("delete_phrases"); });
    // The script opens with steps that wait for nothing, so it must be in place before the client
    // connects.
    assistant().setScript(steps(kConversation));
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().sessionHydrated && st().catalogAsk; }));
    EXPECT_EQ(st().status, AssistantConnectionStatus::connected);
    EXPECT_EQ(st().sessionId, "s-1");

    // History: the two assistant entries merge into one bubble with the restored call.
    ASSERT_EQ(st().messages.size(), 2);
    // "Hi! " and " Found it." are trimmed and joined by a blank line. The tool entry between them
    // gets no bubble of its own; it is matched by old-1 and becomes the result of that call.
    EXPECT_EQ(st().messages[1].content, "Hi!\n\nFound it.");
    // Of the two merged entries, the second is the one that carries an id.
    EXPECT_EQ(st().messages[1].serverId, "srv-2");
    ASSERT_EQ(st().messages[1].toolExecutions.size(), 1);
    // The entry holds its result as JSON text, and the state has it parsed into an object.
    EXPECT_EQ(st().messages[1].toolExecutions[0].result, (QJsonObject{{"count", 1}}));
    EXPECT_FALSE(st().messages[1].toolExecutions[0].isRunning());
    // A catalog item is shown as an option of a question, so it can be picked like an answer.
    EXPECT_EQ(st().catalogAsk->questions[0].options[0].label, "Remove filler words");

    ASSERT_TRUE(a.sendMessage("delete the word bravo"));
    ASSERT_TRUE(until([&] { return !resultFor("call-1").isEmpty(); }));
    const QJsonObject result = resultFor("call-1");
    EXPECT_TRUE(result.value("error").isNull()) << result.value("error").toString().toStdString();
    // The action returns a staged outcome, which goes back to the assistant as "applied".
    EXPECT_EQ(result.value("result").toObject().value("status").toString(), "applied");
    // The word is staged for deletion in the engine.
    EXPECT_EQ(runTask(handle->getPendingGroups()).size(), 1u);

    ASSERT_TRUE(until([&] { return !st().isProcessing && st().inlineAsk; }));
    const EditorChatMessage &reply = st().messages.last();
    // Streamed pieces are joined as they come: "Deleting " and "bravo." form one part. The tool
    // call starts a new part after a blank line, made of "Done" and " - anything else?".
    EXPECT_EQ(reply.content, "Deleting bravo.\n\nDone - anything else?");
    // The id of the closing message replaces a1 and a2 from the pieces.
    EXPECT_EQ(reply.serverId, "a-final");
    EXPECT_TRUE(reply.isComplete);
    ASSERT_EQ(reply.toolExecutions.size(), 1);
    EXPECT_EQ(reply.toolExecutions[0].toolName, "delete_phrases");
    EXPECT_FALSE(reply.toolExecutions[0].isRunning());

    // The question replaces the deferred suggestions and is answered inline.
    ASSERT_TRUE(until([&] { return st().inlineAsk && st().inlineAsk->id == "ask-1"; }));
    // The server gets the option id and the trimmed free text in separate fields, while the thread
    // shows the label and the text joined by a comma.
    a.submitAskUserAnswer("q1", {"yes"}, {}, "ask-1", QString("  and fast "));
    ASSERT_TRUE(until([&] { return !resultFor("ask-1").isEmpty(); }));
    const QJsonObject answer = resultFor("ask-1").value("result").toObject().value("answers").toArray()[0].toObject();
    EXPECT_EQ(answer.value("selected_option_ids").toArray(), QJsonArray{"yes"});
    EXPECT_EQ(answer.value("free_text").toString(), "and fast");
    EXPECT_EQ(st().messages.last().content, "Yes please, and fast");
    EXPECT_FALSE(st().inlineAsk);
    // The answer hands the turn back to the assistant, so the state is busy again although nothing
    // new has arrived.
    EXPECT_TRUE(st().isProcessing);

    // Feedback: booked at once, the refusal of another id changes nothing, the server's state adds.
    EXPECT_TRUE(runTask(a.submitUserSignal(" great ", "up", "chat_thumbs", std::nullopt, std::nullopt, {},
                                           QString("a-final"))));
    // One id is booked at once, before any reply. The later refusal names "unknown", which matches
    // nothing, so the count must still be 1 at the end.
    EXPECT_EQ(st().sentSignalIds.size(), 1);
    EXPECT_EQ(st().chatThumbsByMessageId.value("a-final"), "up");
    // The feedback state is the last step of the script and follows the refusal, so once "mixer"
    // shows up the refusal has been handled too.
    ASSERT_TRUE(until([&] { return st().submittedPanelFeedbackKeys.contains("mixer"); }));
    EXPECT_EQ(st().chatThumbsByMessageId.value("a1"), "up");
    EXPECT_EQ(st().sentSignalIds.size(), 1);
    EXPECT_EQ(received("user_signal")[0].value("comment").toString(), "great");
    EXPECT_TRUE(assistant().scriptFinished());
}

TEST_F(AssistantCubitTest, ToolCallsThatCannotRunAnswerWithTheirEnvelope)
{
    assistant().setScript(steps("[]")); // the rule-based double: calls come from the test
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));
    // Sends one tool call and waits for its answer. The ids c1 to c5 differ because resultFor()
    // stops at the first match.
    auto call = [&](const QString &id, const QString &name, const QJsonObject &args) {
        assistant().broadcast({{"type", "client_tool_call"}, {"tool_call_id", id}, {"tool_name", name},
                               {"arguments", args}});
        EXPECT_TRUE(until([&] { return !resultFor(id).isEmpty(); })) << id.toStdString();
        return resultFor(id);
    };
    // The kind sits in the error object nested inside the result; a reply without one gives an
    // empty string.
    auto kind = [](const QJsonObject &r) {
        return r.value("result").toObject().value("error").toObject().value("kind").toString();
    };
    // Before the editor is loaded: bad arguments first, then the editor.
    EXPECT_EQ(kind(call("c1", "rename_speaker", {})), "invalid_args");
    EXPECT_EQ(kind(call("c2", "undo", {})), "editor_not_initialized");
    // The failure is told twice: as plain text at the top level, and as an object with a kind and
    // a retry hint inside the result.
    const QJsonObject unknown = call("c3", "editor.delete_range", {});
    EXPECT_EQ(kind(unknown), "unknown_tool");
    EXPECT_EQ(unknown.value("error").toString(), "This build has no handler for \"editor.delete_range\".");
    EXPECT_TRUE(unknown.value("result").toObject().value("error").toObject().contains("retry_hint"));

    open();
    // A legacy name maps to its row; a row whose action cannot be built is an internal error.
    EditorActionRegistry::setFactoryForTesting("delete_fillers", [](EditorActionHost &) { return nullptr; });
    const QJsonObject fillers = call("c4", "remove_filler_words", {});
    EXPECT_EQ(kind(fillers), "internal_error");
    EXPECT_EQ(fillers.value("error").toString(), "The editor could not build a handler for \"delete_fillers\".");
    // A call that failed is still listed among the executions.
    ASSERT_FALSE(st().toolExecutions.isEmpty());
    EXPECT_EQ(st().toolExecutions.last().toolName, "delete_fillers");

    // Nothing to undo: the outcome goes back as it is, and the status query knows the call.
    const QJsonObject undo = call("c5", "undo", {});
    // Nothing to undo is an ordinary outcome, so the top-level error stays null and the status
    // tells the story.
    EXPECT_TRUE(undo.value("error").isNull());
    EXPECT_EQ(undo.value("result").toObject().value("status").toString(), "nothing_to_do");
    // Sent after c5 was answered, so the reply must come from what the client remembers about
    // finished calls.
    assistant().broadcast({{"type", "tool_status_query"}, {"tool_call_id", "c5"}});
    ASSERT_TRUE(until([&] { return !received("tool_status_response").isEmpty(); }));
    EXPECT_TRUE(received("tool_status_response")[0].value("known").toBool());
    EXPECT_TRUE(received("tool_status_response")[0].value("completed").toBool());
}

TEST_F(AssistantCubitTest, StopOfflineLeavesNothingPendingAndAnUnansweredStopEndsTheTurnAfterFiveSeconds)
{
    // The script ends in the middle of a streamed reply and has no step that acknowledges a
    // cancel, so the timeout is what ends the turn.
    assistant().setScript(steps(R"([{"expect": "user_message"}, {"send": {"type": "agent_message", "content": "Working", "streaming": true}}])"));
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));
    // Without a connection a stop reaches nobody and leaves nothing pending.
    runTask(a.disconnect());
    EXPECT_EQ(st().status, AssistantConnectionStatus::disconnected);
    // Called without a connection on purpose; the check that follows makes sure no stop is left
    // waiting for an answer.
    a.cancelProcessing();
    EXPECT_FALSE(a.socket()->stopRequested());
    // A message typed meanwhile is refused, not dropped unannounced.
    const int messagesBefore = int(st().messages.size());
    // The result tells the caller that nothing was sent, and the thread must not gain a bubble for
    // the refused text.
    EXPECT_FALSE(a.sendMessage("lost?"));
    EXPECT_EQ(st().messages.size(), messagesBefore);
    EXPECT_EQ(logged("EditorAssistant: Cannot send - not connected"), 1);
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));

    ASSERT_TRUE(a.sendMessage("do it"));
    // Waits for the user's message and the started reply, so the stop has a partial reply to
    // close.
    ASSERT_TRUE(until([&] { return st().messages.size() == 2; }));
    a.cancelProcessing();
    // The bubble is closed at once, while isProcessing lasts until the stop is answered or times
    // out.
    EXPECT_TRUE(st().messages.last().isComplete);
    // The double must have seen the request before the clock moves, so that the five seconds run
    // on a stop that was really sent.
    ASSERT_TRUE(until([&] { return received("cancel_request").size() == 1; }));
    // 4999 + 1 = 5000 ms: still busy just before the limit, and done exactly at it.
    m_timers.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(st().isProcessing);
    m_timers.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(st().isProcessing);
    EXPECT_EQ(st().messages.last().content, "Action cancelled.");
    EXPECT_EQ(logged("EditorAssistant: cancel_ack timeout"), 1);
}

TEST_F(AssistantCubitTest, NewConversationClearsTheThreadAndIsNotDisturbedByTheOldSocket)
{
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected && st().catalogAsk; }));
    ASSERT_TRUE(a.sendMessage("hello"));
    // With no script set, the double replies by its own rules, which makes two messages: the
    // question and the answer.
    ASSERT_TRUE(until([&] { return !st().isProcessing && st().messages.size() == 2; }));
    // Kept to compare addresses; it is not dereferenced after the new conversation has started.
    EditorWebSocketService *old = a.socket();

    // The commit set here shows up twice below: in the cleared thread, rec-1/42, and in the
    // address of the new connection.
    a.switchToCommit(42);
    runTask(a.startNewConversation());
    EXPECT_NE(a.socket(), old);
    EXPECT_EQ(assistant().clearedThreads(), QStringList{"rec-1/42"});
    // One open connection means that the old one is gone and the new one is up.
    ASSERT_TRUE(until([&] { return assistant().openConnections() == 1 && st().isConnected; }));
    // Let the old socket finish closing: the new conversation stays as it is.
    m_timers.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(st().status, AssistantConnectionStatus::connected);
    EXPECT_TRUE(st().isConnected);
    EXPECT_TRUE(st().messages.isEmpty());
    EXPECT_EQ(QUrlQuery(assistant().lastConnectionUrl()).queryItemValue("commit_id"), "42");
}

TEST_F(AssistantCubitTest, MissingTokenShowsTheExpiredSession)
{
    // With no co_ keyword this lambda is a plain function, so the exception leaves the call itself
    // and not an awaited task. It has to end as state all the same, since runTask() below must
    // return normally.
    auto &a = makeAssistant([]() -> QCoro::Task<QString> { throw std::runtime_error("no credentials"); });
    runTask(a.connect());
    EXPECT_EQ(st().status, AssistantConnectionStatus::error);
    EXPECT_EQ(st().errorMessage, QString::fromLatin1(EditorAssistantCubit::sessionExpiredText));
    // A retry would ask the same callback for a token, so none is scheduled.
    EXPECT_FALSE(a.socket()->reconnectScheduled());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// No script is set, so the double itself turns the typed text into tool calls. This covers the
// whole way from a message to the engine and back.
TEST_F(AssistantCubitTest, RuleBasedAssistantTurnsRequestsIntoToolCallsAndKeepsTheThread)
{
    const auto handle = open();
    EditorActionRegistry::setFactoryForTesting(
        "delete_phrases", [](EditorActionHost &) { return std::make_unique<EngineToolForTest>("delete_phrases"); });
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().sessionHydrated && st().catalogAsk; }));
    // A first conversation hydrates with an empty history, so the flag and not the message count
    // tells when it is ready.
    EXPECT_TRUE(st().messages.isEmpty());

    ASSERT_TRUE(a.sendMessage("Delete the word bravo"));
    ASSERT_TRUE(until([&] { return !st().isProcessing && st().messages.size() == 2; }));
    // Proves that the word was staged in the engine, not merely reported as applied.
    EXPECT_EQ(runTask(handle->getPendingGroups()).size(), 1u);
    ASSERT_EQ(st().messages[1].toolExecutions.size(), 1);
    EXPECT_EQ(st().messages[1].toolExecutions[0].result->value("status").toString(), "applied");
    EXPECT_FALSE(st().messages[1].content.isEmpty());
    ASSERT_TRUE(until([&] { return st().inlineAsk.has_value(); })); // follow-up suggestions

    // A tool whose action cannot be built is reported back.
    EditorActionRegistry::setFactoryForTesting("delete_fillers", [](EditorActionHost &) { return nullptr; });
    ASSERT_TRUE(a.sendMessage("remove filler words"));
    ASSERT_TRUE(until([&] { return !st().isProcessing && st().messages.size() == 4; }));
    EXPECT_EQ(st().messages[3].content,
              "I couldn't do that: The editor could not build a handler for \"delete_fillers\".");

    // A later conversation about the same recording restores the thread.
    a.close();
    auto &again = makeAssistant();
    runTask(again.connect());
    ASSERT_TRUE(until([&] { return st().sessionHydrated && st().messages.size() == 4; }));
    EXPECT_EQ(st().messages[0].content, "Delete the word bravo");
    EXPECT_EQ(st().messages[1].toolExecutions.size(), 1);
    // The stored thread has 8 entries where the assistant shows 4 messages, because the entries
    // that make up one reply merge into one bubble.
    EXPECT_EQ(assistant().thread(m_cloud->settings().user.sub, "rec-1", "base").size(), 8);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// An edit that finishes only when the test lets it.
class HeldAction final : public EditorAction {
public:
    // The gate is shared: the test keeps one reference to open it later, and each action that is
    // built holds another.
    explicit HeldAction(std::shared_ptr<Completion> gate) : m_gate(std::move(gate)) {}
    QString name() const override { return "delete_silences"; }
    const EditorActionSpec &spec() const override { return EditorActionRegistry::registrationFor(name())->spec; }
    QCoro::Task<ActionOutcome> run(ActionContext &, std::any) override
    {
        // The copy lives in the coroutine frame, so the gate stays valid even if the action is
        // destroyed while the run is waiting.
        auto gate = m_gate;
        co_await gate->wait();
        // Reached after the test opens the gate, by which time the call has long been answered
        // with a timeout.
        co_return ActionOutcome::staged(QString("held"), {"1"}, {});
    }

private:
    std::shared_ptr<Completion> m_gate;
};

TEST_F(AssistantCubitTest, TimedOutToolStopsTheStagingAndLeavesAClosedSessionAlone)
{
    open();
    auto gate = Completion::create();
    EditorActionRegistry::setFactoryForTesting("delete_silences",
                                               [gate](EditorActionHost &) { return std::make_unique<HeldAction>(gate); });
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));
    // The timeout is given in seconds, so 0.25 becomes the 250 ms seen in the error text.
    assistant().broadcast({{"type", "client_tool_call"}, {"tool_call_id", "t1"}, {"tool_name", "delete_silences"},
                           {"timeout", 0.25}});
    // The call must have started before the clock moves; otherwise its timer would begin after the
    // advance and not run out.
    ASSERT_TRUE(until([&] { return !st().toolExecutions.isEmpty(); }));
    m_timers.advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(until([&] { return !resultFor("t1").isEmpty(); }));
    EXPECT_EQ(resultFor("t1").value("error").toString(), "Tool call timed out after 250 ms");
    // Answering the call does not stop the edit, so the session is also asked, once, to cancel the
    // staging.
    EXPECT_EQ(count("requestStagingCancel"), 1);

    // The session goes away before the edit ends: nothing reaches it afterwards.
    m_session->close();
    settle();
    // Taken after the close has settled, so calls made by closing are part of it and later ones
    // stand out.
    const QStringList before = *m_calls;
    // Lets the edit finish with a staged outcome. It must neither reach the closed session nor
    // send a second answer for t1.
    gate->complete();
    settle();
    EXPECT_EQ(*m_calls, before);
    EXPECT_EQ(received("tool_result").size(), 1);
    // TearDown() clears the other two names, so this one is cleared here.
    EditorActionRegistry::setFactoryForTesting("delete_silences", {});
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(AssistantCubitTest, FeedbackDialogAnswersItsCallAndPanelVotesCountForFiveSeconds)
{
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));
    // Sends one feedback request and returns the result part of its answer.
    auto ask = [&](const QString &id, const QJsonObject &args) {
        assistant().broadcast({{"type", "client_tool_call"}, {"tool_call_id", id}, {"tool_name", "ask_for_feedback"},
                               {"arguments", args}});
        EXPECT_TRUE(until([&] { return !resultFor(id).isEmpty(); })) << id.toStdString();
        return resultFor(id).value("result").toObject();
    };
    // No callback is set yet, so the call is answered as skipped instead of being left open.
    EXPECT_EQ(ask("f0", {}), (QJsonObject{{"skipped", true}})); // no dialog to show

    QStringList questions;
    // Captured by reference below, so changing it between calls changes what the dialog answers.
    std::optional<AskForFeedbackResult> next = AskForFeedbackResult{QString("up"), std::nullopt, {"fast"}};
    a.onAskForFeedback = [&](QString question, std::optional<QString>) -> QCoro::Task<std::optional<AskForFeedbackResult>> {
        questions << question;
        co_return next;
    };
    // A blank question reaches the dialog as an empty string, while a missing one is replaced by
    // the default text, as the list of questions shows further down.
    EXPECT_EQ(ask("f1", {{"question", "   "}}),
              (QJsonObject{{"signal", "up"}, {"skipped", false}, {"tags", QJsonArray{"fast"}}}));
    // Without a value the dialog counts as dismissed, which gives the same answer as having no
    // dialog.
    next.reset();
    EXPECT_EQ(ask("f2", {}), (QJsonObject{{"skipped", true}}));
    EXPECT_EQ(questions, (QStringList{"", "How was your experience?"}));

    // This vote is tied to a panel and not to a message. Its mark is dropped after five seconds,
    // checked at 4999 ms and again one millisecond later.
    EXPECT_TRUE(runTask(a.submitUserSignal("", "down", "panel_thumbs", QString("mixer"))));
    EXPECT_TRUE(st().submittedPanelFeedbackKeys.contains("mixer"));
    m_timers.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(st().submittedPanelFeedbackKeys.contains("mixer"));
    m_timers.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(st().submittedPanelFeedbackKeys.contains("mixer"));

    runTask(a.disconnect());
    // Offline the signal is refused, and no thumb may be booked for it, or the state would show a
    // vote that was not sent.
    EXPECT_FALSE(runTask(a.submitUserSignal("", "up", "chat_thumbs", std::nullopt, std::nullopt, {}, QString("m"))));
    EXPECT_TRUE(st().chatThumbsByMessageId.isEmpty());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(AssistantCubitTest, FinishedSuggestionIsHeldBackUntilAnEditLands)
{
    open();
    EditorActionRegistry::setFactoryForTesting(
        "delete_phrases", [](EditorActionHost &) { return std::make_unique<EngineToolForTest>("delete_phrases"); });
    auto &a = makeAssistant();
    runTask(a.connect());
    ASSERT_TRUE(until([&] { return st().isConnected; }));
    const QString suggestions = QString::fromLatin1(AskUserRequest::legacySuggestionsId);
    const QString label = "Remove filler words";
    // Counts what the double has received, so a tap that is held back does not show up here.
    auto userMessages = [&] { return received("user_message").size(); };

    // The first tap on a suggestion is sent as an ordinary message, and its label is marked as
    // completed when the turn has run.
    a.submitAskUserAnswer(suggestions, {label}, {}, suggestions);
    ASSERT_TRUE(until([&] { return st().completedSuggestionLabels.contains(label); }));
    // The counter starts at 0 on completion and tells whether a repeat of the suggestion could do
    // anything new.
    EXPECT_EQ(st().editsSinceSuggestionCompletion.value(label), 0);

    // Nothing changed since: the tap is held for confirmation, not sent.
    a.submitAskUserAnswer(suggestions, {label}, {}, suggestions);
    EXPECT_EQ(st().pendingReplayConfirmLabel, label);
    // Gives a message sent by mistake the time to arrive; without it the count of 1 would prove
    // little.
    settle();
    EXPECT_EQ(userMessages(), 1);

    // A typed message drops the pending confirmation. Its deletion is staged in the engine and
    // raises the counter from 0 to 1.
    ASSERT_TRUE(a.sendMessage("delete the word charlie"));
    EXPECT_FALSE(st().pendingReplayConfirmLabel);
    ASSERT_TRUE(until([&] { return !st().isProcessing && st().editsSinceSuggestionCompletion.value(label) == 1; }));
    // With one edit since completion the same tap goes straight through. The three messages are
    // the first tap, the typed request and this tap.
    a.submitAskUserAnswer(suggestions, {label}, {}, suggestions);
    ASSERT_TRUE(until([&] { return userMessages() == 3; }));
    EXPECT_EQ(received("user_message").last().value("content").toString(), label);
}

} // namespace
} // namespace corvane::testing
