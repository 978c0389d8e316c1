// The support article card, the error view, the welcome and the chat input's
// outlines; and the pictures of the assistant tab's pieces in both themes.

#include "panel_fixture.h"

#include "app/views/editor/assistant/assistant_action_catalog.h"
#include "app/views/editor/assistant/assistant_header.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "app/views/editor/assistant/completed_edits.h"
#include "app/views/editor/assistant/feedback_dialog.h"
#include "app/views/editor/assistant/panel_feedback_footer.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"

#include <QJsonArray>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

// The http row shows that host and launch are judged apart: the card names example.org, yet a
// click opens nothing. Addresses without a host give an empty name and are refused too.
TEST_F(AssistantPanelTest, SupportCardShowsTheHostWithoutWwwAndOpensOnlyHttps)
{
    struct Case {
        const char *url;
        const char *host;
        bool launches;
    };
    const Case cases[] = {
        {"https://www.help.example.org/articles/42", "help.example.org", true},
        {"https://example.org", "example.org", true},
        {"http://www.example.org/a", "example.org", false},
        {"javascript:alert(1)", "", false},
        {"not a url", "", false},
        {"/help/42", "", false},
    };
    for (const Case &c : cases) {
        m_launched.clear();
        auto *card = place(new SupportLinkCard({"Trimming silence", "How the editor finds quiet parts.", c.url}, nullptr,
                                               time()));
        EXPECT_EQ(card->host(), c.host) << c.url;
        EXPECT_EQ(card->accessibleButtonLabel(), QStringLiteral("Support article: Trimming silence. Opens ")
                                                     + c.host + QStringLiteral(" in your browser."));
        EXPECT_EQ(card->accessibleButtonRole(), QAccessible::Link);
        click(card);
        EXPECT_EQ(m_launched.size(), c.launches ? 1 : 0) << c.url;
        // Deleting a QWidget also takes it out of its parent, so the next card has the page to
        // itself.
        delete card;
    }

    // The entrance runs once over 260 ms; hovering blends the border over 120 ms.
    auto *card = place(new SupportLinkCard({"T", "", "https://example.org"}, nullptr, time()));
    // The clock has not moved, so the entrance is still under way; exactly 260 ms then bring it to
    // 1.
    EXPECT_LT(card->entrance(), 1.0);
    advance(260);
    EXPECT_DOUBLE_EQ(card->entrance(), 1.0);
    // No real pointer moves here, so the hover is started by a hand-made enter event.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
    advance(120);
    EXPECT_DOUBLE_EQ(card->hoverBlend(), 1.0);

    // A browser that cannot open it: logged with the address.
    ExternalLinks::setLauncherForTesting([](const QUrl &) { return false; });
    click(card);
    // openOutsideLink logs nothing for a failed launch, so this line has to come from the card.
    // The failing stub stays until TearDown removes it.
    EXPECT_EQ(logged("SupportLinkCard - failed to open https://example.org"), 1);
}

TEST_F(AssistantPanelTest, ErrorViewWelcomeAndTravellingOutline)
{
    int retries = 0;
    auto *error = place(new AssistantErrorView(std::nullopt, [&] { ++retries; }, nullptr, time()));
    EXPECT_EQ(error->shownMessage(), "Unknown error");
    click(error->retryButton());
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(AssistantErrorView(QString("Socket closed"), [] {}).shownMessage(), "Socket closed");

    auto *welcome = place(new AssistantWelcomeMessage);
    QStringList texts;
    for (auto *t : welcome->findChildren<ui::KitText *>())
        texts << t->text();
    EXPECT_EQ(texts, (QStringList{"What should we do with this podcast?", "Tell Quillo or start from a suggestion below"}));
    EXPECT_EQ(welcome->findChild<AssistantAvatar *>()->size(), QSize(40, 40));

    auto *border = place(new AiAnimatedGradientBorder(new QWidget, 20, nullptr, time()), 300);
    EXPECT_TRUE(border->isRunning());
    advance(1000);
    // One turn takes 4000 ms: 1000 ms give 0.25, 4000 wrap round to 0, and 6000 in total give 0.5.
    EXPECT_NEAR(border->phase(), 0.25, 0.01);
    advance(3000);
    EXPECT_NEAR(border->phase(), 0.0, 0.01); // every 4 s from the start again
    advance(2000);
    EXPECT_NEAR(border->phase(), 0.5, 0.01);
    // Light stops, shifted right by the phase of the box's width.
    const QLinearGradient g = AiAnimatedGradientBorder::gradientFor(ui::AppColorsExt::light(), 200, 0.5);
    EXPECT_EQ(g.start(), QPointF(100, 0));
    EXPECT_EQ(g.spread(), QGradient::RepeatSpread);
    EXPECT_EQ(g.stops().first().second, QColor(0x90, 0x9A, 0xFF));
    EXPECT_EQ(g.stops().last().second, QColor(0x90, 0x9A, 0xFF));
    EXPECT_EQ(AiAnimatedGradientBorder::gradientFor(ui::AppColorsExt::dark(), 200, 0).stops()[1].second,
              QColor(0x8E, 0x1E, 0x6D));
}

