// The conversation's reveal rules: when the open question shows, which
// messages type out or reveal in stages, the hidden follow-ups, the short
// forms and the fade at the bottom.

#include "chat_fixture.h"

#include "app/views/editor/assistant/assistant_chat_content.h"
#include "app/views/editor/assistant/assistant_message_bubble.h"
#include "app/views/editor/assistant/assistant_thinking_indicator.h"

#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Plays conversations through AssistantChatContent by editing one EditorAssistantState, and checks
// what the view shows and when. Tests change m_state directly or through userTurn, stream and
// endTurn, and push() hands the whole state over as a new config. The first call of content()
// builds the view from the state at that moment; later pushes act as live changes. Requests come
// from question(), which puts a single question in each, uses the lower-cased label as first field
// of an option and allows free text. The fade overlay is tested by itself on a plain scroll area.
AskUserRequest question(const QString &id, AskUserSurface surface, const QStringList &labels,
                        std::optional<QString> prompt = std::nullopt)
{
    AskUserQuestion q;
    q.id = id + QStringLiteral("-q");
    q.surface = surface;
    q.prompt = std::move(prompt);
    q.allowFreeText = true;
    for (const QString &label : labels)
        q.options << AskUserOption{label.toLower(), label, std::nullopt, std::nullopt};
    return AskUserRequest{id, {q}};
}

class ChatContentTest : public ChatViewTest {
protected:
    // The base must run first, because m_root and its layout are used here. The state starts
    // hydrated and connected, so a test gets past the spinner unless it clears sessionHydrated
    // itself.
    void SetUp() override
    {
        ChatViewTest::SetUp();
        m_scroll = new QScrollArea(m_root);
        m_scroll->setWidgetResizable(true);
        m_root->layout()->addWidget(m_scroll);
        m_state.sessionHydrated = true;
        m_state.isConnected = true;
        m_state.status = AssistantConnectionStatus::connected;
    }
    // Builds the view on first use, so a test can fill m_state with earlier messages before the
    // view exists. setWidget gives the view to the scroll area, which belongs to m_root, so
    // nothing here deletes it.
    AssistantChatContent &content()
    {
        if (!m_content) {
            m_content = new AssistantChatContent({m_state, m_scroll, {}, nullptr}, nullptr, m_time);
            m_scroll->setWidget(m_content);
            settle();
        }
        return *m_content;
    }
    // Several fields can be changed before one push, and the view then gets them as a single
    // update.
    void push()
    {
        content().setConfig({m_state, m_scroll, {}, nullptr});
        settle();
    }
    // The user writes and the assistant starts a turn.
    void userTurn(const QString &text)
    {
        m_state.messages << message("user", text);
        m_state.isProcessing = true;
        m_state.thinkingStep = ThinkingStep::thinking;
        push();
    }
    // Extends the last message if the assistant wrote it, and otherwise starts a new one. last()
    // needs a non-empty list, so a message must be there before the first call.
    void stream(const QString &text)
    {
        if (m_state.messages.last().role == QLatin1String("assistant"))
            m_state.messages.last().content += text;
        else
            m_state.messages << message("assistant", text);
        push();
    }
    // Clears the running edits of the state only; a reply that should keep them must take its copy
    // before this call. inlineAsk and currentToolName stay as they are.
    void endTurn()
    {
        m_state.isProcessing = false;
        m_state.thinkingStep = ThinkingStep::idle;
        m_state.toolExecutions.clear();
        push();
    }

    EditorAssistantState m_state;
    QScrollArea *m_scroll = nullptr;
    AssistantChatContent *m_content = nullptr;
};

TEST_F(ChatContentTest, AQuestionShowsEightHundredMsAfterTheReplyStoodStill)
{
    m_state.messages << message("user", "hello") << message("assistant", "Hi.");
    content();
    userTurn("tidy the intro");
    stream("Working on ");
    // The follow-up arrives in the middle of the turn, while the reply is still growing, so it has
    // to be held back.
    m_state.inlineAsk = question("ask-1", AskUserSurface::followUp, {"Keep going", "Stop"}, QStringLiteral("Next?"));
    push();
    stream("it.");
    endTurn();
    EXPECT_FALSE(content().showsAsk());
    advance(500ms);
    stream(" Done."); // still changing: the wait starts again
    // 500 ms had already passed before the text changed. Without a restart the question would
    // appear 300 ms into this stretch.
    advance(799ms);
    EXPECT_FALSE(content().showsAsk());
    advance(1ms);
    EXPECT_TRUE(content().showsAsk());
    // The title is a fixed text for follow-ups, not the prompt "Next?".
    EXPECT_EQ(content().askTitle(), "Suggested actions");
    // A new turn hides it again.
    userTurn("more");
    EXPECT_FALSE(content().showsAsk());
}

