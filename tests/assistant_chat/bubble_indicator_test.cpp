// The message bubble's staged reveal and typing, its suggestions and links,
// and the activity line's pacing and watchdog.

#include "chat_fixture.h"

#include "app/views/common/external_links.h"
#include "app/views/editor/assistant/assistant_message_bubble.h"
#include "app/views/editor/assistant/assistant_thinking_indicator.h"
#include "app/views/editor/assistant/linkable_markdown.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Drives AssistantMessageBubble and AssistantThinkingIndicator on their own, outside the
// conversation view, and checks what they show at exact moments. The widgets are built on m_root
// with m_time, and the tests move m_timers by hand, so one check just before a deadline and one on
// it pin the delay. New input reaches a live bubble through setConfig and a live indicator through
// setInputs; the bubble reports back through callbacks in its config. BubbleTest and IndicatorTest
// add nothing to ChatViewTest and only group the tests.
class BubbleTest : public ChatViewTest {};

TEST_F(BubbleTest, TypingPaceFollowsTheLengthOfTheReply)
{
    struct Case {
        int length;
        int perTick;
    };
    // The pace is the length divided by 166, rounded up. 166 characters still go one at a time,
    // 167 need two, and 1000 / 166 = 6.02 gives seven.
    for (const Case c : {Case{1, 1}, Case{166, 1}, Case{167, 2}, Case{1000, 7}}) {
        SCOPED_TRACE(c.length);
        AssistantMessageBubbleConfig config;
        config.message = message("assistant", QString(c.length, QLatin1Char('a')));
        config.typeOut = true;
        int progress = 0;
        // The lambda refers to progress, so the counter is declared before the bubble and outlives
        // it.
        config.onTypingProgress = [&] { ++progress; };
        AssistantMessageBubble bubble(config, m_root, m_time);
        EXPECT_EQ(bubble.charsPerTick(), c.perTick);
        EXPECT_EQ(bubble.visibleChars(), 0);
        m_timers.advance(15ms);
        EXPECT_EQ(bubble.visibleChars(), std::min(c.perTick, c.length));
        EXPECT_EQ(bubble.shownText().size(), std::min(c.perTick, c.length));
        // Every reply is typed out within 166 ticks; the clock then stops.
        m_timers.advance(15ms * 166);
        EXPECT_EQ(bubble.visibleChars(), c.length);
        EXPECT_EQ(bubble.shownText().size(), c.length);
        // Progress is reported on every tenth tick; a last partial step still counts as a tick.
        // 1000 characters at 7 take 143 ticks and give 14 calls, 167 at 2 take 84 and give 8, and
        // a single character gives none.
        EXPECT_EQ(progress, ((c.length + c.perTick - 1) / c.perTick) / 10);
        EXPECT_EQ(m_timers.activeTimerCount(), 0);
    }
}

TEST_F(BubbleTest, StagedRevealWaitsFiveHundredPlusOneFiftyPerEditAtMostThreeSeconds)
{
    struct Case {
        int completed;
        int failed;
        int waitMs;
    };
    // The wait is 500 ms plus 150 for each completed edit, and failed edits add nothing: 3
    // completed and 1 failed make 950. 17 edits would come to 3050, so that is the first count the
    // 3000 cap touches.
    for (const Case c : {Case{0, 1, 500}, Case{2, 0, 800}, Case{3, 1, 950}, Case{17, 0, 3000}, Case{30, 0, 3000}}) {
        SCOPED_TRACE(c.completed);
        EditorChatMessage m = message("assistant", "Done: removed them.");
        for (int i = 0; i < c.completed; ++i)
            m.toolExecutions << completedEdit(QString::number(i));
        // The "f" prefix keeps these ids apart from the plain numbers of the completed edits.
        for (int i = 0; i < c.failed; ++i)
            m.toolExecutions << completedEdit(QStringLiteral("f%1").arg(i), true);
        AssistantMessageBubbleConfig config;
        config.message = m;
        config.animateEdits = true;
        config.typeOut = true;
        int revealed = 0;
        config.onRevealComplete = [&] { ++revealed; };
        AssistantMessageBubble bubble(config, m_root, m_time);
        EXPECT_EQ(bubble.revealStage(), AssistantRevealStage::editsAppearing);
        // Failed edits alone are not shown as completed, yet the bubble still goes through this
        // stage for the base 500 ms.
        EXPECT_EQ(bubble.showsCompletedEdits(), c.completed > 0);
        EXPECT_EQ(bubble.shownText(), QString());
        m_timers.advance(std::chrono::milliseconds(c.waitMs - 1));
        EXPECT_EQ(revealed, 0);
        EXPECT_EQ(bubble.revealStage(), AssistantRevealStage::editsAppearing);
        m_timers.advance(1ms);
        // Counting the calls, rather than setting a flag, also catches a callback that fires
        // twice.
        EXPECT_EQ(revealed, 1);
        EXPECT_EQ(bubble.revealStage(), AssistantRevealStage::complete);
        // The text then types out.
        EXPECT_EQ(bubble.visibleChars(), 0);
        // The typing clock starts at the end of the reveal, not at construction, so the first 15
        // ms tick shows one character of this short text.
        m_timers.advance(15ms);
        EXPECT_EQ(bubble.shownText(), "D");
    }
}

