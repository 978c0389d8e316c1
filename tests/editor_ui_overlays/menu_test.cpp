/*
 * Checks action menus, the cards and list rows that open them, and the popover toolbar, by sending
 * clicks and hover events and reading back the popover stack, colours and sizes. Open menus sit on
 * one shared PickerPopover stack, so its depth tells which layers a tap opened or closed. Tests
 * that need a window share a fixture that empties the stack before the window goes, while the card
 * styling check calls the style function directly. Where a popover's geometry is read, a frame has
 * to pass after opening it.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/views/action_popover.h"

#include <QLabel>
#include <QTest>

using namespace corvane::ui;

namespace {

// Clears the shared popover stack and the overlay manager after each test, since a menu left open
// would add to the depths that the next test counts.
class MenuTest : public OverlayTest {
protected:
    void TearDown() override
    {
        PickerPopover::dismissAll();
        OverlayManager::instance().dismissAll();
        // Objects released with deleteLater wait for an event loop that the test does not run, so
        // their deletion is forced here, while the window still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OverlayTest::TearDown();
    }
    // Matches the exact label among this menu's own rows and returns null when there is none.
    // Callers use the result unchecked, so a changed label has to be changed in the tests as well.
    ActionRow *row(ActionPopover *menu, const QString &label)
    {
        for (ActionRow *r : menu->rows())
            if (r->item().label == label)
                return r;
        return nullptr;
    }
    void tap(ActionRow *r) { QTest::mouseClick(r, Qt::LeftButton); }
};

TEST_F(MenuTest, RowsCloseTheirMenuAndSubmenusButNotThePopoverBeneath)
{
    auto *box = new QWidget;
    box->setFixedSize(200, 100);
    // This popover is the bottom layer of the stack. Taps in the menu opened above it must bring
    // the depth back to 1 and no lower.
    PickerPopover beneath(window.get(), box, PopoverTarget::at(window->mapToGlobal(QPoint(100, 100))));
    beneath.show();
    ASSERT_EQ(PickerPopover::stackDepth(), 1);

    auto *anchor = new QWidget(window.get());
    anchor->setGeometry(300, 200, 40, 30);
    anchor->show();
    QStringList ran;
    int closed = 0;
    ActionItem rename{iconAsset("icon_edit"), "Rename"};
    rename.onTap = [&] { ran << "rename"; };
    ActionItem move{iconAsset("icon_folder"), "Move to..."};
    move.closeOnTap = false;
    move.onTap = [&] { ran << "move"; };
    ActionItem red{iconAsset("icon_color_palette"), "Red"};
    red.onTap = [&] { ran << "red"; };
    ActionItem colour{iconAsset("icon_color_palette"), "Colour"};
    // Colour has sub-items and no onTap, so its tap can only open the submenu.
    colour.subItems = {red};
    ActionItem remove{iconAsset("icon_trash"), "Delete", true};
    remove.enabled = false;
    // The disabled row gets a handler all the same, so an empty `ran` shows that the tap was
    // refused and not merely that there was nothing to run.
    remove.onTap = [&] { ran << "delete"; };
    ActionPopover *menu =
        UIHelpers::showActionMenu({{rename, move, colour}, {remove}}, window.get(), anchor, nullptr, [&] { ++closed; });
    ASSERT_NE(menu, nullptr);
    // The 1 stands for `beneath`: it is the depth found when the menu opened, and the one the
    // stack returns to after a submenu row is tapped.
    EXPECT_EQ(menu->baseStackDepth(), 1);
    nextFrame();
    EXPECT_GE(menu->popover()->contentGeometry().width(), 200);

    // A disabled destructive row is drawn disabled, not red, and ignores taps.
    const AppColorsExt set = AppColorsContext::colors(window.get());
    EXPECT_EQ(actionRowColor(row(menu, "Delete")->item(), set), set.textDisabled);
    tap(row(menu, "Delete"));
    EXPECT_TRUE(ran.isEmpty());

    // A row that does not close on tap leaves the menu open.
    tap(row(menu, "Move to..."));
    EXPECT_EQ(ran, QStringList{"move"});
    EXPECT_EQ(PickerPopover::stackDepth(), 2);

    // A submenu row closes the submenu and the menu, not the popover beneath.
    tap(row(menu, "Colour"));
    ASSERT_EQ(PickerPopover::stackDepth(), 3);
    // The rows of both layers are children of the window, and the last one found is taken to
    // belong to the submenu. The label check confirms that before the tap.
    auto *submenuRow = window->findChildren<ActionRow *>("ActionRow").back();
    ASSERT_EQ(submenuRow->item().label, "Red");
    tap(submenuRow);
    EXPECT_EQ(ran, (QStringList{"move", "red"}));
    // One tap takes the depth from 3 to 1, closing the submenu and its menu together.
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
    EXPECT_TRUE(beneath.isShown());
    // The callback reports the menu as a whole: two layers closed, but it ran once.
    EXPECT_EQ(closed, 1);
}

TEST_F(MenuTest, CheckColumnLinesUpLabelsInItsGroupOnly)
{
    ActionItem blue{iconAsset("icon_circle"), "Blue"};
    // One item with `checked` set is enough to give its whole group the column, so Green's label
    // lines up with Blue's. Remove is in another group and gets none.
    blue.checked = true;
    ActionItem green{iconAsset("icon_circle"), "Green"};
    ActionItem remove{iconAsset("icon_trash"), "Remove"};
    EXPECT_TRUE(groupHasCheckColumn({blue, green}));
    EXPECT_FALSE(groupHasCheckColumn({remove}));
    ActionPopover *menu = UIHelpers::showContextMenu({{blue, green}, {remove}}, window.get(),
                                                     window->mapToGlobal(QPoint(200, 150)));
    EXPECT_TRUE(row(menu, "Green")->showsCheckColumn());
    EXPECT_FALSE(row(menu, "Remove")->showsCheckColumn());
    nextFrame();
    // A right-click menu opens at the pointer: left edges aligned, right under it.
    const QRect box = menu->popover()->contentGeometry();
    // The pointer position went in as a global point, while the content geometry is read in window
    // coordinates, so the original 200 and 150 come back.
    EXPECT_EQ(box.left(), 200);
    EXPECT_EQ(box.top(), 150);
}

TEST_F(MenuTest, NoAnchorNoMenu)
{
    int opened = 0;
    auto *hidden = new QWidget(window.get());
    hidden->hide();
    // A hidden anchor and a null one are refused alike: the call returns null, the opened callback
    // does not run and the stack stays empty.
    EXPECT_EQ(UIHelpers::showActionMenu({{ActionItem{{}, "A"}}}, window.get(), hidden, [&] { ++opened; }), nullptr);
    EXPECT_EQ(UIHelpers::showActionMenu({{ActionItem{{}, "A"}}}, window.get(), nullptr, [&] { ++opened; }), nullptr);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(PickerPopover::stackDepth(), 0);

    // Although it has the window as parent, this object lives on the stack. It is destroyed at the
    // end of the test, before the window, and leaves the window's children then, so it is not
    // deleted twice.
    BurgerMenu burger({{ActionItem{{}, "Help"}}}, ButtonSize::medium, nullptr, window.get());
    burger.move(10, 10);
    // It has to be visible before its handler runs, because a hidden anchor opens no menu.
    burger.show();
    burger.button()->config().onPressed();
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
}

} // namespace

#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"

#include <QFontMetricsF>

#include <cmath>

namespace {

TEST(CardStylingTest, BackgroundBorderAndShadowByState)
{
    // The active palette is shared by the whole process and this test has no fixture to set it, so
    // it is chosen before the colours are read.
    BrandThemePalette::activate(BrandThemePalette::blue());
    const AppColorsExt set = AppColorsExt::dark();
    // Taken from the same function that the styling relies on, so the table checks which states
    // get the hover colour and not its exact value.
    const QColor hover = set.hoverElevation(set.surface0);
    // The flags and the border state are the input of a case; background, border and shadow are
    // the expected result.
    struct Case {
        const char *name;
        bool selected, highlighted, selectionMode, hovered, menuOpen;
        CardBorderState state;
        QColor background;
        bool border, shadow;
    };
    // A card both selected and hovered takes the brand tint, not the hover colour, and in
    // selection mode a selected card has no tint. Lifted gives a shadow without a border, outlined
    // gives both.
    const Case cases[] = {
        {"rest", false, false, false, false, false, CardBorderState::none, Qt::transparent, false, false},
        {"hovered", false, false, false, true, false, CardBorderState::none, hover, false, false},
        {"menu open keeps the hover look", false, false, false, false, true, CardBorderState::none, hover, false,
         false},
        {"selected", true, false, false, true, false, CardBorderState::none, set.brandTint, false, false},
        {"selected in selection mode", true, false, true, false, false, CardBorderState::none, Qt::transparent,
         false, false},
        {"lifted", false, false, false, false, false, CardBorderState::lifted, Qt::transparent, false, true},
        {"outlined", false, true, false, false, false, CardBorderState::outlined, set.brandTint, true, true},
    };
    for (const Case &c : cases) {
        BaseCardConfig config;
        config.isSelected = c.selected;
        config.isHighlighted = c.highlighted;
        config.selectionMode = c.selectionMode;
        config.borderState = c.state;
        const CardStyling look = resolveCardStyling(config, set, c.hovered, c.menuOpen);
        // All cases share these lines, so the name in the message is what tells which one failed.
        EXPECT_EQ(look.background, c.background) << c.name;
        EXPECT_EQ(look.border.has_value(), c.border) << c.name;
        EXPECT_EQ(!look.shadows.empty(), c.shadow) << c.name;
    }
}

TEST_F(MenuTest, CardMenusKeepTheHoverLookWhileOpen)
{
    int hoverReports = 0;
    ActionItem rename{iconAsset("icon_edit"), "Rename"};
    BaseCardConfig config = folderCardConfig({"Interviews"});
    config.actions = {{rename}};
    config.onHoverChanged = [&](bool) { ++hoverReports; };
    auto *card = new BaseCard(config, window.get(), time());
    card->setGeometry(20, 20, 400, 56);
    card->show();
    EXPECT_FALSE(card->menuButton()->isVisible());
    // Hover is played with enter and leave events sent straight to the card, so the result does
    // not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->menuButton()->isVisible());
    card->menuButton()->config().onPressed();
    EXPECT_TRUE(card->isMenuOpen());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);
    // The pointer has left, yet the open menu alone keeps the dots and the hover background.
    EXPECT_TRUE(card->menuButton()->isVisible());
    EXPECT_EQ(card->styling().background, AppColorsContext::colors(card).hoverElevation(
                                              AppColorsContext::colors(card).surface0));
    // With the pointer already gone, closing the menu removes the last reason for the dots to
    // show.
    PickerPopover::dismissAll();
    EXPECT_FALSE(card->isMenuOpen());
    EXPECT_FALSE(card->menuButton()->isVisible());
    // One report for the enter and one for the leave; opening and closing the menu must add none.
    EXPECT_EQ(hoverReports, 2);

    // A right click opens the same actions at the pointer.
    card->openContextMenu(window->mapToGlobal(QPoint(100, 40)));
    EXPECT_TRUE(card->isMenuOpen());
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
}

// Showing the dots on hover does not narrow the title: a title that fills
// its one line at rest stays on one line (the card is not measured again).
// A title longer than the card's lines ends in an ellipsis on its last one.
TEST_F(MenuTest, CardTitleKeepsItsLinesOnHover)
{
    BaseCardConfig config;
    config.titleMaxLines = 3;
    config.actions = {{ActionItem{iconAsset("icon_edit"), "Rename"}}};
    config.showMenuButton = true;
    config.title = "Weekly";
    auto *card = new BaseCard(config, window.get(), time());
    card->setGeometry(20, 20, 400, 72);
    card->show();
    QCoreApplication::processEvents();
    // Looks the title up on every use, so no pointer is kept across setConfig.
    const auto title = [&] { return card->findChild<KitText *>("card-title"); };
    const QFontMetricsF fm(title()->currentStyle().font());
    QString text = config.title;
    // Adds words until the next one would no longer fit, keeping a pixel spare. With a title 300
    // px wide and a word of 40 px, the text ends up at least 259 and less than 299 px wide.
    while (fm.horizontalAdvance(text + " word") < title()->width() - 1)
        text += " word";
    config.title = text;
    card->setConfig(config);
    QCoreApplication::processEvents();
    const int width = title()->width();
    const double line = title()->currentStyle().lineHeightPx();
    // The rest of the test only means something if the text fills exactly one line at rest, so it
    // stops here otherwise. Heights are whole pixels: a line of 19.6 counts as 20.
    ASSERT_EQ(title()->heightForWidth(width), int(std::ceil(line)));

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(card, &enter);
    QCoreApplication::processEvents();
    ASSERT_TRUE(card->menuButton()->isVisible());
    EXPECT_EQ(title()->width(), width);
    EXPECT_EQ(title()->heightForWidth(title()->width()), int(std::ceil(line)));

    // Four lines of words in a three-line card: three lines, the last one cut.
    config.title = text + " " + text + " " + text + " " + text;
    card->setConfig(config);
    QCoreApplication::processEvents();
    // The rounding applies to the sum and not to each line: three lines of 19.6 make 58.8, so 59
    // and not 60.
    EXPECT_EQ(title()->heightForWidth(title()->width()), int(std::ceil(3 * line)));
}

TEST_F(MenuTest, ListRowShowsDotsOnHoverInsteadOfItsCount)
{
    BaseListItemConfig config;
    config.title = "Drafts";
    config.count = 3;
    config.actions = {{ActionItem{{}, "Rename"}}};
    auto *item = new BaseListItem(config, window.get(), time());
    item->setGeometry(10, 10, 240, 36);
    item->show();
    // The right end of the row holds one view at a time: the count at rest, the dots under the
    // pointer, or nothing.
    EXPECT_EQ(item->rightView()->objectName(), "list-count");
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_EQ(item->rightView(), item->menuButton());
    config.actionsEnabled = false;
    item->setConfig(config);
    // The enter event is sent again so that the row is hovered under the new config; with its
    // actions disabled it must keep the count.
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_EQ(item->rightView()->objectName(), "list-count");
    // A count of zero is not drawn as a number, and with the dots ruled out as well there is no
    // view left.
    config.count = 0;
    item->setConfig(config);
    EXPECT_EQ(item->rightView(), nullptr);
}

} // namespace

#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/theme/app_text_styles.h"

#include <QFontMetricsF>

namespace {

TEST_F(MenuTest, ToolbarDividersRadiusAndMeasuredWidth)
{
    PopoverToolbarItem adjust{iconAsset("icon_edit"), QString("Adjust"), [] {}};
    PopoverToolbarItem paste{iconAsset("icon_paste"), std::nullopt, [] {}};
    // The key becomes the object name of the button, by which the loop below finds it; this item
    // has no label to go by.
    paste.key = "toolbar.paste";
    // A function and not a widget, because each toolbar in the loop needs labels of its own.
    auto label = [] { return new QLabel("x"); };
    struct Case {
        bool dividers, leading, footer;
        int expectedDividers;
        double radius;
    };
    // The trailing view is present in all four cases. A footer adds no divider but brings the
    // corner radius down from 100 to 12.
    const Case cases[] = {
        {false, false, false, 0, 100},
        {true, false, false, 2, 100}, // two items and a trailing view
        {false, true, false, 1, 100}, // a leading view is always followed by one
        {false, false, true, 0, 12},
    };
    for (const Case &c : cases) {
        PopoverToolbarConfig config;
        config.items = {adjust, paste};
        config.showDividers = c.dividers;
        config.trailing = label;
        if (c.leading)
            config.leading = label;
        if (c.footer)
            config.footer = label;
        PopoverToolbar toolbar(config, window.get(), time());
        EXPECT_EQ(toolbar.dividerCount(), c.expectedDividers);
        EXPECT_EQ(toolbar.cornerRadius(), c.radius);
        EXPECT_NE(toolbar.findChild<VeskButton *>("toolbar.paste"), nullptr);
    }

    const QStringList labels{"Change speaker", "Adjust", "Unlink voice"};
    const QFontMetricsF metrics(AppTextStyles::bodyRegularM().font());
    double widest = 0;
    for (const QString &l : labels)
        widest = std::max(widest, metrics.horizontalAdvance(l));
    // The widest label decides, plus fixed amounts of 48, 16 and 2, together 66. A label of 100.4
    // px gives 166.4, which the card's whole-number minimum width below rounds up to 167.
    EXPECT_DOUBLE_EQ(PopoverToolbar::measureVerticalCardMinWidth(labels), widest + 48 + 16 + 2);
    PopoverToolbarConfig vertical;
    vertical.layout = PopoverToolbarLayout::vertical;
    vertical.items = {adjust};
    // The card shows only Adjust but measures all three labels, so its width follows the longest
    // of them and not the visible item.
    vertical.labelsToMeasure = labels;
    PopoverToolbar card(vertical, window.get(), time());
    EXPECT_EQ(card.minimumWidth(), int(std::ceil(widest + 66)));
}

} // namespace
