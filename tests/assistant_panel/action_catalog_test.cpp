// The action catalogue: its sections, the popup above the chat input and the
// caption line, with choices going to the assistant double.

#include "panel_fixture.h"

#include "app/views/editor/assistant/assistant_action_catalog.h"
#include "app/views/editor/assistant/assistant_question_block.h"

#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>

namespace corvane::testing {
namespace {

// The helper leaves the third member unset, and the layout test builds its expected options
// through it too. Comparing with == therefore covers each member, the optional value included.
AskUserOption option(QString id, QString label, std::optional<QJsonObject> value = std::nullopt)
{
    return AskUserOption{std::move(id), std::move(label), std::nullopt, std::move(value)};
}

// The prompt is optional: passing {} gives a question with no prompt, which is different from the
// blank one used for q3 below. The surface is set to catalog here so that no test has to.
AskUserQuestion catalogQuestion(QString id, std::optional<QString> prompt, QList<AskUserOption> options)
{
    AskUserQuestion q;
    q.id = std::move(id);
    q.prompt = std::move(prompt);
    q.options = std::move(options);
    q.surface = AskUserSurface::catalog;
    return q;
}

// Reduces the sections to their titles, so one comparison checks which sections exist, their order
// and their count.
QStringList titles(const QList<AssistantActionCatalogSection> &sections)
{
    QStringList out;
    for (const auto &s : sections)
        out << s.title;
    return out;
}

TEST(ActionCatalogLayoutTest, OneQuestionSortsIntoCategoriesInOrderAndSeveralQuestionsKeepTheirPrompts)
{
    // Options arrive in mixed order. "Remove retakes" appears as an id under a different label,
    // and c and d differ only in the case of their first letter, which is enough to separate them.
    AskUserRequest one{"r1", {catalogQuestion("q", QStringLiteral("Pick"),
                                              {option("a", "Write show notes"), option("b", "Smooth out speech mistakes"),
                                               option("Remove retakes", "Cut the retakes"),
                                               option("c", "remove filler words"), option("d", "Remove filler words"),
                                               option("e", "Create a short highlight clip")})}};
    const auto sections = AssistantActionCatalogLayout::buildSections(one);
    // The order belongs to the catalogue, not to the request: "Write show notes" comes first in
    // the request but lands in "Actions", the last section, which takes what fits no category.
    EXPECT_EQ(titles(sections),
              (QStringList{"Editing & Cleanup", "Speech Enhancement", "Content Creation", "Actions"}));
    ASSERT_EQ(sections.size(), 4);
    // Placed by id when the label is not a category text; a label differing in case is not placed.
    EXPECT_EQ(sections[0].options, (QList<AskUserOption>{option("Remove retakes", "Cut the retakes"),
                                                         option("d", "Remove filler words")}));
    // Inside a section the options keep the order of the request, so a stays ahead of c.
    EXPECT_EQ(sections[3].options, (QList<AskUserOption>{option("a", "Write show notes"),
                                                         option("c", "remove filler words")}));
    EXPECT_EQ(sections[0].iconAsset, "assets/icons/icon_cut.svg");
    EXPECT_EQ(sections[3].iconAsset, "assets/icons/icon_magic_wand.svg");
    // All four sections were cut from one question, so each must carry its id for a choice to be
    // answered under the right question.
    for (const auto &s : sections)
        EXPECT_EQ(s.questionId, "q");

    // With more than one question nothing is sorted by label: "Remove filler words" is a category
    // text, yet x stays under its own prompt. The prompt is trimmed for the title, q2 is dropped
    // because it has no options, and the blank prompt of q3 becomes "Actions".
    AskUserRequest several{"r2", {catalogQuestion("q1", QStringLiteral("  Speech and content  "),
                                                  {option("x", "Remove filler words")}),
                                  catalogQuestion("q2", QStringLiteral("Nothing here"), {}),
                                  catalogQuestion("q3", QStringLiteral("   "), {option("y", "Y")}),
                                  catalogQuestion("q4", QStringLiteral("Quick EDITS"), {option("z", "Z")})}};
    const auto many = AssistantActionCatalogLayout::buildSections(several);
    EXPECT_EQ(titles(many), (QStringList{"Speech and content", "Actions", "Quick EDITS"}));
    // This prompt mentions both speech and content, and the speech icon wins. "Quick EDITS" shows
    // below that the match ignores case.
    EXPECT_EQ(many[0].iconAsset, "assets/icons/icon_speech_enhancement.svg");
    EXPECT_EQ(many[1].iconAsset, "assets/icons/icon_magic_wand.svg");
    EXPECT_EQ(many[2].iconAsset, "assets/icons/icon_cut.svg");
    // Since q2 is dropped, section 1 belongs to q3. A section's position can't stand in for its
    // question id.
    EXPECT_EQ(many[1].questionId, "q3");
    EXPECT_EQ(AssistantActionCatalogLayout::iconForPrompt(QString("Content creation")),
              "assets/icons/icon_content_creation.svg");

    // No request, a request without questions and a question without options all end as an empty
    // list.
    EXPECT_TRUE(AssistantActionCatalogLayout::buildSections(std::nullopt).isEmpty());
    EXPECT_TRUE(AssistantActionCatalogLayout::buildSections(AskUserRequest{"r3", {}}).isEmpty());
    EXPECT_TRUE(AssistantActionCatalogLayout::buildSections(AskUserRequest{"r4", {catalogQuestion("q", {}, {})}}).isEmpty());
}

class ActionsPopupTest : public AssistantPanelTest {
protected:
    // The chat input's box: 360 wide, 60 tall, its top 600 px down the window.
    QRect anchor() const { return QRect(m_window->mapToGlobal(QPoint(20, 600)), QSize(360, 60)); }

