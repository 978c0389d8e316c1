// The assistant's options and its chat field in a real window (xvfb, the xcb
// platform): the mouse and the keys go to the top-level window, and Qt's own
// hit testing picks the widget.

#include "chat_fixture.h"

#include "app/views/common/markdown_text.h"
#include "app/views/editor/assistant/assistant_action_catalog.h"
#include "app/views/editor/assistant/assistant_chat_content.h"
#include "app/views/editor/assistant/assistant_chat_input.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <initializer_list>
#include <string>
#include <vector>
#include <memory>

namespace corvane::testing {
namespace {

class AssistantWindowTest : public ChatViewTest {
protected:
    void showWindow()
    {
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get(), 5000));
        QTest::qWait(20);
    }
    QWindow *window() const { return m_window->windowHandle(); }
    QPoint inWindow(const QWidget *w, QPointF at) const { return w->mapTo(m_window.get(), at.toPoint()); }
    void click(QPoint at)
    {
        QTest::mouseMove(window(), at);
        QTest::qWait(10);
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
        QTest::qWait(20);
    }
    // A point of `text` on the link whose target is `href`.
    static std::optional<QPointF> linkPoint(const MarkdownText *text, const QString &href)
    {
        for (int y = 1; y < text->height(); y += 2)
            for (int x = 1; x < text->width(); x += 2)
                if (text->linkAt(QPointF(x, y)) == href)
                    return QPointF(x, y);
        return std::nullopt;
    }
    std::shared_ptr<const MarkdownLinkActions> links()
    {
        MarkdownLinkActions a;
        a.userId = [] { return std::optional<QString>(QStringLiteral("user-1")); };
        a.contactForSpeaker = [this](QString speaker, QString user) -> QCoro::Task<std::optional<Contact>> {
            lookups << speaker + u'@' + user;
            Contact c;
            c.id = QStringLiteral("contact-") + speaker;
            co_return c;
        };
        a.openContact = [this](const Contact &c) { opened << c.id; };
        return std::make_shared<const MarkdownLinkActions>(std::move(a));
    }

    // The actions catalogue as the chat input's Actions button opens it,
    // anchored at `anchor` (window coordinates) and faded in. `dismissed`
    // counts the times it was dismissed; each removes it.
    struct Catalogue {
        QPointer<ui::OverlayEntry> entry;
        int dismissed = 0;
    };
    void openCatalogue(Catalogue &open, const EditorAssistantState &state, QRect anchor,
                       std::shared_ptr<const MarkdownLinkActions> links = {})
    {
        AssistantActionsPopupConfig config;
        config.anchorRect = QRect(m_window->mapToGlobal(anchor.topLeft()), anchor.size());
        config.request = state.inlineAsk;
        config.links = std::move(links);
        config.onDismiss = [&open] {
            ++open.dismissed;
            if (open.entry)
                open.entry->remove();
        };
        open.entry = AssistantActionsPopup::show(m_root, std::move(config), m_time);
        advance(std::chrono::milliseconds(300));
        QTest::qWait(20);
    }

    QStringList lookups, opened, chosen;
};

