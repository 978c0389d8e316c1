// The keyboard's focus ring in a real window (xvfb, xcb) when the focus only
// passes through a control beneath a modal overlay: a confirmation over the
// export popup closing under the mouse, or a menu whose rows are going away.
// Qt hands the focus on along the window's tab chain to the control, and the
// overlay host at once sends it back into the modal or takes it away: the
// control must not keep a ring it no longer has the focus for.

#include "fake_clock.h"
#include "scroll_bar_arrows.h"
#include "ui_test_util.h"

#include "editor_ui/panels/editor_panel_scaffold.h"
#include "editor_ui/panels/spatial_panel.h"
#include "editor_ui/panels/speaker_gain_popup.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <optional>

using namespace corvane::ui;

namespace {

// A shown, active window with a button beneath where overlays go, as the
// feedback button lies beneath the editor's popups.
struct OverlaidWindow {
    ThemeManager theme{Brightness::light, BrandThemePalette::blue()};
    QWidget host;
    VeskButton *beneath = nullptr;
    OverlayHost *overlay = nullptr;

    explicit OverlaidWindow(QSize size)
    {
        host.resize(size);
        theme.attach(&host);
        auto *column = new QVBoxLayout(&host);
        VeskButtonConfig config;
        config.label = QStringLiteral("Feedback");
        config.onPressed = [] {};
        beneath = new VeskButton(config);
        column->addWidget(beneath);
        column->addStretch(1);
        overlay = OverlayHost::install(&host);
        host.show();
        host.activateWindow();
    }
};

TEST(FocusRingWindow, AControlTheFocusOnlyPassesThroughShowsNoRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    OverlaidWindow window(QSize(800, 600));
    QWidget &host = window.host;
    OverlayHost *overlay = window.overlay;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));

    // The popup: modal, its name field holding the focus.
    auto *popup = new QWidget;
    auto *popupColumn = new QVBoxLayout(popup);
    VeskTextFieldConfig nameConfig;
    nameConfig.label = QStringLiteral("Name");
    auto *name = new VeskTextField(nameConfig);
    popupColumn->addWidget(name);
    OverlayEntry *entry = overlay->insert(popup, OverlayLayer::dialog, true);
    popup->show();
    entry->setModal();
    name->input()->setFocus(Qt::OtherFocusReason);
    QTest::qWait(30);

    // The question over it, answered with a click.
    auto asking = UIHelpers::showConfirmActions<int>(
        &host, QStringLiteral("Unsaved changes"), QStringLiteral("Save before exporting?"),
        std::vector<ConfirmationAction<int>>{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Save and Export"), 1, true}});
    QTest::qWait(30);
    VeskButton *save = nullptr;
    for (VeskButton *b : host.findChildren<VeskButton *>())
        if (b->config().label == QStringLiteral("Save and Export"))
            save = b;
    ASSERT_TRUE(save);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, save->mapTo(&host, save->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isReady(); }, 5000));
    QTest::qWait(30);

    EXPECT_TRUE(popup->isAncestorOf(QApplication::focusWidget()));
    for (VeskButton *b : host.findChildren<VeskButton *>())
        EXPECT_FALSE(b->showsFocusRing() && !b->hasFocus())
            << b->config().label.value_or(QString()).toStdString() << " shows a ring without the focus";
    BrandThemePalette::resetForTesting();
}

// Focus handed to a control beneath a modal entry that has no place for it
// (a menu whose rows are going away) is taken away again: the control shows
// no ring, and the focus it never kept draws nothing later either.
TEST(FocusRingWindow, FocusTakenAwayByAModalWithNoPlaceForItLeavesNoRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    OverlaidWindow window(QSize(600, 300));
    VeskButton *beneath = window.beneath;
    OverlayHost *overlay = window.overlay;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.host, 5000));

    auto *emptied = new QWidget;
    OverlayEntry *entry = overlay->insert(emptied, OverlayLayer::popover, true);
    emptied->show();
    entry->setModal(Qt::TabFocusReason);
    beneath->setFocus(Qt::TabFocusReason); // as Qt hands the focus on along the chain
    QTest::qWait(30);
    EXPECT_FALSE(beneath->hasFocus());
    EXPECT_FALSE(beneath->showsFocusRing());
    BrandThemePalette::resetForTesting();
}

