/*
 * Drives buttons, a switch and a slider with simulated keys and clicks, and runs animations on a
 * hand-driven clock. The keyboard tests parent their widgets to one shared, activated window and
 * observe the results through counters filled by the callbacks. The reduced-motion test needs no
 * window: it flips a process-wide preference and reads animation values before and after moving
 * the clock.
 */
#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the window goes first and deletes its child widgets
// while the clock and timers they were given still exist. Keep window last.
class KeyboardTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
        window.resize(300, 200);
        window.show();
        // Qt gives real keyboard focus only to widgets in the active window, so the setFocus calls
        // in the tests depend on this.
        QApplication::setActiveWindow(&window);
    }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QWidget window;
};

TEST_F(KeyboardTest, ButtonsAndTheSwitchAreReachedByTabAndPressedBySpaceOrReturn)
{
    int pressed = 0, iconPressed = 0;
    VeskButtonConfig config;
    config.label = "Export";
    config.onPressed = [&] { ++pressed; };
    auto *button = new VeskButton(config, &window, {clock, timers});
    VeskIconButtonConfig iconConfig;
    iconConfig.icon = iconAsset("icon_close");
    iconConfig.tooltip = "Close";
    iconConfig.onPressed = [&] { ++iconPressed; };
    auto *icon = new VeskIconButton(iconConfig, &window, {clock, timers});
    std::vector<bool> switched;
    auto *toggle = new VeskSwitch(false, [&](bool v) { switched.push_back(v); }, VeskSwitchSize::small,
                                  QColor(Qt::blue), &window, {clock, timers});
    toggle->setAccessibleLabel("Loudness matching");
    for (QWidget *w : {static_cast<QWidget *>(button), static_cast<QWidget *>(icon), static_cast<QWidget *>(toggle)})
        w->show();

    // Tab reaches them; a click does not take the focus.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->showsFocusRing());
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(pressed, 2);
    icon->setFocus(Qt::TabFocusReason);
    QTest::keyClick(icon, Qt::Key_Enter);
    EXPECT_EQ(iconPressed, 1);
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(switched, std::vector<bool>{true});

    // Screen readers see a button with its label and press action, and a check box.
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Export");
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 3);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name), "Close");
    QAccessibleInterface *sw = QAccessible::queryAccessibleInterface(toggle);
    EXPECT_EQ(sw->role(), QAccessible::CheckBox);
    EXPECT_EQ(sw->text(QAccessible::Name), "Loudness matching");
    // The callback only recorded true and never handed it back to the switch, so the switch still
    // shows its initial false.
    EXPECT_FALSE(sw->state().checked);

    // Disabled: out of the tab order, and keys do nothing.
    config.onPressed = nullptr;
    // A button without onPressed counts as disabled; the change takes effect when the config is
    // handed over again.
    button->setConfig(config);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(KeyboardTest, SliderStopsWhenItsOwnerDeletesItAtGestureStart)
{
    QPointer<ControlSlider> slider;
    int changes = 0;
    ControlSliderConfig config;
    config.onChanged = [&](double) { ++changes; };
    // Deletes the slider from inside its own input handling. The QPointer then becomes null, and
    // the slider has to return without calling onChanged.
    config.onChangeStart = [&](double) { delete slider.data(); };
    slider = new ControlSlider(config, clock, timers, &window);
    slider->resize(200, 60);
    slider->show();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_TRUE(slider.isNull());
    EXPECT_EQ(changes, 0);

    // The callback reads the captured QPointer at call time, so the same config also deletes this
    // second slider, now from a mouse press.
    slider = new ControlSlider(config, clock, timers, &window);
    slider->resize(200, 60);
    slider->show();
    QTest::mousePress(slider, Qt::LeftButton, {}, slider->rect().center());
    EXPECT_TRUE(slider.isNull());
    EXPECT_EQ(changes, 0);
}

TEST(ReducedMotionTest, AnimationsJumpToTheirEndWhileRepeatsGoOn)
{
    FakeClock clock;
    FakeTimerFactory timers{clock};
    MotionPreference::setReduceMotion(true);
    AnimatedValue value(clock, timers, 0);
    value.animateTo(10, 300ms);
    EXPECT_EQ(value.value(), 10);
    AnimationController controller(clock, timers, 200ms);
    controller.forward();
    EXPECT_EQ(controller.value(), 1.0);
    EXPECT_EQ(controller.status(), AnimationStatus::completed);
    AnimationController spinner(clock, timers, 1000ms);
    spinner.repeat();
    EXPECT_TRUE(spinner.isRepeating());
    // The preference outlives the test, so it has to be switched back. With motion on again the
    // value stays at 10 until the clock moves, and 400 ms is past the 300 ms duration, so it lands
    // on 20.
    MotionPreference::setReduceMotion(false);
    value.animateTo(20, 300ms);
    EXPECT_EQ(value.value(), 10);
    timers.advance(400ms);
    EXPECT_EQ(value.value(), 20);
}

} // namespace
