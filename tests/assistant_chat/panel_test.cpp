// The assistant panel over a real editing session (libveskeditor.so) and the
// assistant double: when it connects, the send rules, the pending-edit bar,
// and a conversation that deletes a filler word.

#include "app_window_tree.h"
#include "assistant_fixture.h"
#include "editing_fixture.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/assistant/editor_text_utils.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/session_compositions.h"
#include "app/views/editor/assistant/assistant_chat_content.h"
#include "app/views/editor/assistant/assistant_chat_input.h"
#include "app/views/editor/assistant/assistant_message_bubble.h"
#include "app/views/editor/assistant/editor_assistant_panel.h"
#include "editor_ui/runtime/theme_manager.h"
#include "app/views/editor/assistant/assistant_action_catalog.h"
#include "app/views/editor/assistant/assistant_header.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "app/views/editor/assistant/completed_edits.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QUrlQuery>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// A coroutine that takes its text by value, so the token lives in the coroutine's own frame. The
// lambdas that call it are plain functions, and nothing of theirs has to survive until the task is
// awaited.
QCoro::Task<QString> panelToken(QString t) { co_return t; }

// An engine tool run as the engine runs it: the call goes over unchanged and
// its staged groups come back.
class EngineToolForPanel final : public EditorAction {
public:
    explicit EngineToolForPanel(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    const EditorActionSpec &spec() const override { return EditorActionRegistry::registrationFor(m_name)->spec; }
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override
    {
        // Throws std::bad_any_cast if the caller passes another type of arguments.
        const auto call = std::any_cast<EngineToolArgs>(args);
        // The engine takes and returns JSON text. The call's id, the tool's name and the arguments
        // go in under the keys it reads, and the answer holds either "error" or "result".
        const QJsonObject request{{"tool_call_id", call.toolCallId}, {"tool_name", m_name}, {"arguments", call.arguments}};
        auto running = context.editor()->executeAssistantTool(
            QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
        const std::string reply = co_await std::move(running);
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
        if (answer.contains("error"))
            co_return ActionOutcome::failed(answer.value("error").toString());
        const QJsonObject result = answer.value("result").toObject();
        QStringList groups;
        // The engine gives group ids as numbers while the outcome takes strings, so 1 becomes "1".
        for (const QJsonValue &g : result.value("group_ids").toArray())
            groups << QString::number(g.toInteger());
        co_return ActionOutcome::staged(result.value("description").toString(), groups, result);
    }

private:
    QString m_name;
};

// Joins two harnesses: a real editing session from one base and the assistant double from the
// other. A test usually opens the recording, makes the assistant, makes the panel and then sets
// the two notifiers. connectedPanel() does all of this; tests that look at the steps between do it
// by hand.
class AssistantPanelTest : public EditingSessionTest, public AssistantDoubleHarness {
protected:
    // The generated recording, with a filler word spoken in it.
    static void SetUpTestSuite()
    {
        // Runs once for the suite. The base goes first, so that the transcript holding "um" is the
        // last one written to speech.json.
        EditingSessionTest::SetUpTestSuite();
        namespace fx = corvane::engine::fixtures;
        fx::Recording recording = fx::makeRecording({});
        // Changes the text of the fourth word and leaves its other fields as generated, so the
        // word keeps its place in the recording.
        recording.transcript.words[3].text = "um";
        fx::writeTranscript(recording, path("speech.json").toStdString());
    }

    void SetUp() override
    {
        EditingSessionTest::SetUp();
        // The double runs on the same clock and timers as the assistant and the panel, so one
        // advance moves them all.
        startDouble(m_clock, m_timers);
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        m_window = AppWindowTree::build(m_theme, QSize(400, 760), &m_root);
        // The factory is static state of the registry: it sends delete_phrases to the engine for
        // this test and would leak into later tests if TearDown did not clear it.
        EditorActionRegistry::setFactoryForTesting(
            "delete_phrases", [](EditorActionHost &) { return std::make_unique<EngineToolForPanel>("delete_phrases"); });
    }
    void TearDown() override
    {
        // The order matters. The panel holds raw pointers to the assistant and the session, so the
        // window goes first. The assistant is closed and destroyed next, while the double it talks
        // to still runs, and the session goes last with the base.
        m_window.reset();
        // Null when the test failed before making an assistant; already closed when the test did
        // that itself.
        if (m_assistant && !m_assistant->isClosed())
            m_assistant->close();
        m_assistant.reset();
        EditorActionRegistry::setFactoryForTesting("delete_phrases", {});
        stopDouble();
        EditingSessionTest::TearDown();
    }

    // Call open() first: the commit id and m_session are read here.
    EditorAssistantCubit &makeAssistant()
    {
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        // m_token is read at the time of the call, so a reconnection uses the value it has by
        // then.
        env.accessToken = [this] { return panelToken(m_token); };
        env.assistantUrl = httpUrl();
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_assistant = std::make_unique<EditorAssistantCubit>(true, state().currentCommitId, "rec-1", env);
        m_assistant->setTranscriptEditCubit(m_session.get());
        return *m_assistant;
    }

    // Call makeAssistant() first, because the config copies its raw pointer. The config also takes
    // the addresses of the two notifiers, which is how a test later tells the panel that the
    // editor is ready and the route has settled.
    EditorAssistantPanel &makePanel()
    {
        EditorAssistantPanelConfig config;
        config.transcriptEditCubit = m_session.get();
        config.editorReady = &m_editorReady;
        config.routeSettled = &m_routeSettled;
        config.assistant = m_assistant.get();
        m_panel = new EditorAssistantPanel(config, m_root, ui::KitTime{m_clock, m_timers});
        m_root->layout()->addWidget(m_panel);
        m_window->show();
        return *m_panel;
    }

    // Opens the recording, makes the assistant and the panel, and lets it connect.
    EditorAssistantPanel &connectedPanel()
    {
        open();
        makeAssistant();
        auto &panel = makePanel();
        // Both notifiers are needed before the panel connects; the test below sets them one at a
        // time to show it.
        m_editorReady.setValue(true);
        m_routeSettled.setValue(true);
        // Waits for the session to be hydrated as well as connected, so a test does not begin
        // before the history is in. This is EXPECT because ASSERT needs a function returning void.
        EXPECT_TRUE(until([&] { return m_assistant->state().isConnected && m_assistant->state().sessionHydrated; }));
        settle();
        return panel;
    }

    // Goes through the field and the Return key as a user would. It does not settle afterwards, so
    // the caller can look at the state right after the key press, such as the busy step before a
    // reply.
    void typeAndSend(const QString &text)
    {
        m_panel->input()->setText(text);
        m_panel->input()->field()->setFocus();
        QTest::keyClick(m_panel->input()->field(), Qt::Key_Return);
    }

    void snapshot(const QString &name, bool settleFirst = true)
    {
        // Pass false to picture a passing state: settling would let the reply arrive and take the
        // thinking indicator away.
        if (settleFirst)
            settle();
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        m_window->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/") + name + QStringLiteral(".png"));
    }

    // Usable after makeAssistant(), as it reads through m_assistant.
    const EditorAssistantState &ast() const { return m_assistant->state(); }

    ui::ThemeManager m_theme{ui::Brightness::light};
    QWidget *m_root = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    BoolNotifier m_editorReady{false};
    BoolNotifier m_routeSettled{false};
    std::unique_ptr<EditorAssistantCubit> m_assistant;
    EditorAssistantPanel *m_panel = nullptr;
};

TEST_F(AssistantPanelTest, ConnectsOnceWhenTheEditorIsReadyAndTheRouteSettledTellingTheCompositionFirst)
{
    open();
    ASSERT_TRUE(state().currentCommitId);
    makeAssistant();
    auto &panel = makePanel();
    settle();
    // Neither condition holds yet; below, readiness alone still opens no connection and shows no
    // content.
    EXPECT_EQ(assistant().connectionCount(), 0);
    EXPECT_FALSE(panel.content());

    m_editorReady.setValue(true);
    settle();
    EXPECT_EQ(assistant().connectionCount(), 0);
    EXPECT_FALSE(panel.content());

    m_routeSettled.setValue(true);
    ASSERT_TRUE(until([&] { return ast().isConnected; }));
    EXPECT_EQ(assistant().connectionCount(), 1);
    // The composition travels in the connection's address, so the assistant knows it before the
    // first message.
    EXPECT_EQ(QUrlQuery(assistant().lastConnectionUrl()).queryItemValue("commit_id"),
              QString::number(*state().currentCommitId));
    EXPECT_TRUE(panel.content());

    // Further notifications do not connect again.
    m_editorReady.setValue(false);
    // A full change from false to true, with the route still settled, repeats the condition that
    // connected the first time. The count must stay at 1.
    m_editorReady.setValue(true);
    settle();
    EXPECT_EQ(assistant().connectionCount(), 1);
}

TEST_F(AssistantPanelTest, SendRulesBlanksBusyTheAnalysisGateAndARefusedSendKeepsTheText)
{
    auto &panel = connectedPanel();
    AssistantChatInput *input = panel.input();

    // The input lets blanks through to the panel, which refuses them: nothing is sent and the
    // three spaces stay in the field.
    typeAndSend("   ");
    EXPECT_TRUE(received("user_message").isEmpty());
    EXPECT_EQ(input->text(), "   ");

    // While the editor analyses audio nothing is sent.
    TranscriptEditChanges analysing;
    analysing.isAnalyzingAudio = true;
    // Pushes a made-up state into the session, so the gate is tested without a real analysis
    // running.
    m_session->emitSnapshot(state().copyWith(analysing));
    typeAndSend("cut the intro");
    settle();
    EXPECT_TRUE(received("user_message").isEmpty());
    EXPECT_EQ(input->text(), "cut the intro");
    TranscriptEditChanges done;
    done.isAnalyzingAudio = false;
    // Lifts the gate again; otherwise the sends below would be held back by the analysis and not
    // by the lost connection they are meant to show.
    m_session->emitSnapshot(state().copyWith(done));

    // A message the assistant cannot take stays, with a word why.
    runTask(m_assistant->disconnect());
    settle();
    typeAndSend("cut the intro");
    EXPECT_EQ(input->text(), "cut the intro");
    EXPECT_EQ(input->notice(), QString::fromLatin1(EditorAssistantPanel::notSentText));
    // The earlier refusals happened while connected and do not write this line, so the count is
    // exactly 1.
    EXPECT_EQ(logged("EditorAssistant: Cannot send - not connected"), 1);
    // One more character is enough to take the notice away.
    input->setText("cut the intro!");
    EXPECT_TRUE(input->notice().isEmpty());

    // Connected again: sent and cleared; while busy a second message is neither sent nor cleared.
    runTask(m_assistant->connect());
    ASSERT_TRUE(until([&] { return ast().isConnected; }));
    typeAndSend("hello there");
    EXPECT_TRUE(input->text().isEmpty());
    // Checked straight after the key press, with no event loop in between. This proves that the
    // next message falls into the busy period.
    ASSERT_TRUE(ast().thinkingStep == ThinkingStep::thinking);
    typeAndSend("and more");
    EXPECT_EQ(input->text(), "and more");
    // Waits for the turn to end before counting, which gives a wrongly sent second message time to
    // show up.
    ASSERT_TRUE(until([&] { return received("user_message").size() >= 1 && !ast().isProcessing; }));
    // Of all the texts tried in this test, "hello there" alone reached the assistant.
    EXPECT_EQ(received("user_message").size(), 1);
    EXPECT_EQ(received("user_message")[0].value("content").toString(), "hello there");
}

TEST_F(AssistantPanelTest, AConversationDeletesAFillerWordAndTheEditBarAppliesIt)
{
    auto &panel = connectedPanel();
    // A new conversation: the divider stands over the double's opening suggestions, not alone.
    ASSERT_TRUE(until([&] { return panel.content() && panel.content()->shownRequest().has_value(); }));
    settle();
    ASSERT_TRUE(panel.content()->askView());
    EXPECT_TRUE(panel.content()->askView()->isVisible());
    QStringList offered;
    // value(0) gives an empty question when there is none, so the check on the label fails cleanly
    // instead of reading past the list.
    for (const AskUserOption &o : panel.content()->shownRequest()->questions.value(0).options)
        offered << o.label;
    EXPECT_TRUE(offered.contains("Remove filler words")) << offered.join(u'|').toStdString();
    snapshot(QStringLiteral("assistant_chat_panel_welcome_light"));
    typeAndSend("delete the word um");
    // The turn has started: the indicator stands in for the reply.
    ASSERT_TRUE(panel.content());
    // No settle since the Return key: the reply needs the event loop, so the indicator can still
    // be seen here.
    ASSERT_TRUE(panel.content()->thinkingIndicator());
    snapshot(QStringLiteral("assistant_chat_panel_thinking_light"), false);
    // Two messages make a finished turn: the user's at index 0 and the reply at index 1.
    ASSERT_TRUE(until([&] { return !ast().isProcessing && ast().messages.size() == 2; }));
    settle();
    // The first pending group is selected, without moving the player.
    ASSERT_TRUE(until([&] { return panel.pendingCount() == 1; }));
    EXPECT_EQ(panel.pendingIndex(), 0);
    ASSERT_TRUE(until([&] { return state().selectedGroupId.has_value(); }));
    // The panel chose this group by itself, so no arrival is recorded. Stepping by hand does
    // record one, as the test of Next and Previous shows.
    EXPECT_FALSE(m_session->compositions().groupArrival().has_value());
    ASSERT_TRUE(panel.editBar());

    // The reply lists its completed edit, then types out its text.
    AssistantChatContent *content = panel.content();
    ASSERT_TRUE(content);
    AssistantMessageBubble *reply = content->bubbleAt(1);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->showsCompletedEdits());
    // The reply is revealed in stages. Time moves in two steps with a settle between them, so that
    // work queued by the first stage can start before the three seconds carry the text to its end.
    m_timers.advance(650ms);
    settle();
    m_timers.advance(3s);
    settle();
    EXPECT_EQ(reply->revealStage(), AssistantRevealStage::complete);
    // The raw message may carry suggestions; the first half of the parsed pair is the text without
    // them, and that is what the bubble should show.
    EXPECT_EQ(reply->shownText(), EditorTextUtils::parseMessageWithSuggestions(ast().messages[1].content).first);
    snapshot(QStringLiteral("assistant_chat_panel_reply_light"));
    m_theme.setBrightness(ui::Brightness::dark);
    snapshot(QStringLiteral("assistant_chat_panel_reply_dark"));

    // The keyboard alone reaches the input's buttons, the suggestions and the edit bar.
    m_window->activateWindow();
    // Without an active window QApplication::focusWidget() is null and the walk below cannot
    // begin.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    panel.input()->focusField();
    settle();
    QSet<QString> reached;
    // Forty presses are a fixed bound, so a focus chain that goes round cannot hang the test. The
    // names go into a set: neither their order nor a second visit matters.
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        if (auto *button = qobject_cast<ui::VeskButton *>(focus))
            reached << button->config().label.value_or(button->config().tooltip.value_or(QString()));
        if (qobject_cast<AssistantSuggestionChip *>(focus))
            reached << QStringLiteral("chip");
        if (qobject_cast<AssistantApplyAllButton *>(focus))
            reached << QStringLiteral("apply");
        // The key goes to the widget that has the focus now; the next round reads the focus again.
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // "Start dictation" is among the stops because the field is empty after the send; with text in
    // it the button would be Send.
    for (const char *stop : {"Actions", "Start dictation", "chip", "Discard All", "apply"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(stop))) << stop;

    bool umPending = false;
    for (const auto &w : words())
        umPending |= w.text == "um" && w.isPendingDelete;
    // A staged deletion leaves the word in the transcript and marks it. It is gone after the edit
    // is applied, as checked at the end.
    EXPECT_TRUE(umPending);

    // "Apply all" reaches the session.
    auto *bar = qobject_cast<AssistantEditBar *>(panel.editBar());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->navigator()->label(), "1 / 1");
    bar->applyButton()->activate();
    ASSERT_TRUE(until([&] { return !state().hasPendingEdits; }));
    settle();
    EXPECT_EQ(panel.pendingCount(), 0);
    // The bar exists while edits are pending, so it goes together with the last one and `bar` must
    // not be used from here on.
    EXPECT_FALSE(panel.editBar());
    bool umLeft = false;
    for (const auto &w : words())
        umLeft |= w.text == "um";
    EXPECT_FALSE(umLeft);
}