// A page opened over another with a click, as the editor opens over the
// home, and left with a click on its Back button: the keys go back to the
// control of the page beneath that had them, with no ring (the page going
// away does not pass them on along the tab chain, as Tab would).
TEST(FocusRingWindow, APageLeftWithAClickGivesTheKeysBackWithoutARing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    ThemeManager theme{Brightness::light, BrandThemePalette::blue()};
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers(clock);
    QWidget host;
    host.resize(800, 600);
    theme.attach(&host);
    RouteStack stack(&host, clock, timers);
    (new QVBoxLayout(&host))->addWidget(stack.view());
    const auto button = [](const QString &label, std::function<void()> onPressed) {
        VeskButtonConfig config;
        config.label = label;
        config.onPressed = std::move(onPressed);
        return new VeskButton(config);
    };
    auto *editor = new QWidget;
    editor->hide();
    (new QVBoxLayout(editor))->addWidget(button(QStringLiteral("Back"), [&] { stack.pop(); }));
    auto *home = new QWidget;
    auto *homeColumn = new QVBoxLayout(home);
    homeColumn->addWidget(button(QStringLiteral("Search"), [] {}));
    homeColumn->addWidget(button(QStringLiteral("Edit"), [&] { stack.push(QStringLiteral("/editor"), editor); }));
    stack.push(QStringLiteral("/"), home, false);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));
    const auto clickOn = [&](const QString &label) {
        for (VeskButton *b : host.findChildren<VeskButton *>())
            if (b->isVisible() && b->config().label == label) {
                QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, b->mapTo(&host, b->rect().center()));
                timers.advance(std::chrono::milliseconds(400)); // the slide
                QTest::qWait(30);
                return true;
            }
        return false;
    };

    QWidget *keys = QApplication::focusWidget();
    ASSERT_TRUE(keys && home->isAncestorOf(keys));
    ASSERT_TRUE(clickOn(QStringLiteral("Edit")));
    ASSERT_EQ(stack.depth(), 2);
    ASSERT_TRUE(clickOn(QStringLiteral("Back")));
    ASSERT_EQ(stack.depth(), 1);
    EXPECT_EQ(QApplication::focusWidget(), keys) << "the keys are not back where they were";
    for (VeskButton *b : home->findChildren<VeskButton *>())
        EXPECT_FALSE(b->showsFocusRing()) << b->config().label.value_or(QString()).toStdString() << " shows a ring";
    BrandThemePalette::resetForTesting();
}

// A row with a button before the control under test, in a shown, active
// window: the button is where Tab starts from.
struct TabRow {
    ThemeManager theme{Brightness::light, BrandThemePalette::blue()};
    QWidget host;
    VeskButton *before = nullptr;

    explicit TabRow(QWidget *control, QSize size = QSize(400, 200))
    {
        host.resize(size);
        theme.attach(&host);
        auto *column = new QVBoxLayout(&host);
        VeskButtonConfig config;
        config.label = QStringLiteral("Before");
        config.onPressed = [] {};
        before = new VeskButton(config);
        column->addWidget(before);
        column->addWidget(control, 1);
        host.show();
        host.activateWindow();
    }
    QWindow *handle() const { return host.windowHandle(); }
    void tabIn()
    {
        before->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(handle(), Qt::Key_Tab);
        QTest::qWait(20);
    }
    void click(QWidget *w) { QTest::mouseClick(handle(), Qt::LeftButton, {}, w->mapTo(&host, w->rect().center())); }
};

