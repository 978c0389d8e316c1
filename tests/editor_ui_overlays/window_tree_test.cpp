// The kit as the running window uses it: the theme on the App in the middle
// of the window, overlays on the main window beside it.

#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"
#include "editor_ui/views/vesk_toast.h"

#include <QDir>
#include <QEnterEvent>
#include <QTest>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

// Builds the widget tree in which the theme sits on the App widget while overlays are children of
// the window beside it. An overlay therefore cannot pick up its colours from its parent widgets
// alone, and the tests here watch what follows from that. Test widgets go into `content`, which
// fills the App's layout.
class WindowTreeTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        VeskToast::resetForTesting();
        auto *layout = app->layout();
        app->setAutoFillBackground(true); // the window's surface, as the application's screens paint it
        // A fresh widget without a layout, so a test can either set one or place children by hand.
        content = new QWidget;
        layout->addWidget(content);
        nextFrame();
    }
    // Overlays left open by a test hang on the window, so they are removed while it is still
    // whole.
    void TearDown() override
    {
        removeEveryOverlay(window.get());
        OverlayTest::TearDown();
    }

    // The colour the window shows at a point of `widget`.
    QColor pixel(QWidget *widget, QPoint at)
    {
        // A colour or layout change may only be applied with the next frame, so one is run before
        // the picture is taken.
        nextFrame();
        const QImage shot = window->grab().toImage();
        const QPoint p = widget->mapTo(window.get(), at);
        // The grabbed image is in device pixels and the mapped point in logical ones. At a ratio
        // of 2, point (10, 20) is pixel (20, 40).
        return shot.pixelColor(p * shot.devicePixelRatio());
    }

    // Compares the largest difference of the three channels, allowing 2 for rounding when colours
    // are drawn: 40 against 42 passes, 40 against 43 does not.
    static void expectNear(const QColor &shown, const QColor &token, const char *what)
    {
        const int d = std::max({std::abs(shown.red() - token.red()), std::abs(shown.green() - token.green()),
                                std::abs(shown.blue() - token.blue())});
        EXPECT_LE(d, 2) << what << ": shown " << shown.name().toStdString() << ", token "
                        << token.name().toStdString();
    }

    QWidget *content = nullptr;
};

// Sends the event straight to the widget, so the result does not depend on where the real pointer
// is. The event carries a local, a window and a global position; the first two are given the same
// value here.
void hover(QWidget *w)
{
    const QPointF inside(4, 4);
    QEnterEvent enter(inside, inside, w->mapToGlobal(inside));
    QCoreApplication::sendEvent(w, &enter);
}

void unhover(QWidget *w)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

// The callbacks write into the caller's list by reference, so the list must outlive the menu. The
// result is a single group holding both items.
ActionGroups folderActions(QStringList &ran)
{
    ActionItem rename{iconAsset("icon_edit"), "Rename"};
    rename.onTap = [&ran] { ran << "rename"; };
    ActionItem remove{iconAsset("icon_trash"), "Delete", true};
    remove.onTap = [&ran] { ran << "delete"; };
    return {{rename, remove}};
}

// What the window system does when a menu opens under the pointer: the
// popover's catcher now lies under it, so the row it covers gets a Leave.
class LeaveOnOverlay : public QObject {
public:
    // A filter on the application object sees events before their receivers do. That catches the
    // barrier's Show without the test knowing the barrier in advance.
    explicit LeaveOnOverlay(QWidget *row) : m_row(row) { qApp->installEventFilter(this); }
    ~LeaveOnOverlay() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The Leave is sent from within the menu's opening, so the row handles it while the click
        // on its own button is still on the stack.
        if (event->type() == QEvent::Show && qobject_cast<OverlayBarrier *>(watched) && m_row)
            unhover(m_row);
        // False lets the event go on to its receiver; the filter only listens.
        return false;
    }

private:
    // Becomes null when the row is deleted, so a late overlay does not reach a dead widget.
    QPointer<QWidget> m_row;
};