TEST_F(AssistantWindowTest, ASpeakerLinkInAnOptionOpensThePersonAndTheRestOfTheOptionChoosesIt)
{
    for (const AssistantQuestionPresentation presentation :
         {AssistantQuestionPresentation::listRow, AssistantQuestionPresentation::chip}) {
        SCOPED_TRACE(presentation == AssistantQuestionPresentation::listRow ? "rows" : "chips");
        lookups.clear();
        opened.clear();
        chosen.clear();
        AssistantQuestionBlockConfig config;
        config.question.id = QStringLiteral("q1");
        config.question.options << AskUserOption{QStringLiteral("keep"),
                                                 QStringLiteral("Keep what [Alex](speaker://SPEAKER_1) said about "
                                                                "the launch, see [notes](https://example.com)"),
                                                 std::nullopt, std::nullopt};
        config.onSelectOption = [this](const QString &id) { chosen << id; };
        config.onToggleOption = [](const QString &) {};
        config.onConfirm = [] {};
        config.presentation = presentation;
        config.links = links();
        auto *block = new AssistantQuestionBlock(config, nullptr, m_time);
        m_root->layout()->addWidget(block);
        showWindow();
        advance(std::chrono::milliseconds(400)); // the fade-in

        QWidget *option = presentation == AssistantQuestionPresentation::listRow
                              ? static_cast<QWidget *>(block->optionRows().value(0))
                              : static_cast<QWidget *>(block->optionChips().value(0));
        ASSERT_TRUE(option);
        auto *label = option->findChild<MarkdownText *>();
        ASSERT_TRUE(label);
        const std::optional<QPointF> speaker = linkPoint(label, QStringLiteral("speaker://SPEAKER_1"));
        const std::optional<QPointF> web = linkPoint(label, QStringLiteral("https://example.com"));
        ASSERT_TRUE(speaker && web);

        click(inWindow(label, *speaker));
        EXPECT_EQ(lookups, QStringList{QStringLiteral("SPEAKER_1@user-1")});
        EXPECT_EQ(opened, QStringList{QStringLiteral("contact-SPEAKER_1")});
        EXPECT_TRUE(chosen.isEmpty()) << "the link's click is not the option's";

        click(inWindow(label, *web));
        EXPECT_EQ(lookups.size(), 1) << "a web link stays inert";
        EXPECT_TRUE(chosen.isEmpty());

        ASSERT_FALSE(label->linkAt(QPointF(3, speaker->y())));
        click(inWindow(label, QPointF(3, speaker->y()))); // on "Keep"
        click(inWindow(option, QPointF(option->width() - 6, option->height() / 2.0)));
        EXPECT_EQ(lookups.size(), 1);
        EXPECT_EQ(chosen, (QStringList{QStringLiteral("keep"), QStringLiteral("keep")}))
            << "a click on the option's plain text or its margin chooses it";

        const QImage shot = label->grab().toImage();
        bool linkInk = false;
        for (int y = 0; y < shot.height() && !linkInk; ++y)
            for (int x = 0; x < shot.width() && !linkInk; ++x)
                linkInk = shot.pixelColor(x, y) == QColor::fromRgba(MarkdownText::linkColor);
        EXPECT_TRUE(linkInk) << "links are drawn in the link colour";
        snapshot(QStringLiteral("assistant_window_option_link_") +
                 QLatin1String(presentation == AssistantQuestionPresentation::listRow ? "row" : "chip"));
        delete block;
    }
}

TEST_F(AssistantWindowTest, TheConversationHandsItsLinksToTheQuestionItShows)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    m_root->layout()->addWidget(scroll);
    EditorAssistantState state;
    state.sessionHydrated = true;
    state.isConnected = true;
    state.status = AssistantConnectionStatus::connected;
    state.messages << message(QStringLiteral("user"), QStringLiteral("hello"))
                   << message(QStringLiteral("assistant"), QStringLiteral("Which speaker?"));
    AskUserQuestion question;
    question.id = QStringLiteral("q");
    question.surface = AskUserSurface::inline_;
    question.options << AskUserOption{QStringLiteral("ada"), QStringLiteral("[Ada](speaker://SPEAKER_2) only"),
                                      std::nullopt, std::nullopt};
    state.inlineAsk = AskUserRequest{QStringLiteral("ask"), {question}};
    state.thinkingStep = ThinkingStep::executing;
    state.isProcessing = true;
    AssistantChatContentConfig config{state, scroll, {}, nullptr};
    config.links = links();
    auto *content = new AssistantChatContent(config, nullptr, m_time);
    scroll->setWidget(content);
    showWindow();
    advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(content->showsAsk());
    auto *block = content->findChild<AssistantQuestionBlock *>();
    ASSERT_TRUE(block);
    auto *label = block->findChild<MarkdownText *>();
    ASSERT_TRUE(label);
    const std::optional<QPointF> link = linkPoint(label, QStringLiteral("speaker://SPEAKER_2"));
    ASSERT_TRUE(link);
    click(inWindow(label, *link));
    EXPECT_EQ(opened, QStringList{QStringLiteral("contact-SPEAKER_2")});
}

// A connected assistant offering `labels` as suggested actions.
EditorAssistantState offering(std::initializer_list<const char *> labels)
{
    EditorAssistantState state;
    state.sessionHydrated = true;
    state.isConnected = true;
    state.status = AssistantConnectionStatus::connected;
    AskUserQuestion question;
    question.id = QStringLiteral("q");
    question.surface = AskUserSurface::catalog;
    for (const char *label : labels)
        question.options << AskUserOption{QString::fromLatin1(label), QString::fromLatin1(label), std::nullopt,
                                          std::nullopt};
    state.inlineAsk = AskUserRequest{QStringLiteral("ask"), {question}};
    return state;
}

