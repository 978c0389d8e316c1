#include "app/app.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "app/views/window/window_controls.h"
#include "app/views/window_drag.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/vesk_button.h"

#include "../support/fake_clock.h"
#include "../support/run_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::testing;

TEST(WindowResizeEdges, GripsAlongEdgesAndCorners)
{
    const QSize size(1000, 700);
    struct Case {
        QPoint p;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {{500, 300}, {}, Qt::ArrowCursor},
        {{0, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{5, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{6, 300}, {}, Qt::ArrowCursor},
        {{999, 300}, Qt::RightEdge, Qt::SizeHorCursor},
        {{500, 0}, Qt::TopEdge, Qt::SizeVerCursor},
        {{500, 699}, Qt::BottomEdge, Qt::SizeVerCursor},
        {{2, 2}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
        {{998, 698}, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
        {{998, 1}, Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor},
        {{1, 698}, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
        {{-1, 300}, {}, Qt::ArrowCursor},
        {{1000, 300}, {}, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(windowResizeEdgesAt(c.p, size, WindowResizeGrips::grip), c.edges) << c.p.x() << "," << c.p.y();
        EXPECT_EQ(resizeCursorFor(c.edges), c.cursor) << c.p.x() << "," << c.p.y();
    }
}

class WindowChromeTest : public ::testing::Test {
protected:
    void SetUp() override { ui::WindowChrome::resetForTesting(); }
    void TearDown() override { ui::WindowChrome::resetForTesting(); }

    FakeClock clock;
    int drags = 0, zooms = 0, minimizes = 0, closes = 0;
    std::vector<Qt::Edges> resizes;
    WindowGestureActions actions()
    {
        return {[this] { ++drags; }, [this] { ++zooms; }, [this] { ++minimizes; }, [this] { ++closes; },
                [this](Qt::Edges e) { resizes.push_back(e); }};
    }
};

// In a frameless window: the band's buttons act, edges start a resize, the
// band moves and zooms the window, and the buttons never move or zoom it.
TEST_F(WindowChromeTest, ButtonsEdgesAndBandOfAFramelessWindow)
{
    ui::WindowChrome::setCustomTitleBar(true);
    QWidget window;
    window.resize(1000, 700);
    auto *content = new QWidget;
    const WindowGestureActions a = actions();
    auto *band = new WindowDragBand(52, content, a, clock);
    auto *buttons = new WindowButtons({a.close, a.minimize, a.toggleMaximize, a.startWindowResize}, band);
    new WindowResizeGrips(&window, a.startWindowResize, [] { return ui::WindowChrome::customTitleBar(); });
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(band);
    window.show();
    QCoreApplication::processEvents();

    ASSERT_TRUE(buttons->isVisible());
    EXPECT_EQ(buttons->pos(), QPoint(16, 19));
    EXPECT_LE(buttons->geometry().right(), ui::WindowChrome::windowButtonsInset());
    QTest::mouseClick(buttons->button(WindowButtonKind::close), Qt::LeftButton);
    QTest::mouseClick(buttons->button(WindowButtonKind::minimize), Qt::LeftButton);
    QTest::mouseClick(buttons->button(WindowButtonKind::maximize), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(minimizes, 1);
    EXPECT_EQ(zooms, 1); // the maximise button, not a double click
    // A quick second click on the same button still counts as a button click only.
    clock.setElapsed(50);
    QTest::mouseClick(buttons->button(WindowButtonKind::minimize), Qt::LeftButton);
    EXPECT_EQ(minimizes, 2);
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(drags, 0);

    // Edges: a press there starts the system's resize and reaches nobody else.
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(998, 400));
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(998, 400));
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(2, 698));
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(2, 698));
    ASSERT_EQ(resizes.size(), 2u);
    EXPECT_EQ(resizes[0], Qt::RightEdge);
    EXPECT_EQ(resizes[1], Qt::LeftEdge | Qt::BottomEdge);
    QTest::mouseMove(content, QPoint(500, 2));
    EXPECT_EQ(window.cursor().shape(), Qt::SizeVerCursor);
    QTest::mouseMove(content, QPoint(500, 300));
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);

    // The band: a drag moves the window; a double click zooms; below it neither.
    clock.setElapsed(5000);
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(300, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(340, 30), content->mapToGlobal(QPointF(340, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &move);
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(340, 30));
    EXPECT_EQ(drags, 1);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(300, 52));
    clock.setElapsed(5100);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(302, 52));
    EXPECT_EQ(zooms, 2);
    clock.setElapsed(6000);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(300, 53));
    clock.setElapsed(6100);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(300, 53));
    EXPECT_EQ(zooms, 2);

    // Maximised or full screen: no grips; full screen hides the buttons.
    ui::WindowChrome::setFullscreen(true);
    EXPECT_FALSE(buttons->isVisible());
    ui::WindowChrome::setFullscreen(false);
    EXPECT_TRUE(buttons->isVisible());
    ui::WindowChrome::setCustomTitleBar(false);
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(998, 400));
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(998, 400));
    EXPECT_EQ(resizes.size(), 2u);
}