    // Shows the popup over m_root on the test's clock. It returns null if the entry is already
    // gone after settling, which is why callers assert on it.
    AssistantActionsPopup *open(std::optional<AskUserRequest> request, EditorAssistantCubit *cubit = nullptr)
    {
        AssistantActionsPopupConfig config;
        config.anchorRect = anchor();
        config.request = std::move(request);
        config.assistant = cubit;
        // The popup only reports that it was dismissed; removing the overlay entry is left to this
        // callback. The count goes up before the entry is checked, so a second report would show
        // even with the entry gone.
        config.onDismiss = [this] {
            ++m_dismissed;
            if (m_entry)
                m_entry->remove();
        };
        m_entry = AssistantActionsPopup::show(m_root, std::move(config), time());
        settle();
        return m_entry ? static_cast<AssistantActionsPopup *>(m_entry->widget()) : nullptr;
    }

    // A QPointer turns null when the entry is deleted, which lets the tests check that the overlay
    // is really gone.
    QPointer<ui::OverlayEntry> m_entry;
    // Counts over the whole test and isn't reset by open(), so a second popup continues from the
    // first one's count.
    int m_dismissed = 0;
};

TEST_F(ActionsPopupTest, TwoQuickClicksAnswerTheLiveCatalogCallOnce)
{
    auto &cubit = connectAssistant();
    const QJsonObject fillers{{"id", "fillers"}, {"label", "Remove filler words"}, {"value", QJsonObject{{"tool", "f"}}}};
    const QJsonObject notes{{"id", "notes"}, {"label", "Write show notes"}};
    // The double plays the server: the call's tool_call_id comes back as the id of catalogAsk, and
    // the wait below depends on it.
    assistant().broadcast({{"type", "client_tool_call"},
                           {"tool_call_id", "catalog__1"},
                           {"tool_name", "ask_user"},
                           {"arguments", QJsonObject{{"questions", QJsonArray{QJsonObject{
                                                                       {"id", "actions"},
                                                                       {"surface", "catalog"},
                                                                       {"options", QJsonArray{notes, fillers}}}}}}}});
    ASSERT_TRUE(until([&] { return cubit.state().catalogAsk && cubit.state().catalogAsk->id == "catalog__1"; }));

    auto *popup = open(cubit.state().catalogAsk, &cubit);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->catalog()->sectionTitles(), (QStringList{"Editing & Cleanup", "Actions"}));
    // The opening fade is over within 200 ms of test time, so the geometry and the picture are
    // taken at full opacity.
    advance(200);
    EXPECT_DOUBLE_EQ(popup->opacity(), 1.0);
    // As wide as the chat input, ending 8 px above it.
    const QRect panel = popup->panelGeometry();
    EXPECT_EQ(panel.width(), 360);
    EXPECT_EQ(panel.left(), 20);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge: 600 - 8
    // = 592.
    EXPECT_EQ(panel.bottom() + 1, 600 - 8);
    saveShot("actions_popup_light");