// A suggested action clicked in the conversation: the answer takes the
// question away, and the keys stay in the conversation instead of going on to
// the next control of the window (a button above the panel here).
TEST_F(AssistantWindowTest, AnAnsweredSuggestionLeavesTheKeysInTheConversation)
{
    auto *before = new QPushButton(QStringLiteral("Back"));
    m_root->layout()->addWidget(before);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    m_root->layout()->addWidget(scroll);
    EditorAssistantState state = offering({"Remove filler words", "Delete the word um"});
    AssistantChatContentConfig config{state, scroll, {}, nullptr};
    auto *content = new AssistantChatContent(config, nullptr, m_time);
    scroll->setWidget(content);
    showWindow();
    advance(std::chrono::milliseconds(400));
    auto *row = content->findChild<AssistantQuestionOption *>();
    ASSERT_TRUE(row && row->isVisible());
    click(inWindow(row, QRectF(row->rect()).center()));
    ASSERT_TRUE(content->isAncestorOf(QApplication::focusWidget())) << "the click gives the row the keys";

    // The answer as the conversation receives it: the user's words, the
    // question gone, the assistant at work.
    state.inlineAsk.reset();
    state.messages << message(QStringLiteral("user"), QStringLiteral("Remove filler words"));
    state.isProcessing = true;
    state.thinkingStep = ThinkingStep::thinking;
    config.state = state;
    content->setConfig(config);
    advance(std::chrono::milliseconds(400));
    QWidget *focus = QApplication::focusWidget();
    EXPECT_NE(focus, before) << "the keys went to the button above the panel";
    EXPECT_TRUE(focus == content || content->isAncestorOf(focus))
        << "the keys are on " << (focus ? focus->metaObject()->className() : "nothing");
}

// Tab from the control before a block of suggestion chips lands on its first
// chip, and Shift+Tab from there goes straight back: a block of chips takes
// no letter keys, so it is no stop of its own. A block of rows, whose letters
// pick options, still is.
TEST_F(AssistantWindowTest, TabGoesFromTheControlBeforeSuggestionChipsToTheFirstChip)
{
    for (const AssistantQuestionPresentation presentation :
         {AssistantQuestionPresentation::chip, AssistantQuestionPresentation::listRow}) {
        const bool chips = presentation == AssistantQuestionPresentation::chip;
        SCOPED_TRACE(chips ? "chips" : "rows");
        auto *before = new QPushButton(QStringLiteral("Before"));
        m_root->layout()->addWidget(before);
        AssistantQuestionBlockConfig config;
        config.question.id = QStringLiteral("q1");
        for (const char *label : {"Remove filler words", "Delete the word um"})
            config.question.options << AskUserOption{QString::fromLatin1(label), QString::fromLatin1(label), std::nullopt,
                                                     std::nullopt};
        config.onSelectOption = [](const QString &) {};
        config.onToggleOption = [](const QString &) {};
        config.onConfirm = [] {};
        config.presentation = presentation;
        auto *block = new AssistantQuestionBlock(config, nullptr, m_time);
        m_root->layout()->addWidget(block);
        showWindow();
        advance(std::chrono::milliseconds(400)); // the fade-in
        QWidget *first = chips ? static_cast<QWidget *>(block->optionChips().value(0))
                               : static_cast<QWidget *>(block->optionRows().value(0));
        ASSERT_TRUE(first);

        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_Tab);
        QTest::qWait(20);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_EQ(focus, chips ? first : static_cast<QWidget *>(block))
            << "Tab went to " << (focus ? focus->metaObject()->className() : "nothing");
        if (chips) {
            QTest::keyClick(window(), Qt::Key_Backtab);
            QTest::qWait(20);
            EXPECT_EQ(QApplication::focusWidget(), before) << "Shift+Tab from the first chip stops on the block";
        }
        delete block;
        delete before;
    }
}