// A title-bar icon button of the kit keeps its clicks: pressing and moving
// on it neither drags nor zooms the window.
TEST_F(WindowChromeTest, KitTitleBarButtonsKeepTheirClicks)
{
    const WindowGestureActions a = actions();
    QWidget window;
    window.resize(400, 200);
    auto *content = new QWidget;
    int presses = 0;
    ui::TitlebarIconButtonConfig c;
    c.icon = QStringLiteral("assets/icons/icon_search.svg");
    c.onPressed = [&] { ++presses; };
    auto *button = new ui::TitlebarIconButton(c, content);
    button->move(100, 10);
    auto *area = new WindowDragArea(content, a, clock);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    window.show();
    QCoreApplication::processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    clock.setElapsed(100);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(zooms, 0);
    // Elsewhere in the wrapped area, also below 52 px, a double click zooms.
    clock.setElapsed(1000);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(300, 150));
    clock.setElapsed(1100);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_EQ(zooms, 1);
}

TEST(EagerDoubleTap, SingleAtOnceDoubleWithinTheWindowInclusive)
{
    FakeClock clock;
    EagerDoubleTapDetector detector(clock);
    int singles = 0, doubles = 0;
    const auto tap = [&] { detector.handle([&] { ++singles; }, [&] { ++doubles; }); };
    tap();
    clock.setElapsed(300);
    tap();
    EXPECT_EQ(singles, 2);
    EXPECT_EQ(doubles, 1);
    clock.setElapsed(1000);
    tap();
    clock.setElapsed(1301);
    tap();
    EXPECT_EQ(singles, 4);
    EXPECT_EQ(doubles, 1);
}

TEST(TitleBarThemeSync, OneCallPerBrightnessChange)
{
    std::vector<bool> calls;
    TitleBarThemeSync sync([&](bool dark) { calls.push_back(dark); });
    sync.update(false);
    sync.update(false);
    sync.update(true);
    sync.update(true);
    sync.update(false);
    EXPECT_EQ(calls, (std::vector<bool>{false, true, false}));
}

// The window layer behind the buttons and edges: a hidden title bar makes the
// window frameless (nothing drawn twice); minimise, close and the edge resize
// reach the real window.
TEST(WindowChromeService, FramelessMinimiseCloseAndResize)
{
    QWidget window;
    window.resize(500, 400);
    window.show();
    platform::ChannelRegistry registry;
    host::WindowManagerPlugin::registerWith(registry, window);
    auto windowing = createDesktopWindowing(registry);
    runTask(windowing->configureMainWindow());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.isVisible());
    // No pointer pressed: nothing to resize, and asking does not fail.
    runTask(windowing->startWindowResize(int(Qt::RightEdge | Qt::BottomEdge)));
    runTask(windowing->minimize());
    EXPECT_TRUE(window.isMinimized());
    window.showNormal();
    runTask(windowing->closeWindow());
    EXPECT_FALSE(window.isVisible());
}
