// The kit's hover tooltip in a real window (xvfb, xcb): the pointer moves
// through the top-level window, and modal dialogs open over it as the file
// panel opens over the Import row, from the row's own click or by the keys.

#include "ui_test_util.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/hover_tooltip.h"

#include "fake_clock.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

// A row that opens whatever `onClick` opens from its release, as the Import
// row runs the file panel's own loop inside the click.
class ClickRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (onClick)
            onClick();
    }
};

// Swallows the Leave events of one widget, as when the pointer's way out is
// never reported to it.
class LeaveEater : public QObject {
public:
    explicit LeaveEater(QWidget *target) : m_target(target) { qApp->installEventFilter(this); }
    ~LeaveEater() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return watched == m_target && event->type() == QEvent::Leave;
    }

private:
    QWidget *m_target;
};

class TooltipWindowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        host = std::make_unique<QWidget>();
        host->resize(600, 400);
        OverlayHost::install(host.get());
        theme = std::make_unique<ThemeManager>(Brightness::light, BrandThemePalette::blue());
        theme->attach(host.get());
        row = new ClickRow(host.get());
        row->setGeometry(20, 20, 200, 40);
        below = new QWidget(host.get());
        below->setGeometry(20, 70, 200, 40);
        tooltip = new HoverTooltip(row, clock, timers);
        tooltip->setContent({QStringLiteral("Import podcast")});
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 5000));
        moveTo(QPoint(500, 350));
    }
    void TearDown() override
    {
        host.reset();
        theme.reset();
        QTest::qWait(0);
        UiTest::TearDown();
    }

    QWindow *window() const { return host->windowHandle(); }
    QPoint centreOf(const QWidget *w) const { return w->mapTo(host.get(), w->rect().center()); }
    void moveTo(QPoint at)
    {
        QTest::mouseMove(window(), at);
        QTest::qWait(30);
    }
    // Past the tooltip's wait.
    void rest()
    {
        timers.advance(400ms);
        QTest::qWait(30);
    }
    // A modal dialog over the window's right side that records whether the
    // tooltip showed while it was open, then closes.
    void runModal(bool &shownMeanwhile)
    {
        QDialog dialog(host.get());
        dialog.setModal(true);
        dialog.setGeometry(host->geometry().adjusted(250, 100, -50, -100));
        QTimer::singleShot(150, &dialog, [&] {
            timers.advance(400ms); // a wait that was running ends under the dialog
            QTest::qWait(30);
            shownMeanwhile = tooltip->isShowing();
            dialog.reject();
        });
        dialog.exec();
    }

    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers{clock};
    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<QWidget> host;
    ClickRow *row = nullptr;
    QWidget *below = nullptr;
    HoverTooltip *tooltip = nullptr;
};

TEST_F(TooltipWindowTest, AModalOverTheWindowHidesTheTooltipAndLeavingAfterwardsKeepsItHidden)
{
    // A panel opened from the row's own click, the pointer resting on the row
    // all along and never over the panel.
    moveTo(centreOf(row));
    rest();
    ASSERT_TRUE(tooltip->isShowing());
    bool shownUnderPanel = true;
    row->onClick = [&] { runModal(shownUnderPanel); };
    QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(row));
    QTest::qWait(50);
    row->onClick = nullptr;
    EXPECT_FALSE(shownUnderPanel);
    moveTo(centreOf(row) + QPoint(3, 0));
    rest();
    moveTo(centreOf(below));
    rest();
    EXPECT_FALSE(tooltip->isShowing()) << "the pointer left the row after the panel closed";

    // Back on the row, then a modal opened by the keys: the window learnt of
    // no pointer entering it since the panel, so no Leave comes with it.
    moveTo(centreOf(row));
    rest();
    ASSERT_TRUE(tooltip->isShowing());
    bool shownUnderModal = true;
    QTimer::singleShot(0, host.get(), [&] { runModal(shownUnderModal); });
    QTest::qWait(400);
    EXPECT_FALSE(shownUnderModal) << "a modal over the window hides the tooltip";
    EXPECT_FALSE(tooltip->isShowing()) << "and it does not come back when the modal closes";
    moveTo(centreOf(below));
    rest();
    EXPECT_FALSE(tooltip->isShowing());
}

TEST_F(TooltipWindowTest, ATooltipWhoseLeaveNeverComesHidesWhenThePointerMovesOffOrOutOfTheWindow)
{
    const LeaveEater eater(row);
    moveTo(centreOf(row));
    rest();
    ASSERT_TRUE(tooltip->isShowing());
    moveTo(centreOf(row) + QPoint(40, 0));
    EXPECT_TRUE(tooltip->isShowing()) << "a move on the row keeps it";
    moveTo(centreOf(below));
    rest();
    EXPECT_FALSE(tooltip->isShowing()) << "a move off the row hides it";

    moveTo(centreOf(row));
    rest();
    ASSERT_TRUE(tooltip->isShowing());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window(), &leave);
    EXPECT_FALSE(tooltip->isShowing()) << "leaving the window hides it";
}

} // namespace
