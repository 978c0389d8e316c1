// Rows, cards and menus reached by the keyboard and by assistive technology,
// and the kit's hard details of menus, pickers and text inputs.

#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"
#include "editor_ui/views/vesk_toast.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

// Adds a plain content widget to the app's layout, with a column that the tests fill, and keyboard
// helpers that act on whatever holds the focus at that moment. `ran` records the actions that
// fired, in order, so a test can tell which menu item really ran.
class KeyboardReachTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        VeskToast::resetForTesting();
        // The layout gives `content` a parent inside the window, so it is freed with the window
        // and the fixture keeps only a plain pointer.
        content = new QWidget;
        app->layout()->addWidget(content);
        column = new QVBoxLayout(content);
    }
    void TearDown() override
    {
        // Has to come before the base TearDown, which destroys the window: the overlay host is
        // looked up from that window.
        removeEveryOverlay(window.get());
        OverlayTest::TearDown();
    }

    // The disabled item sits between the two enabled ones, so arrow keys that fail to skip it land
    // on a row with the wrong label. The closures capture the fixture, and TearDown removes the
    // menus while `ran` still exists.
    ActionGroups actions()
    {
        ActionItem rename{iconAsset("icon_edit"), "Rename"};
        rename.onTap = [this] { ran << "rename"; };
        ActionItem disabled{iconAsset("icon_folder"), "Move to..."};
        disabled.enabled = false;
        ActionItem remove{iconAsset("icon_trash"), "Delete", true};
        remove.onTap = [this] { ran << "delete"; };
        return {{rename, disabled}, {remove}};
    }

    QWidget *focus() const { return QApplication::focusWidget(); }
    // The receiver is looked up for each press, so after a key that opens a menu the next key goes
    // to the menu's focused row.
    void key(int k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(focus(), Qt::Key(k), m); }

    // Tabs from the start of the window until `target` has the focus.
    bool tabTo(QWidget *target)
    {
        // The limit of 40 steps turns a focus chain that never reaches `target` into a false
        // result instead of an endless loop.
        for (int i = 0; i < 40 && focus() != target; ++i) {
            // Tab needs a starting point. setFocus works whatever the focus policy, so even a
            // plain widget can serve; if the focus is still null after it, the key goes to the
            // window itself.
            if (!focus())
                content->setFocus(Qt::TabFocusReason);
            QTest::keyClick(focus() ? focus() : window.get(), Qt::Key_Tab);
        }
        return focus() == target;
    }

    // Null when the focus is on anything but a menu row, so it doubles as the check that the focus
    // is inside a menu.
    ActionRow *focusedRow() const { return qobject_cast<ActionRow *>(QApplication::focusWidget()); }

    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QStringList ran;
};

TEST_F(KeyboardReachTest, ARowShowsItsDotsForKeyboardFocusAndItsMenuTakesArrowsReturnAndEscape)
{
    VeskButton *before = nullptr;
    {
        VeskButtonConfig c;
        c.label = "Before";
        c.onPressed = [] {};
        before = new VeskButton(c);
        column->addWidget(before);
    }
    int taps = 0;
    BaseListItemConfig config;
    config.title = "Interviews";
    config.count = 4;
    config.onTap = [&] { ++taps; };
    config.actions = actions();
    auto *row = new BaseListItem(config, nullptr, time());
    column->addWidget(row);
    nextFrame();

    // Starting on a widget ahead of the row means the row gets its focus from a real Tab key press
    // and not from a direct call.
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabTo(row));
    EXPECT_TRUE(row->hasKeyboardFocus());
    // The dots show for the keyboard as for the pointer.
    ASSERT_TRUE(row->menuButton());
    EXPECT_TRUE(row->menuButton()->isVisible());
    // Each of the two keys counts as one tap on the row, hence two taps in all.
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    EXPECT_EQ(taps, 2);

    // The Menu key opens the menu with the first row focused.
    key(Qt::Key_Menu);
    ASSERT_EQ(PickerPopover::stackDepth(), 1);
    ASSERT_TRUE(focusedRow());
    EXPECT_EQ(focusedRow()->item().label, "Rename");
    EXPECT_TRUE(focusedRow()->hasKeyboardFocus());
    EXPECT_TRUE(row->isMenuOpen());
    EXPECT_TRUE(row->menuButton()->isVisible());
    // Down skips the disabled row; Up goes round to the last.
    key(Qt::Key_Down);
    EXPECT_EQ(focusedRow()->item().label, "Delete");
    // The enabled rows are Rename and Delete, so Down from Delete wraps past the end to Rename,
    // and Up from there wraps back to Delete.
    key(Qt::Key_Down);
    EXPECT_EQ(focusedRow()->item().label, "Rename");
    key(Qt::Key_Up);
    EXPECT_EQ(focusedRow()->item().label, "Delete");
    // Tab does not leave the open menu.
    key(Qt::Key_Tab);
    // Only asks that some menu row still has the focus; which one Tab picks is left open.
    EXPECT_TRUE(focusedRow());
    // Escape closes the menu; the focus comes back to the row.
    key(Qt::Key_Escape);
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
    EXPECT_EQ(focus(), row);
    EXPECT_FALSE(row->isMenuOpen());

    // Shift+F10 opens it too, and Return runs the focused item.
    key(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(PickerPopover::stackDepth(), 1);
    // The menu opens on Rename, so a single Up wraps to Delete, and Return then has to run that
    // item.
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    // The exact list also shows that the first menu, closed with Escape, ran nothing.
    EXPECT_EQ(ran, QStringList{"delete"});
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
    EXPECT_EQ(focus(), row);
}