// The timeline's zoom stepper from the keyboard: one Tab stop with the ring,
// the arrow and sign keys step it (not past an end), the mouse's steps take
// no focus, and the pill looks the same as ever once the focus has gone.
TEST(FocusRingWindow, TheStepperStepsFromTheKeysWithTheRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    int value = 0;
    ControlStepperConfig config;
    config.onDecrement = [&] { --value; };
    config.onIncrement = [&] { ++value; };
    config.label = QStringLiteral("100%");
    auto *stepper = new ControlStepper(config);
    TabRow row(stepper);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    stepper->setConfig(config); // its colours from the window's theme, as its owner gives it again
    QTest::qWait(30);
    const QImage unfocused = stepper->grab().toImage();

    row.click(stepper->plusButton());
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(stepper->hasFocus()) << "a click on + takes no focus";

    row.tabIn();
    ASSERT_TRUE(stepper->hasFocus());
    EXPECT_TRUE(stepper->showsFocusRing());
    EXPECT_NE(stepper->grab().toImage(), unfocused) << "the ring is drawn";
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int step;
    } keys[] = {{Qt::Key_Right, {}, 1},  {Qt::Key_Up, {}, 1},     {Qt::Key_Plus, Qt::ShiftModifier, 1},
                {Qt::Key_Equal, {}, 1},  {Qt::Key_Left, {}, -1},   {Qt::Key_Down, {}, -1},
                {Qt::Key_Minus, {}, -1}, {Qt::Key_Right, Qt::ControlModifier, 0}};
    for (const auto &k : keys) {
        const int was = value;
        QTest::keyClick(row.handle(), k.key, k.modifiers);
        EXPECT_EQ(value - was, k.step) << QKeySequence(k.key | k.modifiers).toString().toStdString();
    }
    // At the end of the range the key does nothing.
    config.canIncrement = false;
    stepper->setConfig(config);
    const int was = value;
    QTest::keyClick(row.handle(), Qt::Key_Right);
    EXPECT_EQ(value, was);

    QTest::keyClick(row.handle(), Qt::Key_Tab);
    QTest::qWait(20);
    config.canIncrement = true;
    stepper->setConfig(config);
    EXPECT_FALSE(stepper->showsFocusRing());
    // The mouse away from + and its hover faded out.
    QTest::mouseMove(row.handle(), row.before->mapTo(&row.host, row.before->rect().center()));
    QTest::qWait(250);
    EXPECT_EQ(stepper->grab().toImage(), unfocused);
    BrandThemePalette::resetForTesting();
}

// A feedback footer's thumbs from the keyboard, as a panel's footer shows
// them: each thumb is a Tab stop with the brand ring while a vote can be
// given, Space votes, a click takes no focus, and once the vote is recorded
// the thumbs are no stops any more.
TEST(FocusRingWindow, FeedbackThumbsVoteFromTheKeysWithTheRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    std::vector<QString> votes;
    FeedbackThumbsRowConfig config;
    config.prompt = QStringLiteral("How is the mixer working?");
    config.onVote = [&](const QString &vote) { votes.push_back(vote); };
    auto *thumbs = new FeedbackThumbsRow(config);
    TabRow row(thumbs);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    QTest::qWait(30);
    FeedbackThumbButton *up = nullptr;
    FeedbackThumbButton *down = nullptr;
    for (FeedbackThumbButton *b : thumbs->findChildren<FeedbackThumbButton *>())
        (b->polarity() == FeedbackThumbPolarity::positive ? up : down) = b;
    ASSERT_TRUE(up && down);
    const QImage unfocused = up->grab().toImage();

    row.click(up);
    EXPECT_EQ(votes, std::vector<QString>{QStringLiteral("positive")});
    EXPECT_FALSE(up->hasFocus()) << "a click takes no focus";

    row.tabIn();
    ASSERT_TRUE(up->hasFocus()) << "the thumb is the stop after the button";
    EXPECT_TRUE(up->showsFocusRing());
    const QImage ringed = up->grab().toImage();
    const QColor brand = AppColorsContext::colors(up).brand;
    const auto nearBrand = [&](const QColor &c) {
        return std::abs(c.red() - brand.red()) + std::abs(c.green() - brand.green()) +
                   std::abs(c.blue() - brand.blue()) < 60;
    };
    int brandPixels = 0;
    for (int y = 0; y < ringed.height(); ++y)
        for (int x = 0; x < ringed.width(); ++x)
            brandPixels += nearBrand(ringed.pixelColor(x, y)) && !nearBrand(unfocused.pixelColor(x, y));
    EXPECT_GT(brandPixels, up->width()) << "the brand ring is drawn";
    QTest::keyClick(row.handle(), Qt::Key_Tab);
    ASSERT_TRUE(down->hasFocus());
    EXPECT_FALSE(up->showsFocusRing());
    QTest::keyClick(row.handle(), Qt::Key_Space);
    EXPECT_EQ(votes, (std::vector<QString>{QStringLiteral("positive"), QStringLiteral("negative")}));

    // The owner records the vote: the thumbs take no more votes, nor the keys.
    config.selected = QStringLiteral("negative");
    thumbs->setConfig(config);
    row.tabIn();
    EXPECT_FALSE(up->hasFocus() || down->hasFocus());
    BrandThemePalette::resetForTesting();
}