TEST_F(ChatContentTest, InlineQuestionsShowAtOnceAndLegacySuggestionsSkipTheWait)
{
    m_state.messages << message("user", "hello") << message("assistant", "Which speaker?");
    // An inline question is shown even though the turn is still processing and a tool is
    // executing.
    m_state.inlineAsk = question("ask-2", AskUserSurface::inline_, {"Ada", "Ben"}, QStringLiteral("Who?"));
    m_state.thinkingStep = ThinkingStep::executing;
    m_state.isProcessing = true;
    content();
    EXPECT_TRUE(content().showsAsk());
    EXPECT_EQ(content().askTitle(), "Questions");

    m_state.thinkingStep = ThinkingStep::idle;
    m_state.isProcessing = false;
    // This has the same surface as a follow-up that waits 800 ms, but carries the legacy id. No
    // time passes between the push and the check.
    m_state.inlineAsk = question(AskUserRequest::legacySuggestionsId, AskUserSurface::followUp, {"Undo that"});
    push();
    EXPECT_TRUE(content().showsAsk());
}

TEST_F(ChatContentTest, FollowUpsTheUserAlreadyAskedForAreHidden)
{
    // The message differs from the label below in its hyphen and exclamation mark, so matching has
    // to ignore punctuation.
    m_state.messages << message("user", "Remove filler-words!") << message("assistant", "Removed 3.");
    content();
    m_state.inlineAsk = question(AskUserRequest::legacySuggestionsId, AskUserSurface::followUp,
                                 {"Remove filler words", "Tighten pauses"});
    push();
    ASSERT_TRUE(content().showsAsk());
    // Stops the test here if there is no request, since the next line reads its first question.
    ASSERT_TRUE(content().shownRequest());
    const QList<AskUserOption> left = content().shownRequest()->questions[0].options;
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].label, "Tighten pauses");
    // question() had set free text to true, so the view has turned it off in the request it shows.
    EXPECT_FALSE(content().shownRequest()->questions[0].allowFreeText);

    // Nothing left: no question at all. A catalogue question is never filtered.
    const QSet<QString> asked{QStringLiteral("remove filler words"), QStringLiteral("tighten pauses")};
    const AskUserRequest followUps =
        question("f", AskUserSurface::followUp, {"Remove filler words", "Tighten pauses"});
    // With both options gone the result is an empty optional, not a request without options. The
    // asked texts are in lower case, the labels are not.
    EXPECT_FALSE(assistantDedupeFollowups(followUps, asked).has_value());
    const AskUserRequest catalog = question("c", AskUserSurface::catalog, {"Remove filler words"});
    EXPECT_EQ(assistantDedupeFollowups(catalog, asked), catalog);
    // With nothing asked so far the request comes back equal, free text included.
    EXPECT_EQ(assistantDedupeFollowups(followUps, {}), followUps);
}

TEST_F(ChatContentTest, AReplyWithEditsRevealsThemFirstAndItsQuestionWaitsEightHundredMore)
{
    m_state.messages << message("user", "hello") << message("assistant", "Hi.");
    content();
    userTurn("delete bravo and charlie");
    // The edits first belong to the running turn, before any reply carries them.
    m_state.toolExecutions = {completedEdit("c1"), completedEdit("c2")};
    m_state.thinkingStep = ThinkingStep::executing;
    push();
    EditorChatMessage reply = message("assistant", "Deleted both.");
    // The reply takes its copy now, because endTurn() empties the list in the state.
    reply.toolExecutions = m_state.toolExecutions;
    m_state.messages << reply;
    m_state.inlineAsk = question("ask-3", AskUserSurface::followUp, {"Undo"}, QStringLiteral("Anything else?"));
    endTurn();
    // Index 3 is the new reply: two earlier messages and the user's request come before it.
    AssistantMessageBubble *bubble = content().bubbleAt(3);
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->revealStage(), AssistantRevealStage::editsAppearing);
    advance(799ms); // 500 + 2 × 150
    EXPECT_EQ(bubble->revealStage(), AssistantRevealStage::editsAppearing);
    advance(1ms);
    EXPECT_EQ(bubble->revealStage(), AssistantRevealStage::complete);
    EXPECT_FALSE(content().showsAsk());
    // The question's wait starts when the reveal is complete, not when the turn ends, so it shows
    // 800 + 800 = 1600 ms after endTurn().
    advance(799ms);
    EXPECT_FALSE(content().showsAsk());
    advance(1ms);
    EXPECT_TRUE(content().showsAsk());
}