// The side panel's surface behind the pieces.
class PanelBackdrop final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up through the widget while painting, so the same class serves both
        // themes.
        p.fillRect(rect(), ui::AppColorsContext::colors(this).surface1);
    }
};

// Every piece in one column, for looking at in both themes.
TEST_F(AssistantPanelTest, PicturesInLightAndDark)
{
    // Connected once for both themes: showWindow replaces the window and the theme but leaves
    // m_assistant alone, so the reference stays valid through the loop.
    auto &cubit = connectAssistant();
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        showWindow(brightness);
        const QString suffix = brightness == ui::Brightness::light ? QStringLiteral("_light") : QStringLiteral("_dark");
        // Has no parent until it is filled; setParent(m_root) then ties it to the current window,
        // and the next showWindow takes it down.
        auto *column = new PanelBackdrop;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(16);
        auto *header = new QHBoxLayout;
        header->addWidget(new ui::KitText("Quillo", [](const ui::AppColorsExt &s) {
            return ui::AppTextStyles::headerS(s.textPrimary);
        }));
        header->addStretch(1);
        header->addWidget(new AssistantHeaderTrailing(&cubit, nullptr, time()));
        layout->addLayout(header);
        layout->addWidget(new AssistantWelcomeMessage);
        layout->addWidget(new SupportLinkCard({"Trimming silence at the edges",
                                               "How the editor finds the quiet parts before and after speech, and how "
                                               "to keep a little room.",
                                               "https://www.help.example.org/trim"},
                                              nullptr, time()));
        layout->addWidget(new SuggestedActionsDivider);
        AssistantQuestionBlockConfig q;
        q.question.id = "q";
        q.question.prompt = "Which part should go?";
        q.question.multiSelect = true;
        q.question.options = {{"a", "The *intro* music", {}, {}}, {"b", "The long pause", {}, {}}, {"c", "Both", {}, {}}};
        q.selectedOptionIds = {"b"};
        layout->addWidget(new AssistantQuestionBlock(q, nullptr, time()));
        // A finished edit made by hand, with no call to the double. The constant completion time
        // makes it the same on each run.
        ToolExecution e;
        e.toolName = "delete_phrases";
        e.arguments = {{"target_text", "um"}};
        e.result = QJsonObject{{"group_id", 1}, {"deleted_count", 3}};
        e.completedAt = QDateTime::fromMSecsSinceEpoch(1);
        auto *edits = new AssistantCompletedEdits({e}, false, nullptr, time());
        layout->addWidget(edits);
        AssistantEditBarConfig bar;
        bar.currentIndex = 1;
        bar.totalCount = 5;
        bar.onApplyAll = [] {};
        bar.onDiscardAll = [] {};
        layout->addWidget(new AssistantEditBar(bar, nullptr, time()));
        auto *input = new AiAnimatedGradientBorder(new PanelBackdrop, 20, nullptr, time());
        // The backdrop inside has no content to give it a height, so the box is given one.
        input->setFixedHeight(56);
        layout->addWidget(input);
        layout->addWidget(new PanelFeedbackFooter("How is the mixer working?", "mixer", &cubit, nullptr, time()));
        column->setParent(m_root);
        column->setGeometry(0, 0, 400, 840);
        column->show();
        settle();
        // The list is opened first and the clock moved afterwards, so the picture is taken after
        // 600 ms of animation, longer than the card's 260 ms entrance.
        edits->toggleExpanded();
        advance(600);
        saveShot("pieces" + suffix, column);

        // show() finishes when the dialog closes, so waiting for it here would block the picture.
        // startTask lets it run on while the test works with the open dialog.
        auto pending = startTask(FeedbackComposer::show(m_root, FeedbackContext::vantel, "How is VANTEL sounding?",
                                                        std::nullopt, QString("positive"), time()));
        settle();
        saveShot("feedback_dialog" + suffix);
        // Dismissing is what lets the task end. Completion is asserted before the next round,
        // which would tear down the window under a waiting dialog.
        find<AskForFeedbackDialog>()->dismiss();
        settle();
        ASSERT_TRUE(pending->done);
    }
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// Needs no fixture: the icon cache is asked directly, without a window or theme.
TEST(AssistantAssetsTest, TheTabsOwnDrawingsLoad)
{
    // The path is added to the failure text, which tells which of the four drawings did not load.
    for (const char *asset : {"assets/podcast_details/assistant/thumb_up.svg",
                              "assets/podcast_details/assistant/thumb_down.svg",
                              "assets/podcast_details/assistant/assistant_mark.svg",
                              "assets/podcast_details/assistant/arrow_up.svg"})
        EXPECT_NE(ui::IconCache::renderer(QString::fromLatin1(asset)), nullptr) << asset;
}

} // namespace
} // namespace corvane::testing