    // Chips follow the order of the sections, so the first is "Remove filler words" although the
    // notes option was sent first.
    AssistantSuggestionChip *chip = popup->catalog()->chips()[0];
    EXPECT_EQ(chip->label(), "Remove filler words");
    // The second click lands while the popup is closing and must neither send another answer nor
    // dismiss again.
    click(chip);
    click(chip);
    EXPECT_TRUE(popup->isClosing());
    advance(250);
    ASSERT_TRUE(until([&] { return !received("tool_result").isEmpty(); }));
    // Waiting stops at the first result. Settling afterwards gives a second one the chance to
    // arrive before the count is checked.
    settle();
    const QList<QJsonObject> results = received("tool_result");
    ASSERT_EQ(results.size(), 1);
    const QJsonObject answer = results[0].value("result").toObject().value("answers").toArray()[0].toObject();
    EXPECT_EQ(answer.value("question_id").toString(), "actions");
    EXPECT_EQ(answer.value("selected_option_ids").toArray(), QJsonArray{"fillers"});
    EXPECT_EQ(answer.value("values").toArray(), (QJsonArray{QJsonObject{{"tool", "f"}}}));
    EXPECT_EQ(m_dismissed, 1);
    EXPECT_FALSE(m_entry);
}

TEST_F(ActionsPopupTest, WithoutActionsItSaysSoAndAPressOutsideDismissesOnce)
{
    auto *popup = open(std::nullopt);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->showsEmptyText());
    advance(200);
    // The point (5, 5) lies left of the panel, which starts at x = 20, but still on the popup
    // widget. The second press hits a popup that is already closing.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
    advance(250);
    EXPECT_EQ(m_dismissed, 1);
    EXPECT_FALSE(m_entry);

    // A request whose only question has no options: the same text.
    popup = open(AskUserRequest{"r", {catalogQuestion("q", QStringLiteral("P"), {})}});
    EXPECT_TRUE(popup->showsEmptyText());
    key(popup, Qt::Key_Escape);
    advance(250);
    // One dismissal by press and one by Escape: both go through the same callback.
    EXPECT_EQ(m_dismissed, 2);
}

TEST_F(ActionsPopupTest, ATallCatalogueScrollsInsideAPanelOf460)
{
    QList<AskUserOption> options;
    for (int i = 0; i < 30; ++i)
        options << option(QStringLiteral("o%1").arg(i), QStringLiteral("Action %1").arg(i));
    auto *popup = open(AskUserRequest{"r", {catalogQuestion("q", QStringLiteral("P"), options)}});
    ASSERT_TRUE(popup);
    advance(200);
    // The height stops at the maximum while the bottom edge stays at 592, so a long catalogue
    // grows upwards and never over the chat input.
    EXPECT_EQ(popup->panelGeometry().height(), AssistantActionsPopup::maxHeight);
    EXPECT_EQ(popup->panelGeometry().bottom() + 1, 592);
    auto *scroll = popup->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    // A maximum above zero means the content is taller than the viewport, so the remaining rows
    // can be scrolled to and aren't cut off.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(AssistantPanelTest, SuggestedActionsCaptionDefaultsAndTakesATitle)
{
    EXPECT_EQ(SuggestedActionsDivider().caption(), "Suggested actions");
    EXPECT_EQ(SuggestedActionsDivider(QString("Questions")).caption(), "Questions");
    // A null title counts as no title and falls back to the default.
    EXPECT_EQ(SuggestedActionsDivider(QString()).caption(), "Suggested actions");
}

} // namespace
} // namespace corvane::testing