// A panel's scroll view is a Tab stop of its own: it shows the ring while it
// has the keys from Tab, and its keys scroll it; after a click it has the
// keys without a ring, and unfocused it is drawn as before.
TEST(FocusRingWindow, APanelsScrollViewShowsTheRingWhenTabbedTo)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    EditorPanelScaffoldConfig config;
    config.title = QStringLiteral("Panel");
    config.bodyBuilder = [](QWidget *) {
        auto *tall = new QWidget;
        tall->setMinimumHeight(2000);
        return tall;
    };
    auto *panel = new EditorPanelScaffold(std::move(config));
    TabRow row(panel, QSize(400, 400));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    QTest::qWait(30);
    QScrollArea *scroll = panel->scrollArea();
    ASSERT_TRUE(scroll);
    // It scrolls with the application's thin bar, not the platform's.
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_LE(scroll->verticalScrollBar()->width(), 12);
    EXPECT_TRUE(corvane::testing::scrollBarArrows(scroll->verticalScrollBar()).empty());
    const QImage unfocused = panel->grab().toImage();

    row.tabIn();
    ASSERT_TRUE(scroll->hasFocus()) << "the scroll view is the stop after the button";
    auto *ring = scroll->findChild<QWidget *>(QStringLiteral("scroll-focus-ring"));
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), scroll->rect());
    EXPECT_NE(panel->grab().toImage(), unfocused) << "the ring is drawn";
    QTest::keyClick(row.handle(), Qt::Key_PageDown);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "its keys scroll it";
    scroll->verticalScrollBar()->setValue(0);

    row.before->setFocus(Qt::MouseFocusReason);
    QTest::qWait(20);
    EXPECT_FALSE(ring->isVisible());
    EXPECT_EQ(panel->grab().toImage(), unfocused);

    row.click(scroll->viewport());
    QTest::qWait(20);
    EXPECT_TRUE(scroll->hasFocus());
    EXPECT_FALSE(ring->isVisible()) << "a click shows no ring";
    BrandThemePalette::resetForTesting();
}

// A ghost button with an icon and a label has no box: its glyph and text run
// to its edges. Tabbed to, in light and dark, its ring lies round it, so the
// button itself draws as without the focus, and the ring goes with the focus.
TEST(FocusRingWindow, AnUnboxedButtonsRingGoesRoundItsGlyphAndLabel)
{
    ensureSystemUiFont();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        BrandThemePalette::resetForTesting();
        auto *box = new QWidget;
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(12, 12, 12, 12);
        VeskButtonConfig config;
        config.icon = QStringLiteral("assets/icons/icon_magic_wand.svg");
        config.label = QStringLiteral("Actions");
        config.size = ButtonSize::small;
        config.variant = ButtonVariant::ghost;
        config.onPressed = [] {};
        auto *button = new VeskButton(config);
        ASSERT_FALSE(button->isBoxed());
        line->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
        TabRow row(box);
        row.theme.setBrightness(brightness);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
        QTest::qWait(30);
        const QImage bare = button->grab().toImage();
        const QRect around = button->geometry().adjusted(-6, -6, 6, 6);
        const QImage unfocused = box->grab(around).toImage();

        row.tabIn();
        ASSERT_TRUE(button->hasFocus());
        ASSERT_TRUE(button->showsFocusRing());
        QTest::qWait(20);
        EXPECT_EQ(button->grab().toImage(), bare) << "the ring crosses the glyph or the label";
        const QImage ringed = box->grab(around).toImage();
        const QColor brand = AppColorsContext::colors(button).brand;
        int brandPixels = 0;
        for (int y = 0; y < ringed.height(); ++y)
            for (int x = 0; x < ringed.width(); ++x) {
                const QColor c = ringed.pixelColor(x, y);
                if (std::abs(c.red() - brand.red()) + std::abs(c.green() - brand.green()) +
                        std::abs(c.blue() - brand.blue()) < 60)
                    ++brandPixels;
            }
        EXPECT_GT(brandPixels, button->width()) << "no ring round the button";

        row.before->setFocus(Qt::MouseFocusReason);
        QTest::qWait(20);
        EXPECT_EQ(box->grab(around).toImage(), unfocused) << "the ring stays after the focus has gone";
    }
    BrandThemePalette::resetForTesting();
}

