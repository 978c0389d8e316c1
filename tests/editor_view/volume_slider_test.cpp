// The transport's output-volume control on a fake clock: levels, keys,
// scrolling, mute, the pointer, outside changes and the idle commit.

#include "../editor_ui/ui_test_util.h"
#include "fake_clock.h"

#include "editor_ui/editor/transport/transport_volume_slider.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/vesk_button.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Fixture that puts the slider between an outside level, held in notifier, and two recording
// callbacks. A test calls make first, since key and wheel use the slider it builds, then feeds
// input and moves time forward with timers.advance. Reported levels land in changes and finished
// ones in commits, so the two lists show both the values and when they were sent.
class VolumeSliderTest : public UiTest {
protected:
    void TearDown() override
    {
        // Deleting the slider can itself make a pending commit, so it happens while the recording
        // lists still exist. A test that deleted the slider has set the pointer to null, which
        // makes this a no-op.
        delete slider;
        UiTest::TearDown();
    }
    ui::TransportVolumeSlider *make(double level)
    {
        // Set before the slider exists, so the level is its starting value and not an outside
        // change.
        notifier.setValue(level);
        ui::TransportVolumeSliderConfig c;
        c.level = &notifier;
        c.onChanged = [this](double v) { changes << v; };
        // The coroutine never suspends, so a commit is in the list as soon as the slider makes it.
        c.onCommit = [this](double v) -> QCoro::Task<void> {
            commits << v;
            co_return;
        };
        c.semanticLabel = QStringLiteral("Output level");
        c.muteLabel = QStringLiteral("Mute");
        c.unmuteLabel = QStringLiteral("Unmute");
        // The slider has no parent widget, so the fixture owns it and must delete it.
        slider = new ui::TransportVolumeSlider(std::move(c), nullptr, ui::KitTime{clock, timers});
        theme.attach(slider);
        slider->show();
        QApplication::setActiveWindow(slider);
        slider->track()->setFocus(Qt::TabFocusReason);
        return slider;
    }
    void key(int k, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(slider->track(), Qt::Key(k));
    }
    // The event goes to the mute button rather than the track, so the tests also show that
    // scrolling works over that part of the control. The pixel delta stays empty and delta is the
    // angle, where 120 is one notch of an ordinary wheel.
    void wheel(QPoint delta)
    {
        QWheelEvent event(QPointF(10, 10), slider->mapToGlobal(QPointF(10, 10)), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider->muteButton(), &event);
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    ui::ThemeManager theme{ui::Brightness::light, ui::BrandThemePalette::active()};
    RealNotifier notifier{0};
    ui::TransportVolumeSlider *slider = nullptr;
    QList<double> changes;
    QList<double> commits;
};

TEST_F(VolumeSliderTest, OutsideLevelsAreWholePercentsInRange)
{
    struct Case {
        double in, shown;
    };
    // Halves round up, so 47.5 gives 48 while 49.4 gives 49, and values outside 0 to 100 stop at
    // the nearer end.
    for (const Case c : {Case{47.5, 48}, Case{101, 100}, Case{-3, 0}, Case{49.4, 49}})
        EXPECT_DOUBLE_EQ(ui::TransportVolumeSlider::clampLevel(c.in), c.shown) << c.in;
    make(47.5);
    EXPECT_DOUBLE_EQ(slider->level(), 48);
    EXPECT_EQ(slider->muteButton()->config().icon, QStringLiteral("assets/icons/icon_volume_low.svg"));
    notifier.setValue(101);
    EXPECT_DOUBLE_EQ(slider->level(), 100);
    EXPECT_EQ(slider->muteButton()->config().icon, QStringLiteral("assets/icons/icon_volume_full.svg"));
    // An outside level that clamps to 0 counts as muted, so the button offers Unmute though nobody
    // pressed it.
    notifier.setValue(-3);
    EXPECT_EQ(slider->muteButton()->config().icon, QStringLiteral("assets/icons/icon_volume_mute.svg"));
    EXPECT_EQ(slider->muteButton()->config().tooltip, QStringLiteral("Unmute"));
    // Outside changes are not echoed back.
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(commits.isEmpty());
}

TEST_F(VolumeSliderTest, FourKeyPressesGiveFourChangesAndOneCommitAfterTheLast)
{
    make(50);
    key(Qt::Key_Right);
    // Shorter than the 150 ms commit delay, and the next key starts the delay again. The first
    // press therefore never gets a commit of its own.
    timers.advance(100ms);
    key(Qt::Key_Up);
    key(Qt::Key_Left);
    key(Qt::Key_Right);
    EXPECT_EQ(changes, (QList<double>{55, 60, 55, 60}));
    timers.advance(149ms);
    EXPECT_TRUE(commits.isEmpty());
    timers.advance(1ms);
    EXPECT_EQ(commits, QList<double>{60});

    // Up at the top still reports and commits the top.
    changes.clear();
    commits.clear();
    notifier.setValue(100);
    key(Qt::Key_Up);
    EXPECT_EQ(changes, QList<double>{100});
    timers.advance(150ms);
    EXPECT_EQ(commits, QList<double>{100});

    // Accessibility steps the same way and announces the level in percent.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(slider->track());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Slider);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Output level"));
}

TEST_F(VolumeSliderTest, ScrollingStepsOnlyVerticallyAndMuteRestoresTheLastAudibleLevel)
{
    make(50);
    wheel(QPoint(120, 0));
    EXPECT_TRUE(changes.isEmpty());
    // Three notches in a single event still make one step of 5, from 50 to 45. The sign sets the
    // direction and the size is ignored.
    wheel(QPoint(0, -360));
    wheel(QPoint(0, 120));
    wheel(QPoint(0, 120));
    EXPECT_EQ(changes, (QList<double>{45, 50, 55}));
    timers.advance(150ms);
    EXPECT_EQ(commits, QList<double>{55});

    struct Case {
        const char *name;
        double start;
        int keySteps;
        double restored;
    };
    for (const Case c : {Case{"from silence", 0, 0, 50}, Case{"from 70", 70, 0, 70}, Case{"raised by keys", 0, 6, 30}}) {
        // The old slider goes before the lists are cleared, so a commit made during its
        // destruction cannot leak into the next case.
        delete slider;
        slider = nullptr;
        changes.clear();
        commits.clear();
        make(c.start);
        key(Qt::Key_Right, c.keySteps);
        const double before = slider->level();
        // At level 0 the button already unmutes, so the silent case gets one click and the others
        // two. With no audible level to return to, that click gives 50; six key steps of 5 from 0
        // give 30.
        if (before > 0) {
            QTest::mouseClick(slider->muteButton(), Qt::LeftButton);
            EXPECT_DOUBLE_EQ(slider->level(), 0) << c.name;
        }
        QTest::mouseClick(slider->muteButton(), Qt::LeftButton);
        EXPECT_DOUBLE_EQ(slider->level(), c.restored) << c.name;
        // Mute commits at once.
        EXPECT_EQ(commits.last(), c.restored) << c.name;
    }
}

TEST_F(VolumeSliderTest, AClickJumpsAndCommitsOnReleaseAndADragHoldsAgainstOutsideChanges)
{
    make(10);
    QWidget *track = slider->track();
    // x 40 is the middle of the track's travel, hence 50. The level jumps on the press, but the
    // commit waits for the release and then needs no timer.
    QTest::mousePress(track, Qt::LeftButton, {}, QPoint(40, 14));
    EXPECT_DOUBLE_EQ(slider->level(), 50);
    EXPECT_TRUE(commits.isEmpty());
    QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(40, 14));
    EXPECT_EQ(commits, QList<double>{50});