// The chat input's outline casts its shadow outside itself, below its lower
// edge: painted inside its own rectangle it was cut to it and showed only as
// grey square corners.
TEST_F(AssistantWindowTest, TheChatInputsShadowFallsBelowItsOutline)
{
    auto *pad = new QWidget;
    auto *column = new QVBoxLayout(pad);
    column->setContentsMargins(24, 24, 24, 48);
    auto *input = new AssistantChatInput(AssistantChatInputConfig{}, nullptr, m_time);
    column->addWidget(input);
    m_root->layout()->addWidget(pad);
    showWindow();
    advance(std::chrono::milliseconds(100));
    QWidget *outline = nullptr; // the outline, found by its class name
    for (auto *w : input->findChildren<QWidget *>())
        if (QLatin1String(w->metaObject()->className()) == QLatin1String("corvane::PillBorder"))
            outline = w;
    ASSERT_TRUE(outline && outline->isVisible());
    QTest::qWait(50);
    const QImage shot = m_window->grab().toImage();
    const QRect box(outline->mapTo(m_window.get(), QPoint(0, 0)), outline->size());
    const int x = box.center().x();
    const QColor below = shot.pixelColor(x, box.bottom() + 3);
    const QColor ground = shot.pixelColor(x, std::min(shot.height() - 1, box.bottom() + 40));
    EXPECT_LT(below.lightness(), ground.lightness() - 2)
        << "no shadow under the outline: " << below.name().toStdString() << " on " << ground.name().toStdString();
}

// The actions catalogue opened over a light window, as the chat input opens
// it: each section's icon is drawn in the window's primary text colour, not
// in the dark theme's near-white its scroll view polished it with.
TEST_F(AssistantWindowTest, TheCatalogueSectionIconsTakeTheWindowsTextColour)
{
    // As the application does: the theme follows the whole window and the
    // application's palette is the theme's, so a widget reaching the window
    // hears of no palette change.
    m_theme.attach(m_window.get());
    const QPalette before = QApplication::palette();
    showWindow();
    QApplication::setPalette(m_window->palette());
    EditorAssistantState state = offering({"Remove filler words", "Write show notes"});
    Catalogue open;
    openCatalogue(open, state, QRect(20, 600, 360, 60), links());
    QPointer<ui::OverlayEntry> &entry = open.entry;
    ASSERT_TRUE(entry);
    const QList<ui::VeskIcon *> icons =
        entry->widget()->findChildren<ui::VeskIcon *>(QStringLiteral("AssistantActionCatalogIcon"));
    ASSERT_FALSE(icons.isEmpty());
    const QColor text = ui::AppColorsExt::forBrightness(ui::Brightness::light).textPrimary;
    for (const ui::VeskIcon *icon : icons)
        EXPECT_EQ(icon->color(), std::optional<QColor>(text)) << icon->asset().toStdString();
    entry->remove();
    QApplication::setPalette(before);
}

// The actions catalogue opened from the keys, as the panel opens it when the
// input's Actions button is pressed: the popup holds the keys, Tab reaches its
// actions, and Escape closes it and gives the keys back to the chat field.
TEST_F(AssistantWindowTest, TheCatalogueTakesTheKeysAndEscapeGivesThemBack)
{
    auto *field = new QLineEdit;
    m_root->layout()->addWidget(field);
    showWindow();
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window(), Qt::Key_A); // the last input came from the keys
    EditorAssistantState state = offering({"Remove filler words", "Write show notes"});
    Catalogue open;
    openCatalogue(open, state, QRect(20, 600, 360, 60));
    const QPointer<ui::OverlayEntry> &entry = open.entry;
    const int &dismissed = open.dismissed;
    ASSERT_TRUE(entry);
    QWidget *popup = entry->widget();
    EXPECT_TRUE(popup->hasFocus() || popup->isAncestorOf(QApplication::focusWidget())) << "the popup has the keys";

    QTest::keyClick(window(), Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<AssistantSuggestionChip *>(QApplication::focusWidget()))
        << "Tab reaches an action, not " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    QTest::keyClick(window(), Qt::Key_Escape);
    advance(std::chrono::milliseconds(300));
    QTest::qWait(20);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(entry);
    EXPECT_TRUE(field->hasFocus()) << "the keys are back on the chat field";
}