// A dropdown from the keyboard, as in the export popup: Tab shows its ring,
// Space opens the menu with the keys in it, the arrows and Return choose, and
// however the menu closes the keys come back to the dropdown, ringed when the
// keyboard brought them; a choice made with the mouse leaves no ring.
TEST(FocusRingWindow, ADropdownChosenFromTheKeysKeepsThemWithItsRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    VeskDropdown<QString> *dropdown = nullptr;
    VeskDropdownConfig<QString> config;
    config.items = {{QStringLiteral("txt"), QStringLiteral("TXT")}, {QStringLiteral("srt"), QStringLiteral("SRT")}};
    config.value = QStringLiteral("txt");
    config.onChanged = [&](const QString &value) {
        auto next = dropdown->config();
        next.value = value;
        dropdown->setConfig(next);
    };
    dropdown = new VeskDropdown<QString>(config);
    TabRow row(dropdown, QSize(400, 300));
    // A control after it, where a focus let go of along the chain would land.
    VeskButtonConfig afterConfig;
    afterConfig.label = QStringLiteral("After");
    afterConfig.onPressed = [] {};
    row.host.layout()->addWidget(new VeskButton(afterConfig));
    OverlayHost::install(&row.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    QTest::qWait(30);
    // The ring is the brand's blue at the middle of the left edge, where the
    // outline is otherwise grey.
    const auto ringShown = [&] {
        const QImage picture = dropdown->grab().toImage();
        const QColor edge = picture.pixelColor(1, picture.height() / 2);
        return edge.blue() > edge.red() + 60;
    };
    EXPECT_FALSE(ringShown());

    row.tabIn();
    ASSERT_TRUE(dropdown->hasFocus());
    EXPECT_TRUE(ringShown());

    const struct {
        const char *what;
        std::vector<Qt::Key> keys;
        QString value;
    } closings[] = {
        {"Down, Down, Return", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, QStringLiteral("srt")},
        {"Escape", {Qt::Key_Escape}, QStringLiteral("srt")},
        {"Up, Space", {Qt::Key_Up, Qt::Key_Space}, QStringLiteral("srt")},
        {"Down, Return", {Qt::Key_Down, Qt::Key_Return}, QStringLiteral("txt")},
    };
    for (const auto &closing : closings) {
        QTest::keyClick(row.handle(), Qt::Key_Space);
        QTest::qWait(20);
        ASSERT_TRUE(dropdown->isOpen()) << closing.what;
        EXPECT_TRUE(dropdown->menu()->hasFocus()) << closing.what;
        for (Qt::Key key : closing.keys)
            QTest::keyClick(row.handle(), key);
        QTest::qWait(20);
        EXPECT_FALSE(dropdown->isOpen()) << closing.what;
        EXPECT_EQ(dropdown->config().value, closing.value) << closing.what;
        EXPECT_TRUE(dropdown->hasFocus()) << closing.what << ": the keys are back on the dropdown";
        EXPECT_TRUE(ringShown()) << closing.what << ": with its ring";
    }

    row.before->setFocus(Qt::MouseFocusReason);
    row.click(dropdown);
    QTest::qWait(20);
    ASSERT_TRUE(dropdown->isOpen());
    DropdownMenuPanel *menu = dropdown->menu();
    QTest::qWait(20);
    QTest::mouseClick(row.handle(), Qt::LeftButton, {}, menu->mapTo(&row.host, menu->rowRect(1).center()));
    QTest::qWait(20);
    EXPECT_FALSE(dropdown->isOpen());
    EXPECT_EQ(dropdown->config().value, QStringLiteral("srt"));
    EXPECT_TRUE(dropdown->hasFocus());
    EXPECT_FALSE(ringShown()) << "a choice made with the mouse shows no ring";
    BrandThemePalette::resetForTesting();
}

// The spatial panel's angle menu from the keys: the trigger shows its ring,
// Space opens the menu with the keys in it, and the keys come back to the
// trigger when an angle is chosen or Escape closes the menu.
TEST(FocusRingWindow, TheSpatialAngleMenuHandsTheKeysBackToItsTrigger)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    QStringList reports;
    SharedSpatialPanel *panel = nullptr;
    SpatialPanelData data;
    SpatialSpeakerData speaker;
    speaker.id = QStringLiteral("A");
    speaker.name = QStringLiteral("Ana Souza");
    speaker.initials = QStringLiteral("AS");
    speaker.color = QColor(0x5B, 0x8D, 0xEF);
    speaker.onAngleChanged = [&](int angle) {
        reports << QString::number(angle);
        SpatialPanelData next = panel->data();
        next.speakers.front().angleDegrees = angle;
        panel->setData(next); // as the owner does with the stored angle
    };
    data.speakers.push_back(speaker);
    panel = new SharedSpatialPanel(data);
    TabRow row(panel, QSize(400, 500));
    OverlayHost::install(&row.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    QTest::qWait(30);
    VeskDropdownTrigger *trigger = panel->angleTrigger(0);
    ASSERT_TRUE(trigger);
    const QImage unfocused = trigger->grab().toImage();
    trigger->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);
    EXPECT_NE(trigger->grab().toImage(), unfocused) << "the ring is drawn";

    const struct {
        const char *what;
        std::vector<Qt::Key> keys;
        QStringList reports;
    } closings[] = {
        {"Up, Return", {Qt::Key_Up, Qt::Key_Return}, {"45"}},
        {"Escape", {Qt::Key_Escape}, {"45"}},
    };
    for (const auto &closing : closings) {
        QTest::keyClick(row.handle(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->menu() && panel->menu()->hasFocus(); }, 2000))
            << closing.what;
        for (Qt::Key key : closing.keys)
            QTest::keyClick(row.handle(), key);
        QTest::qWait(20);
        EXPECT_FALSE(panel->menu()) << closing.what;
        EXPECT_EQ(reports, closing.reports) << closing.what;
        EXPECT_EQ(panel->angleTrigger(0), trigger);
        EXPECT_TRUE(trigger->hasFocus()) << closing.what << ": the keys are back on the trigger";
    }
    BrandThemePalette::resetForTesting();
}