// The danger covered here is a chain: the click opens the menu, the menu's catcher takes the hover
// from the row, and the row then drops the very button whose click is running.
TEST_F(WindowTreeTest, FolderRowDotsOpenTheMenuWithoutDeletingThemselvesFromTheirOwnClick)
{
    QStringList ran;
    BaseListItemConfig config;
    config.title = "Interviews";
    config.count = 3;
    config.actions = folderActions(ran);
    auto *row = new BaseListItem(config, nullptr, time());
    content->setLayout(new QVBoxLayout);
    content->layout()->addWidget(row);
    nextFrame();

    hover(row);
    QCoreApplication::processEvents(); // a widget added to a shown layout shows from the event loop
    // A QPointer turns null on deletion, which makes the loss of the button testable without
    // touching freed memory.
    QPointer<VeskIconButton> dots = row->menuButton();
    ASSERT_TRUE(dots);
    ASSERT_TRUE(dots->isVisible());
    // Must exist before the click, since the menu opens and the Leave is sent inside it.
    LeaveOnOverlay leave(row);
    QTest::mouseClick(dots, Qt::LeftButton);
    // The button is still there after its own click returned, and the menu is open.
    ASSERT_TRUE(dots) << "the dots button was deleted inside its own click";
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
    // Also rules out a delayed deletion: a button released with deleteLater would survive the
    // click and vanish here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dots);
    // The dots stay while the menu is open, the pointer gone or not.
    EXPECT_TRUE(dots->isVisible());

    // With the menu closed and the pointer already gone, the row goes back to its resting state:
    // dots hidden, count in their place.
    PickerPopover::dismissAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dots);
    EXPECT_FALSE(dots->isVisible());
    ASSERT_TRUE(row->rightView());
    EXPECT_EQ(row->rightView()->objectName(), "list-count");
    // Hovering again shows the same dots, never a rebuilt button.
    hover(row);
    // Compares addresses, so an equal button built anew would fail.
    EXPECT_EQ(row->menuButton(), dots.data());
    unhover(row);
}