TEST_F(AssistantPanelTest, DiscardAllReachesTheSessionAndNextAndPreviousStopAtTheEnds)
{
    auto &panel = connectedPanel();
    typeAndSend("delete the word bravo");
    // Waits until the turn is over as well, since a busy panel would refuse the second message.
    ASSERT_TRUE(until([&] { return !ast().isProcessing && panel.pendingCount() == 1; }));
    typeAndSend("delete the word charlie");
    ASSERT_TRUE(until([&] { return !ast().isProcessing && panel.pendingCount() == 2; }));
    settle();
    // Kept for the failure message further down; the steps below reach the same place from either
    // index.
    const int start = panel.pendingIndex();
    panel.onPreviousEdit();
    panel.onPreviousEdit();
    EXPECT_EQ(panel.pendingIndex(), 0);
    panel.onNextEdit();
    panel.onNextEdit();
    // With two edits the indexes are 0 and 1. Two Next presses from 0 go to 1 and stay there;
    // wrapping round would end at 0.
    EXPECT_EQ(panel.pendingIndex(), 1);
    ASSERT_TRUE(until([&] { return m_session->compositions().groupArrival().has_value(); })) << start;

    // "Discard All" asks first, then reaches the session.
    auto *bar = qobject_cast<AssistantEditBar *>(panel.editBar());
    ASSERT_TRUE(bar);
    bar->discardButton()->accessiblePress();
    settle();
    auto *modal = m_window->findChild<ui::ConfirmationModal *>();
    ASSERT_TRUE(modal);
    // Opening the dialog must change nothing yet: the edits are still pending until its action is
    // pressed.
    EXPECT_TRUE(state().hasPendingEdits);
    // The confirming button is found by its object name, and its callback is run directly.
    modal->findChild<ui::VeskButton *>("dialog-action")->config().onPressed();
    ASSERT_TRUE(until([&] { return !state().hasPendingEdits; }));
    settle();
    EXPECT_EQ(panel.pendingCount(), 0);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(AssistantPanelTest, AnotherCompositionIsToldOnceAndAnUnchangedOneNotAtAll)
{
    connectedPanel();
    const qint64 first = *state().currentCommitId;
    // A state change that keeps the composition tells nothing.
    TranscriptEditChanges busy;
    busy.isBusy = true;
    // The snapshot differs from the last one but has the same commit id, so no set_commit may
    // follow.
    m_session->emitSnapshot(state().copyWith(busy));
    settle();
    EXPECT_TRUE(received("set_commit").isEmpty());

    ASSERT_EQ(runTask(m_session->compositions().createCommit("Short cut")), EditResult::applied);
    // Without a new id the wait below would have nothing to report, so this stops the test early.
    ASSERT_NE(*state().currentCommitId, first);
    ASSERT_TRUE(until([&] { return received("set_commit").size() == 1; }));
    EXPECT_EQ(received("set_commit")[0].value("commit_id").toInteger(), *state().currentCommitId);
    settle();
    // Counted again after settling, to catch a second notice that arrives late.
    EXPECT_EQ(received("set_commit").size(), 1);
}

TEST_F(AssistantPanelTest, RetryInTheErrorViewConnectsAgain)
{
    open();
    int tokenCalls = 0;
    EditorAssistantEnvironment env;
    env.clock = &m_clock;
    env.timers = &m_timers;
    // Built by hand instead of with makeAssistant(), because the token source must fail once. The
    // lambda is no coroutine, so the first call throws out of the call itself; the second returns
    // the usable token.
    env.accessToken = [this, &tokenCalls]() -> QCoro::Task<QString> {
        if (++tokenCalls == 1)
            throw std::runtime_error("no credentials");
        return panelToken(m_token);
    };
    env.assistantUrl = httpUrl();
    env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    m_assistant = std::make_unique<EditorAssistantCubit>(true, state().currentCommitId, "rec-1", env);
    m_assistant->setTranscriptEditCubit(m_session.get());
    auto &panel = makePanel();
    m_editorReady.setValue(true);
    m_routeSettled.setValue(true);
    ASSERT_TRUE(until([&] { return ast().status == AssistantConnectionStatus::error; }));
    settle();
    auto *error = qobject_cast<AssistantErrorView *>(panel.errorView());
    ASSERT_TRUE(error);
    // The user reads the fixed text about the session, not the exception's "no credentials".
    EXPECT_EQ(error->shownMessage(), QString::fromLatin1(EditorAssistantCubit::sessionExpiredText));
    snapshot(QStringLiteral("assistant_chat_panel_error_light"));

    error->retryButton()->config().onPressed();
    // Retry asks for a token again and this time gets one, so the same assistant object connects.
    ASSERT_TRUE(until([&] { return ast().isConnected; }));
    settle();
    EXPECT_FALSE(panel.errorView());
    EXPECT_TRUE(panel.content());
}

TEST_F(AssistantPanelTest, TheViewFollowsNewContentUntilTheUserScrollsAwayAndAgainAfterSending)
{
    QJsonArray history;
    // Thirty questions and thirty answers make the 60 messages awaited below, enough to overflow
    // the view.
    for (int i = 0; i < 30; ++i) {
        history.append(QJsonObject{{"role", "user"}, {"content", QStringLiteral("Question %1").arg(i)}});
        history.append(QJsonObject{{"role", "assistant"}, {"content", QStringLiteral("Answer %1, at some length so that it wraps.").arg(i)}});
    }
    QJsonArray script;
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_info"}, {"session_id", "s-1"}, {"is_new_session", false}}}});
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_history"}, {"messages", history}}}});
    // Holds the double's answer back until the user's message arrives, so the conversation stays
    // at 60 messages during the scroll checks.
    script.append(QJsonObject{{"expect", "user_message"}});
    script.append(QJsonObject{{"send", QJsonObject{{"type", "agent_message"}, {"content", "Sure."}, {"streaming", false}}}});
    script.append(QJsonObject{{"send", QJsonObject{{"type", "suggestions"}, {"items", QJsonArray{"More"}}}}});
    // The script must be in place before connectedPanel(), since the double plays it on
    // connection.
    assistant().setScript(script);
    auto &panel = connectedPanel();
    QScrollBar *bar = panel.scrollArea()->verticalScrollBar();
    // The range must exceed 200 px because the test later scrolls that far up from the end.
    ASSERT_TRUE(until([&] { return ast().messages.size() == 60 && bar->maximum() > 200; }));
    // Fake time has to pass for the view to reach the end; the settle between the steps lets new
    // layout take effect.
    m_timers.advance(400ms);
    settle();
    m_timers.advance(400ms);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(panel.userScrolledUp());

    // 56 px above the end: no more following.
    bar->setValue(bar->maximum() - 56);
    EXPECT_TRUE(panel.userScrolledUp());
    // The limit lies between these two: 55 px from the end still counts as being there, 56 px
    // counts as scrolled away.
    bar->setValue(bar->maximum() - 55);
    EXPECT_FALSE(panel.userScrolledUp());
    bar->setValue(bar->maximum() - 200);
    ASSERT_TRUE(panel.userScrolledUp());
    const int away = bar->value();

    // Sending follows again, to the end of the reply.
    typeAndSend("one more thing");
    // Sending resets the flag at once, before any reply has come.
    EXPECT_FALSE(panel.userScrolledUp());
    // 60 from the history, the message just sent and its reply.
    ASSERT_TRUE(until([&] { return !ast().isProcessing && ast().messages.size() == 62; }));
    // The reply grows while it is typed out, and the view has to follow. Six rounds give 2.4 s of
    // fake time, with layout settling before each step.
    for (int i = 0; i < 6; ++i) {
        settle();
        m_timers.advance(400ms);
    }
    // Equality with the maximum could hold if the range had shrunk; this also proves that the view
    // moved down.
    EXPECT_GT(bar->value(), away);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Reached by Tab, the conversation shows the focus ring, and its keys
    // scroll it; the ring goes with the keys.
    QApplication::setActiveWindow(m_window.get());
    QScrollArea *scroll = panel.scrollArea();
    // The reason is given explicitly because a plain setFocus() reports Qt::OtherFocusReason, not
    // arrival by keyboard.
    scroll->setFocus(Qt::TabFocusReason);
    auto *ring = scroll->findChild<QWidget *>(QStringLiteral("scroll-focus-ring"));
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    const int end = bar->value();
    QTest::keyClick(scroll, Qt::Key_PageUp);
    EXPECT_LT(bar->value(), end);
    scroll->clearFocus();
    EXPECT_FALSE(ring->isVisible());
}

// A long conversation scrolls with the application's own thin bar, as every
// other panel does: no arrow buttons at its ends, no wide platform gutter.
TEST_F(AssistantPanelTest, ALongConversationScrollsWithTheThinBarWithoutArrowButtons)
{
    QJsonArray history;
    for (int i = 0; i < 20; ++i) {
        history.append(QJsonObject{{"role", "user"}, {"content", QStringLiteral("Question %1").arg(i)}});
        history.append(QJsonObject{{"role", "assistant"}, {"content", QStringLiteral("Answer %1, at some length so that it wraps.").arg(i)}});
    }
    QJsonArray script;
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_info"}, {"session_id", "s-1"}, {"is_new_session", false}}}});
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_history"}, {"messages", history}}}});
    assistant().setScript(script);
    auto &panel = connectedPanel();
    QScrollBar *bar = panel.scrollArea()->verticalScrollBar();
    // Twenty questions and twenty answers; a range above 200 px makes sure there is a bar to
    // measure.
    ASSERT_TRUE(until([&] { return ast().messages.size() == 40 && bar->maximum() > 200; }));
    settle();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), 12);
    // QScrollBar::initStyleOption() is protected, so the option is filled by hand from the bar's
    // own values. The style computes its rectangles from these, and a field left at its default
    // could give a layout the user never sees.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
        // Asks the bar's own style where each arrow would go; an empty rectangle means that no
        // room is kept for it.
        const QRect box = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar);
        EXPECT_TRUE(box.isEmpty()) << "an arrow button of " << box.width() << "x" << box.height();
    }
    snapshot(QStringLiteral("assistant_chat_long_conversation"));
}