// A speaker's level popover as the timeline opens it from its lane menu: the
// fader has the keys and its arrows move the level, and Escape closes the
// popover and gives the keys back to where they were.
TEST(FocusRingWindow, ALevelPopoverTakesTheKeysAndEscapeClosesIt)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    TabRow row(new QWidget, QSize(600, 400));
    OverlayHost::install(&row.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    row.before->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);

    std::vector<double> levels;
    SpeakerGainPopupConfig config;
    config.name = QStringLiteral("Ana Souza");
    config.color = QColor(0x5B, 0x8D, 0xEF);
    config.onChanged = [&](double db) { levels.push_back(db); };
    config.onChangeEnd = [&](double db) { levels.push_back(db); };
    config.initialGainDb = 0;
    int closed = 0;
    PickerPopoverConfig placement;
    placement.anchorAlignment = PopoverAnchor::topCenter;
    placement.takesFocus = true;
    placement.onClosed = [&] { ++closed; };
    auto *popover = new PickerPopover(&row.host, new SpeakerGainPopup(std::move(config)),
                                      PopoverTarget::at(row.host.mapToGlobal(QPoint(300, 300)), QSize(1, 1)),
                                      std::move(placement));
    popover->setDeleteWhenClosed(true);
    popover->show();
    QTest::qWait(50);
    ASSERT_TRUE(popover->panel());
    ASSERT_TRUE(popover->panel()->isAncestorOf(QApplication::focusWidget())) << "the fader has the keys";

    QTest::keyClick(row.handle(), Qt::Key_Right);
    QTest::qWait(20);
    EXPECT_FALSE(levels.empty()) << "the arrow moved the level";
    QTest::keyClick(row.handle(), Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(row.before->hasFocus()) << "the keys are back where they were";
    BrandThemePalette::resetForTesting();
}