TEST_F(BubbleTest, WithdrawnTypingShowsTheRestAtOnce)
{
    AssistantMessageBubbleConfig config;
    config.message = message("assistant", "A reply that is still being typed.");
    config.typeOut = true;
    AssistantMessageBubble bubble(config, m_root, m_time);
    m_timers.advance(45ms);
    // 45 ms is three ticks, and a reply this short moves one character per tick.
    EXPECT_EQ(bubble.visibleChars(), 3);
    config.typeOut = false;
    bubble.setConfig(config);
    EXPECT_EQ(bubble.shownText(), config.message.content);
    // The clock has to stop as well, or it would go on ticking for text that is already complete.
    EXPECT_EQ(m_timers.activeTimerCount(), 0);
}

TEST_F(BubbleTest, ListedSuggestionsAreOfferedUnlessAlreadyAskedOrAnsweredByALaterMessage)
{
    const QString reply = QStringLiteral("All done.\n\nNext steps:\n1. Remove filler words.\n2. Tighten pauses\n");
    AssistantMessageBubbleConfig config;
    config.message = message("assistant", reply);
    AssistantMessageBubble bubble(config, m_root, m_time);
    // The heading and the numbered list are cut from the text and come back as suggestions,
    // without the numbers or the closing full stop of the first item.
    EXPECT_EQ(bubble.shownText(), "All done.");
    EXPECT_EQ(bubble.offeredSuggestions(), (QStringList{"Remove filler words", "Tighten pauses"}));

    QString tapped;
    config.onSuggestionTap = [&](const QString &label) { tapped = label; };
    // The requested label is in lower case and the offered one is not, so the match must ignore
    // case.
    config.requestedLabels = {QStringLiteral("remove filler words")};
    bubble.setConfig(config);
    EXPECT_EQ(bubble.offeredSuggestions(), QStringList{"Tighten pauses"});

    // A later user message withdraws the whole list, including the label nobody asked for.
    config.hasLaterUserMessage = true;
    bubble.setConfig(config);
    EXPECT_TRUE(bubble.offeredSuggestions().isEmpty());

    // While the reply types, no chips yet.
    config.hasLaterUserMessage = false;
    config.typeOut = true;
    AssistantMessageBubble typing(config, m_root, m_time);
    EXPECT_TRUE(typing.offeredSuggestions().isEmpty());
    // 3 s is 200 ticks, more than the 166 a reply can need. The config still carries the requested
    // label, so only the second suggestion appears.
    m_timers.advance(3s);
    EXPECT_EQ(typing.offeredSuggestions(), QStringList{"Tighten pauses"});
}

TEST_F(BubbleTest, UserMessagesArePlainText)
{
    AssistantMessageBubbleConfig config;
    config.message = message("user", "delete **um** please");
    AssistantMessageBubble bubble(config, m_root, m_time);
    EXPECT_TRUE(bubble.isUserBubble());
    // The asterisks must survive, because a user's text is not read as markdown.
    EXPECT_EQ(bubble.shownText(), "delete **um** please");
    EXPECT_FALSE(bubble.showsThumbs());
}

TEST_F(BubbleTest, LinksOpenOnlyHttpsAndMailto)
{
    QList<QUrl> launched;
    ExternalLinks::setLauncherForTesting([&](const QUrl &url) {
        launched << url;
        return true;
    });
    // Beyond the two accepted schemes, the list covers script, file and plain http links, an empty
    // string and text without a scheme.
    for (const char *link : {"https://help.example.com/a", "mailto:help@example.com", "javascript:alert(1)",
                             "file:///etc/passwd", "http://example.com", "", "not a link", "/relative"})
        LinkableMarkdown::open(QString::fromLatin1(link));
    EXPECT_EQ(launched, (QList<QUrl>{QUrl("https://help.example.com/a"), QUrl("mailto:help@example.com")}));
    // The launcher refers to the local list, so it must be removed before the list goes out of
    // scope.
    ExternalLinks::setLauncherForTesting({});
}