TEST_F(KeyboardReachTest, TheFocusRingIsForKeyboardFocusOnly)
{
    BaseCardConfig config;
    config.title = "Episode 12";
    config.onTap = [] {};
    config.actions = actions();
    config.showMenuButton = true;
    auto *card = new BaseCard(config, nullptr, time());
    column->addWidget(card);
    nextFrame();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
    // The focus is given explicitly with a mouse reason, so the check does not depend on whether
    // the click above moved it.
    card->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(card->hasKeyboardFocus());
    // Qt ignores setFocus on a widget that already has the focus, so without this step the Tab
    // reason would never reach the card.
    card->clearFocus();
    card->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(card->hasKeyboardFocus());
    EXPECT_TRUE(card->menuButton()->isVisible());
    // The Menu key opens the card's menu under its dots.
    key(Qt::Key_Menu);
    ASSERT_EQ(PickerPopover::stackDepth(), 1);
    EXPECT_TRUE(card->isMenuOpen());
    nextFrame();
    const QRect dots(card->menuButton()->mapTo(window.get(), QPoint(0, 0)), card->menuButton()->size());
    // QRect::bottom() is the last pixel row inside the dots, so 1 leads to the edge and 4 is the
    // gap. Dots at y 20 with a height of 24 have their bottom at 43, and the menu is expected at
    // 48, give or take a pixel.
    EXPECT_NEAR(PickerPopover::stack().front()->contentGeometry().top(), dots.bottom() + 1 + 4, 1);
    key(Qt::Key_Escape);
    EXPECT_FALSE(card->isMenuOpen());
    EXPECT_EQ(focus(), card);
}