// The catalogue reads as a list from the keys: with the popup holding them,
// Down takes the first action and Up the last; then Up and Down go from action
// to action across the sections, stopping at either end, each shown with the
// keyboard's ring and scrolled into sight; Home and End go to the ends; Space
// or Return chooses the current action, once. Before, the arrows only
// scrolled the catalogue.
TEST_F(AssistantWindowTest, TheArrowKeysMoveThroughTheCataloguesActionsAndReturnChoosesOne)
{
    auto *field = new QLineEdit;
    m_root->layout()->addWidget(field);
    showWindow();
    // Sections "Editing & Cleanup", "Speech Enhancement" and "Actions", the
    // last long enough that the catalogue scrolls.
    std::vector<std::string> labels = {"Remove filler words", "Remove retakes", "Smooth out speech mistakes"};
    for (int i = 1; i <= 12; ++i)
        labels.push_back("Write show notes " + std::to_string(i));
    EditorAssistantState state = offering({});
    for (const std::string &label : labels)
        state.inlineAsk->questions[0].options << AskUserOption{QString::fromStdString(label),
                                                               QString::fromStdString(label), std::nullopt, std::nullopt};

    for (const Qt::Key choose : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(choose == Qt::Key_Return ? "Return" : "Space");
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_A); // the last input came from the keys
        Catalogue open;
        openCatalogue(open, state, QRect(20, 660, 360, 50));
        const QPointer<ui::OverlayEntry> &entry = open.entry;
        const int &dismissed = open.dismissed;
        ASSERT_TRUE(entry);
        auto *popup = static_cast<AssistantActionsPopup *>(entry->widget());
        ASSERT_TRUE(popup->catalog());
        const QList<AssistantSuggestionChip *> chips = popup->catalog()->chips();
        ASSERT_EQ(chips.size(), qsizetype(labels.size()));
        auto *scroll = popup->findChild<QScrollArea *>(QStringLiteral("AssistantActionsScroll"));
        ASSERT_TRUE(scroll);
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the catalogue is meant to scroll";
        EXPECT_EQ(QApplication::focusWidget(), popup) << "no action is current yet";

        const auto current = [&]() -> int {
            return int(chips.indexOf(qobject_cast<AssistantSuggestionChip *>(QApplication::focusWidget())));
        };
        // The current action is shown: ringed, and within the scroll view's sight.
        const auto shown = [&](int index) {
            AssistantSuggestionChip *chip = chips[index];
            const QRect inView(chip->mapTo(scroll->viewport(), QPoint(0, 0)), chip->size());
            return chip->hasKeyboardFocus() && scroll->viewport()->rect().contains(inView);
        };
        struct Step {
            Qt::Key key;
            int expected;
        };
        const int last = int(labels.size()) - 1;
        const std::vector<Step> steps = {
            {Qt::Key_Up, last},   {Qt::Key_Down, last}, {Qt::Key_Home, 0},        {Qt::Key_Up, 0},
            {Qt::Key_Down, 1},    {Qt::Key_Down, 2},    {Qt::Key_Down, 3},        {Qt::Key_Up, 2},
            {Qt::Key_End, last},  {Qt::Key_Up, last - 1},
        };
        // Up first from the popup itself; later back to it, and Down first.
        for (size_t i = 0; i < steps.size(); ++i) {
            QTest::keyClick(window(), steps[i].key);
            QTest::qWait(10);
            ASSERT_EQ(current(), steps[i].expected) << "step " << i;
            EXPECT_TRUE(shown(steps[i].expected)) << "step " << i;
        }
        popup->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::qWait(10);
        ASSERT_EQ(current(), 0);
        EXPECT_TRUE(shown(0));
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

        // Choose the third action, "Smooth out speech mistakes", in the second section.
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Down);
        ASSERT_EQ(current(), 2);
        EXPECT_EQ(chips[2]->label(), QStringLiteral("Smooth out speech mistakes"));
        // The first action of its section: the section's heading is in sight with it.
        const QWidget *section = chips[2]->parentWidget();
        EXPECT_GE(section->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 0);
        QTest::keyClick(window(), choose);
        EXPECT_TRUE(popup->isClosing()) << "the current action was chosen";
        QTest::keyClick(window(), choose);
        advance(std::chrono::milliseconds(300));
        QTest::qWait(20);
        EXPECT_EQ(dismissed, 1);
        EXPECT_FALSE(entry);
        EXPECT_TRUE(field->hasFocus()) << "the keys are back on the chat field";
    }
}