TEST_F(WindowTreeTest, ACardRebuiltFromItsOwnButtonOutlivesTheClick)
{
    // An owner that rebuilds the card from the card's own hover button: the
    // button must not be deleted while its click is still running.
    BaseCard *card = nullptr;
    int presses = 0;
    BaseCardConfig config;
    config.title = "Episode 12";
    VeskButtonConfig action;
    action.label = "Open";
    // The lambda holds the variable `card` by reference and not its value, because the card is
    // created only after the config that contains this handler.
    action.onPressed = [&] {
        ++presses;
        // Works on a copy of the config and hands it back with setConfig, so the rebuild happens
        // in the middle of the button's click.
        BaseCardConfig next = card->config();
        next.isSelected = true;
        card->setConfig(next);
    };
    config.hoverAction = action;
    card = new BaseCard(config, content, time());
    card->resize(300, 60);
    card->show();
    hover(card);
    QPointer<VeskButton> button = card->hoverButton();
    ASSERT_TRUE(button && button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(button) << "the button was deleted inside its own click";
    EXPECT_TRUE(card->config().isSelected);
    // After the click the card is free to have replaced the button, so the last check asks only
    // that it has one, not that it is the same.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(card->hoverButton(), nullptr);
}

// Each kind of overlay the kit opens, drawn over its surface token.
struct OverlayCase {
    const char *name;
    std::function<QWidget *(QWidget *context)> open; // the surface to sample
    // A pointer to a member and not a colour, so one case can be read against the light set and
    // the dark set alike.
    QColor AppColorsExt::*token;
};

TEST_F(WindowTreeTest, EveryKindOfOverlayIsDrawnInTheThemeOfTheAppAndFollowsItsChanges)
{
    // The openers return the widget whose background is sampled. They may return null, for
    // instance when no such widget is found, and the loop then stops with an assertion before
    // using it.
    const std::vector<OverlayCase> cases = {
        {"confirmation dialog",
         [this](QWidget *context) -> QWidget * {
             (void)UIHelpers::showConfirmBottomSheet(context, "Delete podcast?", "It goes to Recently Deleted.",
                                                     "Delete");
             // The dialog's result is not wanted, so the card is looked up in the window by its
             // type. This works only if no earlier dialog is left there.
             return window->findChild<ConfirmationModal *>();
         },
         &AppColorsExt::surface1},
        {"text prompt",
         [this](QWidget *context) -> QWidget * {
             (void)UIHelpers::showTextInputModal(context, "Name", "Interviews", "Rename folder");
             return window->findChild<TextInputModal *>();
         },
         &AppColorsExt::surface1},
        {"action menu",
         [](QWidget *context) -> QWidget * {
             ActionItem rename{iconAsset("icon_edit"), "Rename"};
             ActionItem move{iconAsset("icon_folder"), "Move to..."};
             ActionItem remove{iconAsset("icon_trash"), "Delete", true};
             ActionPopover *menu = UIHelpers::showActionMenu({{rename, move}, {remove}}, context, context);
             return menu ? menu->popover()->panel()->findChild<PopoverBackground *>() : nullptr;
         },
         &AppColorsExt::surface1},
        {"dropdown menu",
         [this](QWidget *context) -> QWidget * {
             VeskDropdownConfig<int> config;
             config.items = {{0, "Podcast"}, {1, "Audiobook"}};
             // Made as a sibling of the anchor and placed by hand at the anchor's corner. It is an
             // ordinary widget and not an overlay, so it is given a name by which the loop can
             // delete it.
             auto *dropdown = new VeskDropdown<int>(config, context->parentWidget());
             dropdown->setObjectName("overlay-case-dropdown");
             dropdown->setGeometry(QRect(context->geometry().topLeft(), dropdown->sizeHint()));
             dropdown->show();
             dropdown->toggle();
             nextFrame();
             return dropdown->menu();
         },
         &AppColorsExt::surface1},
        {"toast",
         [this](QWidget *) -> QWidget * {
             VeskToast::show("Saved", {});
             nextFrame();
             // Lets the entrance finish; a toast sampled while still fading or moving in would
             // show the wrong colour.
             timers.advance(1000ms);
             return window->findChild<VeskToastView *>();
         },
         &AppColorsExt::surface2},
        {"horizontal popover toolbar",
         [this](QWidget *context) -> QWidget * {
             PopoverToolbarConfig config;
             config.items = {{iconAsset("icon_edit"), QString("Edit")}};
             auto *toolbar = new PopoverToolbar(config, nullptr, time());
             UIHelpers::showAnchoredPopoverAtPoint(toolbar, context, context->mapToGlobal(QPoint(300, 300)));
             return toolbar;
         },
         &AppColorsExt::surface2},
    };
    // Sits in the App's content and not on the window, so the anchor below is a context from
    // inside the themed tree, as a screen's own widget would be.
    auto *scope = new ToastPresenterScope(new QWidget, {}, nullptr, time());
    content->setLayout(new QVBoxLayout);
    content->layout()->addWidget(scope);
    auto *anchor = new QWidget(scope);
    anchor->setGeometry(40, 40, 120, 30);
    anchor->show();
    nextFrame();

    // The theme is switched before the overlays open, so this loop tests the colours they start
    // with. The change under an open dialog is tested after it.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        theme.setBrightness(brightness);
        const AppColorsExt set = AppColorsExt::forBrightness(brightness);
        for (const OverlayCase &c : cases) {
            // Adds the overlay and the brightness to a failure message, since the same lines run
            // for many combinations.
            SCOPED_TRACE(std::string(c.name) + (brightness == Brightness::light ? " in light" : " in dark"));
            QWidget *surface = c.open(anchor);
            ASSERT_TRUE(surface);
            nextFrame();
            // A point on the surface, clear of its border, rounded corners and content.
            expectNear(pixel(surface, QPoint(4, surface->height() / 2)), set.*(c.token), c.name);
            // The picture of it, for a look (build/gallery/overlay_*.png).
            QString file = QString::fromLatin1(c.name).replace(' ', '_');
            file = QStringLiteral(CORVANE_GALLERY_DIR "/overlay_") + file +
                   (brightness == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            // Saving does not create folders, so the folder has to exist first.
            QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
            EXPECT_TRUE(window->grab().toImage().save(file));
            // Clears the window for the next case. What is left could cover the next surface or be
            // found by type in its place.
            for (OverlayEntry *entry : OverlayHost::of(window.get())->entries())
                entry->remove();
            PickerPopover::dismissAll();
            VeskToast::resetForTesting();
            // For the other cases the lookup finds nothing, and deleting a null pointer does
            // nothing.
            delete window->findChild<QWidget *>("overlay-case-dropdown");
            // Removed overlays may still await deletion, and until then findChild would return the
            // old one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // A theme change reaches a dialog that is already open.
    theme.setBrightness(Brightness::light);
    QWidget *dialog = cases[0].open(anchor);
    ASSERT_TRUE(dialog);
    expectNear(pixel(dialog, QPoint(4, dialog->height() / 2)), AppColorsExt::light().surface1, "before the change");
    // The dialog stays open across the switch and is sampled at the same point, so only the
    // followed theme can explain the new colour.
    theme.setBrightness(Brightness::dark);
    expectNear(pixel(dialog, QPoint(4, dialog->height() / 2)), AppColorsExt::dark().surface1, "after the change");
}

// The label doubles as the object name, which lets the Tab test say where the focus went.
VeskButton *plainButton(const QString &label, QWidget *parent)
{
    VeskButtonConfig config;
    config.label = label;
    config.onPressed = [] {};
    auto *button = new VeskButton(config, parent);
    button->setObjectName(label);
    return button;
}

// Keeps what a dialog's task yields (the task's frame holds no reference of ours).
template<typename T>
QCoro::Task<void> keep(QCoro::Task<std::optional<T>> task, std::optional<std::optional<T>> *into)
{
    *into = co_await std::move(task);
}

// isAncestorOf does not count the widget itself, so equality is checked apart. A null on either
// side, such as no focus at all, counts as outside.
bool inside(const QWidget *w, const QWidget *root) { return w && root && (w == root || root->isAncestorOf(w)); }

TEST_F(WindowTreeTest, FocusStaysInsideAnOpenDialogAndReturnsWhereItWasWhenItCloses)
{
    auto *column = new QVBoxLayout(content);
    VeskButton *import = plainButton("Import", content);
    VeskButton *other = plainButton("Other", content);
    column->addWidget(import);
    column->addWidget(other);
    nextFrame();
    import->setFocus(Qt::TabFocusReason);
    // The final check on returned focus means something only if the focus really started here.
    ASSERT_EQ(QApplication::focusWidget(), import);

    // The outer optional says whether the dialog's task has finished, the inner one what it
    // answered. One level could not tell a dialog still open from one closed without an answer.
    std::optional<std::optional<bool>> result;
    // A QCoro task runs at once up to its first wait, so the dialog is already in the window on
    // the next line. It waits there until the dialog answers.
    auto task = keep(UIHelpers::showConfirmBottomSheet(import, "Delete podcast?", "Gone for good.", "Delete"), &result);
    auto *card = window->findChild<ConfirmationModal *>();
    ASSERT_TRUE(card);
    EXPECT_TRUE(inside(QApplication::focusWidget(), card));

    // Tab and Shift+Tab go round the dialog's own controls, never beneath it.
    QSet<QWidget *> visited;
    for (int i = 0; i < 8; ++i) {
        // The key goes to whichever widget has the focus at that moment, since the last press has
        // moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(inside(QApplication::focusWidget(), card))
            << "Tab moved the focus to " << QApplication::focusWidget()->objectName().toStdString();
        visited.insert(QApplication::focusWidget());
    }
    EXPECT_GE(visited.size(), 3); // the close, cancel and action buttons at least
    // Goes round backwards as well: the wrap from the first control to the last is a different
    // edge from the one Tab crosses.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(inside(QApplication::focusWidget(), card));
    }
    // Focus put beneath the dialog by other means is brought back into it.
    other->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(inside(QApplication::focusWidget(), card));

    // Escape still reaches the dialog, which closes with false.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(result.has_value());
    // Escape is an answer here, a definite false, and not an empty result.
    EXPECT_EQ(*result, std::optional<bool>(false));
    EXPECT_EQ(QApplication::focusWidget(), import);
}

TEST_F(WindowTreeTest, TheTextPromptFocusesItsFieldAndKeepsTheFocus)
{
    VeskButton *rename = plainButton("Rename", content);
    rename->show();
    rename->setFocus(Qt::TabFocusReason);
    std::optional<std::optional<QString>> result;
    auto task = keep(UIHelpers::showTextInputModal(rename, "Name", "Interviews", "Rename folder"), &result);
    auto *prompt = window->findChild<TextInputModal *>();
    ASSERT_TRUE(prompt);
    // The prompt may take its focus only once it has been laid out, so a frame passes before the
    // check.
    nextFrame();
    // Tests for inside the field and not for the field itself, because the focus may sit on an
    // input within it.
    EXPECT_TRUE(inside(QApplication::focusWidget(), prompt->field()));
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(inside(QApplication::focusWidget(), prompt));
    }
    QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(result.has_value());
    // The task has finished but holds no text. Cancel thus differs from a confirmed name, and also
    // from the confirmation dialog, which answers false.
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(QApplication::focusWidget(), rename);
}

} // namespace