TEST_F(KeyboardReachTest, RowsCardsAndMenuItemsReadAsOneNamedNodeWithTheirRole)
{
    BaseListItemConfig item;
    item.title = "Interviews";
    item.onTap = [] {};
    item.actions = actions();
    auto *row = new BaseListItem(item, nullptr, time());
    BaseCardConfig cardConfig;
    cardConfig.title = "Episode 12";
    cardConfig.onTap = [] {};
    auto *card = new BaseCard(cardConfig, nullptr, time());
    column->addWidget(row);
    column->addWidget(card);
    nextFrame();

    // Qt's accessibility cache owns the interfaces it returns, so the test does not delete them.
    QAccessibleInterface *rowNode = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(rowNode);
    EXPECT_EQ(rowNode->role(), QAccessible::ListItem);
    EXPECT_EQ(rowNode->text(QAccessible::Name), "Interviews");
    EXPECT_TRUE(rowNode->state().focusable);
    ASSERT_TRUE(rowNode->actionInterface());
    EXPECT_TRUE(rowNode->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    QAccessibleInterface *cardNode = QAccessible::queryAccessibleInterface(card);
    EXPECT_EQ(cardNode->role(), QAccessible::ListItem);
    EXPECT_EQ(cardNode->text(QAccessible::Name), "Episode 12");

    // The show-menu action opens the row's menu, whose rows are menu items.
    rowNode->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_EQ(PickerPopover::stackDepth(), 1);
    // The menu is hosted inside the window, so its rows can be found among the window's children.
    // The first match has to be Rename, the first item of the first group.
    auto *menuRow = window->findChild<ActionRow *>("ActionRow");
    ASSERT_TRUE(menuRow);
    QAccessibleInterface *menuNode = QAccessible::queryAccessibleInterface(menuRow);
    EXPECT_EQ(menuNode->role(), QAccessible::MenuItem);
    EXPECT_EQ(menuNode->text(QAccessible::Name), "Rename");
}

TEST_F(KeyboardReachTest, AShownToastIsAnnouncedAsAnAlert)
{
    auto *scope = new ToastPresenterScope(new QWidget, {}, nullptr, time());
    column->addWidget(scope);
    nextFrame();
    // Guarded pointers turn null if an announced widget is destroyed, so the comparison below
    // never meets a dangling one.
    std::vector<QPointer<QWidget>> announced;
    setAlertObserver([&](QWidget *w) { announced.emplace_back(w); });
    VeskToast::show("Podcast moved", {});
    nextFrame();
    // The fake clock moves a whole second at once; after it the toast must still exist and must
    // have been announced only once.
    timers.advance(1000ms);
    // The observer captures a local vector by reference, so it has to be removed before the test
    // returns.
    setAlertObserver(nullptr);

    auto *toast = window->findChild<VeskToastView *>();
    ASSERT_TRUE(toast);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), toast), 1);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(toast);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role(), QAccessible::AlertMessage);
    EXPECT_EQ(node->text(QAccessible::Name), "Podcast moved");
}

// ---- hard details --------------------------------------------------------------

TEST_F(KeyboardReachTest, TheSearchHintFollowsTheOwnersConfig)
{
    SearchPickerBodyConfig config;
    config.itemCount = 0;
    auto *body = new SearchPickerBody(config, nullptr, time());
    column->addWidget(body);
    // The hint is set only after the body was built, so the field can show it only if setConfig
    // passes it on.
    config.hintText = "Search folders";
    body->setConfig(config);
    auto *field = body->findChild<SearchField *>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->input()->placeholderText(), "Search folders");
}

TEST_F(KeyboardReachTest, APickerBuiltBeforeItIsPlacedOpensNoWindowOfItsOwn)
{
    // A window that opens and closes again takes the activation from the
    // application's window, and the picker's field then has no keyboard.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto shownWindows = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    const int before = shownWindows();
    // The body has no parent yet. A widget shown while it has no parent becomes a window of its
    // own, which is the case under test.
    auto *body = new SearchPickerBody({}, nullptr, time());
    // The count catches a window that is still open after the constructor; one that closed again
    // can show up only in the active window check below.
    EXPECT_EQ(shownWindows(), before);
    column->addWidget(body);
    nextFrame();
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    body->findChild<SearchField *>()->input()->setFocus();
    EXPECT_TRUE(body->findChild<SearchField *>()->input()->hasFocus());
}

TEST_F(KeyboardReachTest, TheCaretTakesTheBrandColourInEveryTextControl)
{
    theme.setBrightness(Brightness::light);
    auto *search = new SearchField({}, nullptr, time());
    VeskTextFieldConfig fieldConfig;
    fieldConfig.label = "Name";
    auto *field = new VeskTextField(fieldConfig);
    auto *inline_ = new InlineEditableText({}, nullptr, time());
    column->addWidget(search);
    column->addWidget(field);
    column->addWidget(inline_);
    nextFrame();
    const QColor brand = AppColorsContext::colors(app).brandPrimary();
    const std::vector<std::pair<const char *, QWidget *>> inputs = {
        {"search field", search->input()}, {"text field", field->input()}, {"inline text", inline_}};
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        input->setFocus(Qt::TabFocusReason);
        nextFrame();
        const QRect cursor = input->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        ASSERT_FALSE(cursor.isNull());
        // A text edit reports its cursor in its viewport.
        auto *edit = qobject_cast<QPlainTextEdit *>(input);
        const QWidget *space = edit ? edit->viewport() : input;
        const QImage shot = window->grab().toImage();
        bool found = false;
        // Scans one line of pixels at half the caret's height, one pixel beyond the reported
        // rectangle on both sides. For a rectangle from x 10 to 11 that is 9 to 12.
        for (int x = cursor.left() - 1; x <= cursor.right() + 1 && !found; ++x) {
            const QPoint at = space->mapTo(window.get(), QPoint(x, cursor.center().y()));
            // The grabbed image is in device pixels, so window points are scaled first: at a ratio
            // of 2 the point (10, 5) is read at (20, 10).
            found = shot.pixelColor(at * shot.devicePixelRatio()).rgb() == brand.rgb();
        }
        EXPECT_TRUE(found) << "no caret in the brand colour";
    }
}