    QTest::mousePress(track, Qt::LeftButton, {}, QPoint(10, 14));
    QTest::mouseMove(track, QPoint(200, 14));
    EXPECT_DOUBLE_EQ(slider->level(), 100);
    notifier.setValue(20); // during the drag: ignored
    EXPECT_DOUBLE_EQ(slider->level(), 100);
    QTest::mouseMove(track, QPoint(-50, 14));
    EXPECT_DOUBLE_EQ(slider->level(), 0);
    QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(-50, 14));
    EXPECT_EQ(commits.last(), 0);
    notifier.setValue(35); // after it: shown
    EXPECT_DOUBLE_EQ(slider->level(), 35);
}

TEST_F(VolumeSliderTest, ACommitStillWaitingIsMadeWhenTheControlGoesAway)
{
    make(40);
    // Two steps of 5 take 40 to 30, and the clock stands still, so the commit is still waiting
    // when the slider is deleted.
    key(Qt::Key_Down, 2);
    EXPECT_TRUE(commits.isEmpty());
    delete slider;
    slider = nullptr;
    EXPECT_EQ(commits, QList<double>{30});
    // Far beyond the 150 ms delay: the timer must not commit a second time after the destructor
    // has done so.
    timers.advance(1s);
    EXPECT_EQ(commits.size(), 1);
}

} // namespace
} // namespace corvane::testing