class IndicatorTest : public ChatViewTest {};

TEST_F(IndicatorTest, ABurstOfToolLabelsShowsTheFirstThenTheNewestThreeEightHundredMsApart)
{
    AssistantThinkingIndicator indicator(ThinkingStep::thinking, std::nullopt, m_root, m_time);
    EXPECT_EQ(indicator.label(), "Thinking...");
    // Let the first label's pacing run out, so none runs when the burst starts.
    m_timers.advance(800ms);
    QStringList shown{indicator.label()};
    // Records changes only, so a label seen in several samples counts once. Samples 20 or 100 ms
    // apart are finer than the 800 ms spacing, so no label slips between them.
    auto note = [&] {
        if (shown.last() != indicator.label())
            shown << indicator.label();
    };
    for (const char *label : {"A", "B", "C", "D", "E"}) {
        indicator.setInputs(ThinkingStep::executing, QString::fromLatin1(label));
        m_timers.advance(20ms);
        note();
    }
    // A was shown straight away because no pacing was running, and the rest had to queue. The
    // queue holds three labels, so E pushed out B, the oldest.
    EXPECT_EQ(indicator.queuedLabels(), (QStringList{"C", "D", "E"}));
    // 40 steps make 4 s. The three queued labels need at most 2.4 s, which leaves time for an
    // unwanted extra one to show up.
    for (int i = 0; i < 40; ++i) {
        m_timers.advance(100ms);
        note();
    }
    EXPECT_EQ(shown, (QStringList{"Thinking...", "A", "C", "D", "E"}));
}

TEST_F(IndicatorTest, StallShowsStillWorkingAndTheNextStateBringsTheStepBack)
{
    AssistantThinkingIndicator indicator(ThinkingStep::executing, QStringLiteral("Delete bravo"), m_root, m_time);
    EXPECT_EQ(indicator.label(), "Delete bravo");
    // The watchdog fires after 15 s without a new state, so this stops one millisecond short.
    m_timers.advance(14999ms);
    EXPECT_EQ(indicator.label(), "Delete bravo");
    m_timers.advance(1ms);
    EXPECT_TRUE(indicator.isStalled());
    EXPECT_EQ(indicator.label(), "Still working...");
    // Any new state ends the stall: the step's own label is queued again.
    indicator.setInputs(ThinkingStep::executing, QStringLiteral("Delete bravo"));
    EXPECT_FALSE(indicator.isStalled());
    // The stall flag drops at once, but the label must first wait out the 800 ms that "Still
    // working..." is due.
    m_timers.advance(800ms);
    EXPECT_EQ(indicator.label(), "Delete bravo");
    // An unchanged state while not stalled changes nothing.
    indicator.setInputs(ThinkingStep::executing, QStringLiteral("Delete bravo"));
    EXPECT_TRUE(indicator.queuedLabels().isEmpty());
}

TEST_F(IndicatorTest, LabelsOfEachStep)
{
    struct Case {
        ThinkingStep step;
        std::optional<QString> tool;
        const char *label;
        bool error;
    };
    // A missing tool name and an empty one both fall back to "Working...". The error step alone
    // sets the error flag, and idle and actions have no text.
    for (const Case &c : {Case{ThinkingStep::thinking, std::nullopt, "Thinking...", false},
                          Case{ThinkingStep::executing, QString(), "Working...", false},
                          Case{ThinkingStep::executing, std::nullopt, "Working...", false},
                          Case{ThinkingStep::executing, QStringLiteral("Trim"), "Trim", false},
                          Case{ThinkingStep::error, std::nullopt, "Something went wrong", true},
                          Case{ThinkingStep::idle, std::nullopt, "", false},
                          Case{ThinkingStep::actions, std::nullopt, "", false}}) {
        AssistantThinkingIndicator indicator(c.step, c.tool, m_root, m_time);
        EXPECT_EQ(indicator.label(), QString::fromLatin1(c.label));
        EXPECT_EQ(indicator.isError(), c.error);
    }
}

} // namespace
} // namespace corvane::testing