// The colour just below a box of `widget` (window coordinates) against the
// window's own background there: a shadow darkens it.
bool shadowBelow(QWidget *window, const QRect &box)
{
    const QImage shot = window->grab().toImage();
    // The near sample lies 4 px below the box and the far one 60 px below, held inside the window.
    // In a window 600 px high, a box ending at 200 is sampled at 204 and 260, and one ending at
    // 580 at 584 and 599.
    const QPoint below(box.center().x(), box.bottom() + 4);
    const QPoint far(box.center().x(), std::min(window->height() - 1, box.bottom() + 60));
    // The near sample must be at least 3 grey levels darker: 240 against 243 counts as a shadow,
    // 241 against 243 does not.
    return qGray(shot.pixel(below * shot.devicePixelRatio())) + 2 < qGray(shot.pixel(far * shot.devicePixelRatio()));
}

TEST_F(KeyboardReachTest, TheDropdownMenuAndTheHorizontalToolbarCastTheirShadowsOutsideThemselves)
{
    // shadowBelow looks for a darker strip, which needs a light background to stand out from.
    theme.setBrightness(Brightness::light);
    VeskDropdownConfig<int> config;
    config.items = {{0, "Podcast"}, {1, "Audiobook"}};
    auto *dropdown = new VeskDropdown<int>(config);
    column->addWidget(dropdown, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch(1);
    nextFrame();
    dropdown->toggle();
    nextFrame();
    nextFrame();
    ASSERT_TRUE(dropdown->menu());
    const QRect menu(dropdown->menu()->mapTo(window.get(), QPoint(0, 0)), dropdown->menu()->size());
    EXPECT_TRUE(shadowBelow(window.get(), menu));
    // The menu is closed first so that neither it nor its shadow can touch the strip sampled for
    // the toolbar.
    PickerPopover::dismissAll();

    PopoverToolbarConfig toolbarConfig;
    toolbarConfig.items = {{iconAsset("icon_edit"), QString("Edit")}, {iconAsset("icon_trash"), QString("Delete")}};
    auto *toolbar = new PopoverToolbar(toolbarConfig, nullptr, time());
    UIHelpers::showAnchoredPopoverAtPoint(toolbar, app, app->mapToGlobal(QPoint(400, 300)));
    nextFrame();
    nextFrame();
    const QRect pill(toolbar->mapTo(window.get(), QPoint(0, 0)), toolbar->size());
    EXPECT_TRUE(shadowBelow(window.get(), pill));
}

TEST_F(KeyboardReachTest, TheStandardActionsOfAConfirmationWrapWhenTheyDoNotFit)
{
    (void)UIHelpers::showConfirmBottomSheet(app, "Remove copy?", "The copy on this device goes.",
                                            "Remove the downloaded copy from this device",
                                            {QStringLiteral("Keep the downloaded copy on this device")});
    auto *card = window->findChild<ConfirmationModal *>();
    ASSERT_TRUE(card);
    nextFrame();
    // Cancel comes first in the list and stays on the upper line after wrapping, with the action
    // under it.
    VeskButton *cancel = card->actionButtons().at(0);
    VeskButton *action = card->actionButtons().at(1);
    const QRect c(cancel->mapTo(card, QPoint(0, 0)), cancel->size());
    const QRect a(action->mapTo(card, QPoint(0, 0)), action->size());
    // Two lines, 8 px apart, each flush with the end of the card's content.
    EXPECT_EQ(a.top(), c.bottom() + 1 + 8);
    EXPECT_EQ(c.right(), card->width() - 24 - 1);
    EXPECT_EQ(a.right(), card->width() - 24 - 1);
    EXPECT_LE(a.bottom(), card->height() - 24);
}

} // namespace