TEST_F(AssistantPanelTest, ActionsOpensTheCatalogueAndASecondPressOrClosingAllPopoversClosesIt)
{
    auto &panel = connectedPanel();
    // The catalogue comes from the assistant, so the press waits until it has arrived.
    ASSERT_TRUE(until([&] { return ast().catalogAsk.has_value(); }));
    ui::VeskButton *actions = panel.input()->actionsButton();
    actions->accessiblePress();
    settle();
    EXPECT_TRUE(panel.actionsPopupOpen());
    EXPECT_TRUE(m_window->findChild<AssistantActionsPopup *>());
    // Lets timed opening effects run on the fake clock before the picture is taken.
    m_timers.advance(300ms);
    snapshot(QStringLiteral("assistant_chat_panel_actions_light"));
    actions->accessiblePress();
    settle();
    EXPECT_FALSE(panel.actionsPopupOpen());

    actions->accessiblePress();
    settle();
    ASSERT_TRUE(panel.actionsPopupOpen());
    // Closes the popup from outside, without the button. The panel must notice, or it would go on
    // reporting an open popup.
    ui::OverlayManager::instance().dismissAll();
    settle();
    EXPECT_FALSE(panel.actionsPopupOpen());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(AssistantPanelTest, ThumbsShowUnderTheLastReplyAndUnderRepliesAlreadyRated)
{
    QJsonArray history;
    for (int i = 1; i <= 3; ++i) {
        history.append(QJsonObject{{"role", "user"}, {"content", QStringLiteral("Question %1").arg(i)}});
        // Answer i stands at index 2i - 1, after its question: srv-1 at 1, srv-2 at 3 and srv-3 at
        // 5. The ids are what the ratings refer to.
        history.append(QJsonObject{{"role", "assistant"}, {"content", QStringLiteral("Answer %1").arg(i)},
                                   {"id", QStringLiteral("srv-%1").arg(i)}});
    }
    QJsonArray script;
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_info"}, {"session_id", "s-1"}, {"is_new_session", false}}}});
    script.append(QJsonObject{{"send", QJsonObject{{"type", "session_history"}, {"messages", history}}}});
    // Rates the first answer alone. It is sent after the history, so the message it names is
    // already known.
    script.append(QJsonObject{{"send", QJsonObject{{"type", "feedback_state"}, {"chat", QJsonObject{{"srv-1", "up"}}},
                                                   {"panels", QJsonObject{}}}}});
    assistant().setScript(script);
    auto &panel = connectedPanel();
    ASSERT_TRUE(until([&] { return ast().chatThumbsByMessageId.contains("srv-1"); }));
    settle();
    AssistantChatContent *content = panel.content();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->shownMessages().size(), 6);
    EXPECT_TRUE(content->bubbleAt(1)->showsThumbs());  // rated
    EXPECT_FALSE(content->bubbleAt(3)->showsThumbs()); // neither rated nor last
    EXPECT_TRUE(content->bubbleAt(5)->showsThumbs());  // last
    EXPECT_FALSE(content->bubbleAt(0)->showsThumbs()); // the user's
}

} // namespace
} // namespace corvane::testing