// The welcome's suggested actions in the panel's scrolling column: after the
// window is made short and tall again every row is still drawn on screen
// under the heading.
TEST_F(AssistantWindowTest, TheSuggestedActionsStayDrawnAfterTheWindowIsMadeShortAndTallAgain)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_root->layout()->addWidget(new AssistantChatFadeOverlay(scroll));
    const EditorAssistantState state =
        offering({"Remove filler words", "Delete the word um", "Rename Speaker 1 to Alice"});
    AssistantChatContentConfig config{state, scroll, {}, nullptr};
    auto *content = new AssistantChatContent(config, nullptr, m_time);
    scroll->setWidget(content);
    showWindow();
    advance(std::chrono::milliseconds(1000));
    // Whether the screen shows more than one colour inside each row.
    const auto rowsDrawn = [&] {
        QTest::qWait(50);
        const QImage shot = m_window->screen()->grabWindow(m_window->winId()).toImage();
        const QList<AssistantQuestionOption *> rows = content->findChildren<AssistantQuestionOption *>();
        if (rows.size() != 3)
            return false;
        for (const AssistantQuestionOption *row : rows) {
            const QRect box(row->mapTo(m_window.get(), QPoint(0, 0)), row->size());
            if (!row->isVisible() || box.height() < 20)
                return false;
            QSet<QRgb> colours;
            for (int x = box.left() + 4; x < box.right() - 4; ++x)
                colours.insert(shot.pixel(x, box.center().y()));
            if (colours.size() < 3)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(rowsDrawn());
    for (const int height : {360, 720}) {
        SCOPED_TRACE(height);
        m_window->resize(420, height);
        advance(std::chrono::milliseconds(400));
        EXPECT_TRUE(rowsDrawn()) << "the rows are not drawn";
    }
}

// Whether the column of `caret` in `shot` holds the brand colour.
bool caretInk(const QImage &shot, QRect caret, QColor brand)
{
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        for (int x = caret.left(); x <= caret.right(); ++x)
            if (shot.pixelColor(x, y) == brand)
                return true;
    return false;
}

TEST_F(AssistantWindowTest, TheChatFieldsCaretIsBrandColouredAndBlinksOnTheInjectedTimers)
{
    AssistantChatInputConfig config;
    config.onSend = [] {};
    auto *input = new AssistantChatInput(config, nullptr, m_time);
    m_root->layout()->addWidget(input);
    m_root->layout()->addWidget(new QWidget); // the rest of the panel
    showWindow();
    AssistantChatField *field = input->field();
    click(inWindow(field, QPointF(20, field->height() / 2.0)));
    ASSERT_TRUE(field->hasFocus());
    for (const char key : {'T', 'r', 'i', 'm'})
        QTest::keyClick(window(), key);
    QTest::qWait(20);
    ASSERT_EQ(field->toPlainText(), QStringLiteral("Trim"));

    const QColor brand = ui::AppColorsContext::colors(field).brandPrimary();
    const QColor text = ui::AppColorsContext::colors(field).textPrimary;
    ASSERT_NE(brand, text);
    const QRect caret = field->caretRect();
    EXPECT_EQ(caret.width(), 1);
    EXPECT_GT(caret.left(), 10) << "after the typed word";
    EXPECT_TRUE(caretInk(field->viewport()->grab().toImage(), caret, brand)) << "shown in the brand colour";
    snapshot(QStringLiteral("assistant_window_caret"));

    const auto half = std::chrono::milliseconds(QApplication::cursorFlashTime() / 2);
    ASSERT_GT(half.count(), 0);
    advance(half);
    EXPECT_FALSE(field->caretShown());
    EXPECT_FALSE(caretInk(field->viewport()->grab().toImage(), caret, brand)) << "off for half the flash time";
    advance(half);
    EXPECT_TRUE(caretInk(field->viewport()->grab().toImage(), caret, brand)) << "and on again";

    // Typing shows it at once, however far the blink had gone.
    advance(half);
    QTest::keyClick(window(), Qt::Key_S);
    QTest::qWait(20);
    EXPECT_TRUE(field->caretShown());
    EXPECT_GT(field->caretRect().left(), caret.left());
    EXPECT_TRUE(caretInk(field->viewport()->grab().toImage(), field->caretRect(), brand));

    // Without focus there is no caret, whatever the blink would say.
    field->clearFocus();
    QTest::qWait(20);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(caretInk(field->viewport()->grab().toImage(), field->caretRect(), brand));
        advance(half);
    }
}

} // namespace
} // namespace corvane::testing