TEST_F(ChatContentTest, WhileThinkingTheIndicatorStandsInForTheLastReply)
{
    m_state.messages << message("user", "hello") << message("assistant", "Hi.") << message("user", "go")
                     << message("assistant", "Going");
    m_state.thinkingStep = ThinkingStep::executing;
    m_state.currentToolName = QStringLiteral("Delete bravo");
    m_state.isProcessing = true;
    content();
    EXPECT_EQ(content().form(), AssistantChatForm::list);
    // Index 3, the unfinished "Going", is held back while the indicator is up.
    EXPECT_EQ(content().shownMessages(), (QList<int>{0, 1, 2}));
    ASSERT_TRUE(content().thinkingIndicator());
    EXPECT_EQ(content().thinkingIndicator()->label(), "Delete bravo");
    endTurn();
    EXPECT_EQ(content().shownMessages(), (QList<int>{0, 1, 2, 3}));
    // currentToolName is still set at this point, so it is the end of the turn that removes the
    // indicator, not a cleared name.
    EXPECT_FALSE(content().thinkingIndicator());
    // The finished reply types out; older ones do not.
    EXPECT_EQ(content().bubbleAt(3)->visibleChars(), 0);
    // Three is the full length of "Hi.", so the older reply is shown whole.
    EXPECT_EQ(content().bubbleAt(1)->visibleChars(), 3);
}

TEST_F(ChatContentTest, EmptyConversationsShowTheSpinnerThenTheWelcomeAndSuggestionsThatFadeWhenTheUserWrites)
{
    // Undoes the hydrated start from SetUp before content() builds the view, so the spinner is the
    // first thing it shows.
    m_state.sessionHydrated = false;
    content();
    EXPECT_EQ(content().form(), AssistantChatForm::spinner);
    EXPECT_FALSE(content().showsWelcome());

    m_state.sessionHydrated = true;
    push();
    EXPECT_EQ(content().form(), AssistantChatForm::fewIdle);
    EXPECT_TRUE(content().showsWelcome());
    EXPECT_TRUE(content().askView()); // the divider alone
    EXPECT_FALSE(content().showsAsk());

    m_state.inlineAsk = question(AskUserRequest::legacySuggestionsId, AskUserSurface::followUp, {"Remove filler words"});
    push();
    EXPECT_TRUE(content().showsAsk());
    advance(300ms); // the question block fades in
    snapshot(QStringLiteral("assistant_chat_welcome_light"));

    // The first user message: the suggestions fade while the indicator awaits the reply.
    m_state.messages << message("user", "cut the intro");
    push();
    EXPECT_TRUE(content().suggestionsFading());
    // Neither isProcessing nor thinkingStep was changed. An unanswered first message with the
    // question still set is enough for the thinking form.
    EXPECT_EQ(content().form(), AssistantChatForm::fewThinking);
    EXPECT_EQ(content().shownMessages(), QList<int>{0});
    EXPECT_TRUE(content().thinkingIndicator());
    advance(250ms);
    // The two flags are separate: once the fade has run, the faded-out state stays and the fading
    // one drops.
    EXPECT_TRUE(content().suggestionsFadedOut());
    EXPECT_FALSE(content().suggestionsFading());
    // Without a question the short form shows the message alone.
    m_state.inlineAsk.reset();
    push();
    EXPECT_EQ(content().form(), AssistantChatForm::fewIdle);
    EXPECT_FALSE(content().askView());
    EXPECT_FALSE(content().thinkingIndicator());
}

TEST_F(ChatContentTest, TheFadeFollowsWhatLiesBelow)
{
    AssistantChatFadeOverlay overlay(new QScrollArea);
    // The scroll area is found among the overlay's children, so the overlay owns it and deletes it
    // with itself.
    QScrollArea *scroll = overlay.findChild<QScrollArea *>();
    auto *tall = new QWidget;
    tall->setFixedHeight(1000);
    scroll->setWidget(tall);
    // The size has to be set before the range is read. Content of 1000 px in a view of at most 400
    // px leaves roughly 600 to scroll.
    overlay.resize(300, 400);
    overlay.show();
    settle();
    QScrollBar *bar = scroll->verticalScrollBar();
    // Opacity is the distance to the bottom divided by 64, at most 1. A shorter range could not
    // give full opacity at the top.
    ASSERT_GT(bar->maximum(), 64);
    EXPECT_DOUBLE_EQ(overlay.fadeOpacity(), 1.0);
    // 32 px from the end gives 32 / 64 = 0.5.
    bar->setValue(bar->maximum() - 32);
    EXPECT_DOUBLE_EQ(overlay.fadeOpacity(), 0.5);
    bar->setValue(bar->maximum());
    EXPECT_DOUBLE_EQ(overlay.fadeOpacity(), 0.0);
    // At zero the fade widget is hidden, not merely transparent.
    EXPECT_FALSE(overlay.fade()->isVisible());
    // 100 px of content fits the view, so there is nothing to scroll and no fade may come back.
    tall->setFixedHeight(100);
    settle();
    EXPECT_DOUBLE_EQ(overlay.fadeOpacity(), 0.0);
}

} // namespace
} // namespace corvane::testing
