// Screens replacing each other under the display's pointer (xcb): the screen
// that comes under a resting pointer is entered, the one it replaced is
// left, once the change is done; grabs and pressed buttons are left alone.

#include "app/views/root_router.h"
#include "editor_ui/runtime/swap_under_pointer.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace corvane::testing {
namespace {

// A screen that counts the enter and leave events it gets.
class CountingScreen : public QWidget {
public:
    int enters = 0;
    int leaves = 0;

protected:
    void enterEvent(QEnterEvent *) override { ++enters; }
    void leaveEvent(QEvent *) override { ++leaves; }
};

class SwapUnderPointerWindowTest : public ::testing::Test {
protected:
    QWidget window;
    QWidget *side = nullptr; // beside the screens, never replaced
    SwitchingView *view = nullptr;
    CountingScreen *first = nullptr;

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        side = new QWidget;
        side->setFixedHeight(40);
        layout->addWidget(side);
        view = new SwitchingView;
        layout->addWidget(view);
        first = new CountingScreen;
        view->showChild(first);
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Puts the display's pointer over the middle of the screens and waits
    // until the window has seen it there.
    void restPointerOnTheScreen()
    {
        QCursor::setPos(view->mapToGlobal(view->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->underMouse(); }, 3000));
    }
};

TEST_F(SwapUnderPointerWindowTest, TheScreenShownUnderARestingPointerIsEnteredOnceTheChangeIsDone)
{
    ASSERT_NO_FATAL_FAILURE(restPointerOnTheScreen());
    QPointer<CountingScreen> old = first;
    auto *next = new CountingScreen;
    {
        const ui::SwapUnderPointer swap(&window);
        EXPECT_TRUE(swap.holds());
        view->showChild(next);
        EXPECT_TRUE(next->isVisible());
        EXPECT_FALSE(next->underMouse()) << "entered before the change was done";
        EXPECT_EQ(next->enters, 0);
    }
    EXPECT_TRUE(next->underMouse());
    EXPECT_EQ(next->enters, 1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->leaves, 1);
    EXPECT_FALSE(old->underMouse());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // The switching view holds its own change the same way.
    auto *third = new CountingScreen;
    view->showChild(third);
    EXPECT_TRUE(third->underMouse());
    EXPECT_EQ(third->enters, 1);
    EXPECT_EQ(next->leaves, 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // And the pointer moving on is followed as before.
    QCursor::setPos(side->mapToGlobal(side->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return side->underMouse() && !third->underMouse(); }, 3000));
    EXPECT_EQ(third->leaves, 1);
}

TEST_F(SwapUnderPointerWindowTest, NothingIsHeldWhileAButtonIsDownAWidgetHasTheGrabOrThePointerIsElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(restPointerOnTheScreen());
    const QPoint onScreen = view->mapTo(&window, view->rect().center());

    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, onScreen);
    EXPECT_FALSE(ui::SwapUnderPointer(&window).holds()) << "with a button down";
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, onScreen);
    EXPECT_TRUE(ui::SwapUnderPointer(&window).holds());

    QWidget elsewhere;
    elsewhere.resize(100, 100);
    EXPECT_FALSE(ui::SwapUnderPointer(&elsewhere).holds()) << "a window that is not shown";

    side->grabMouse();
    {
        const ui::SwapUnderPointer swap(&window);
        EXPECT_FALSE(swap.holds()) << "with another widget's grab";
        view->showChild(new CountingScreen);
    }
    EXPECT_EQ(QWidget::mouseGrabber(), side) << "the grab was taken away";
    side->releaseMouse();

    // The window itself is left whatever the toolkit made of the screen
    // replaced under the grab.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 150, window.height() + 150)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.underMouse(); }, 3000));
    EXPECT_FALSE(ui::SwapUnderPointer(&window).holds()) << "with the pointer outside the window";
}

} // namespace
} // namespace corvane::testing