// A control that had the keys from Tab and was then clicked opens an overlay
// that takes them: a confirmation dialog from a button, the menu of a
// dropdown. Whichever way the overlay closes, the keys come back to the
// control; its ring comes back with them only when the overlay was closed
// from the keyboard.
TEST(FocusRingWindow, KeysBackFromAnOverlayShowTheRingOnlyWhenClosedFromTheKeys)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    auto *controls = new QWidget;
    auto *controlsColumn = new QVBoxLayout(controls);
    std::optional<QCoro::Task<std::optional<int>>> asking;
    VeskButton *opener = nullptr;
    VeskButtonConfig openerConfig;
    openerConfig.label = QStringLiteral("Delete");
    openerConfig.onPressed = [&] {
        asking.emplace(UIHelpers::showConfirmActions<int>(
            opener->window(), QStringLiteral("Delete recording?"), QStringLiteral("It goes to Recently Deleted."),
            std::vector<ConfirmationAction<int>>{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Delete"), 1, true}}));
    };
    opener = new VeskButton(openerConfig);
    controlsColumn->addWidget(opener);
    VeskDropdownConfig<QString> dropdownConfig;
    dropdownConfig.items = {{QStringLiteral("txt"), QStringLiteral("TXT")},
                            {QStringLiteral("srt"), QStringLiteral("SRT")}};
    dropdownConfig.value = QStringLiteral("txt");
    dropdownConfig.onChanged = [](const QString &) {};
    auto *dropdown = new VeskDropdown<QString>(dropdownConfig);
    controlsColumn->addWidget(dropdown);
    controlsColumn->addStretch(1);
    TabRow row(controls, QSize(500, 400));
    OverlayHost::install(&row.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.host, 5000));
    QTest::qWait(30);
    const auto dialogButton = [&](const QString &label) -> VeskButton * {
        for (VeskButton *b : row.host.findChildren<VeskButton *>())
            if (b != opener && b->isVisible() && b->config().label == label)
                return b;
        return nullptr;
    };
    const auto dropdownRing = [&] {
        // The ring is the brand's blue at the middle of the left edge.
        const QImage picture = dropdown->grab().toImage();
        const QColor edge = picture.pixelColor(1, picture.height() / 2);
        return edge.blue() > edge.red() + 60;
    };
    const auto dialogOpen = [&] { return asking && !asking->isReady(); };
    const QPoint corner(4, row.host.height() - 4); // on the dialog's barrier, off every control

    const struct {
        const char *what;
        bool dialog; // else the dropdown's menu
        bool openFromKeys;
        std::function<void()> close;
        bool ring;
    } cases[] = {
        {"dialog, a click on Cancel", true, false, [&] { row.click(dialogButton(QStringLiteral("Cancel"))); }, false},
        {"dialog, a click on its barrier", true, false,
         [&] { QTest::mouseClick(row.handle(), Qt::LeftButton, {}, corner); }, false},
        {"dialog, Escape", true, false, [&] { QTest::keyClick(row.handle(), Qt::Key_Escape); }, true},
        {"menu opened by a click, a click outside", false, false,
         [&] { QTest::mouseClick(row.handle(), Qt::LeftButton, {}, corner); }, false},
        {"menu opened by Space, a click outside", false, true,
         [&] { QTest::mouseClick(row.handle(), Qt::LeftButton, {}, corner); }, false},
        {"menu opened by a click, Escape", false, false, [&] { QTest::keyClick(row.handle(), Qt::Key_Escape); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *control = c.dialog ? static_cast<QWidget *>(opener) : dropdown;
        row.tabIn();
        if (!c.dialog)
            QTest::keyClick(row.handle(), Qt::Key_Tab);
        QTest::qWait(20);
        ASSERT_TRUE(control->hasFocus());
        if (c.openFromKeys)
            QTest::keyClick(row.handle(), Qt::Key_Space);
        else
            row.click(control);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog ? dialogOpen() && dialogButton(QStringLiteral("Cancel"))
                                                          : dropdown->isOpen(); },
                                    2000));
        QTest::qWait(20);
        ASSERT_FALSE(control->hasFocus()) << "the overlay did not take the keys";
        c.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog ? !dialogOpen() : !dropdown->isOpen(); }, 2000));
        QTest::qWait(30);
        EXPECT_TRUE(control->hasFocus()) << "the keys are not back on the control";
        EXPECT_EQ(c.dialog ? opener->showsFocusRing() : dropdownRing(), c.ring);
    }
    BrandThemePalette::resetForTesting();
}

} // namespace
