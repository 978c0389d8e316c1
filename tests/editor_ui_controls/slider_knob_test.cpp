/*
 * Checks a decibel curve, a slider and a knob by sending them synthetic keys, mouse events and
 * accessibility actions, then reading back reported values and geometry. SliderOwner and KnobOwner
 * play the application: each stores a reported value and passes it back through setConfig, so the
 * next input starts from it. Slider timing runs on a fake clock that the tests move with
 * timers.advance, which is how key gestures end and the meter peak falls. The knob needs an active
 * brand palette before it is built, which its fixture supplies.
 */
#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/tooltip_bubble.h"
#include "editor_ui/views/control_knob.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/db_curve.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

// --- DbCurve --------------------------------------------------------------------

TEST(DbCurveTest, PositionToDecibels)
{
    const DbCurve &curve = DbCurve::standard();
    // Positions outside 0..1 are held to the ends, so 1.5 reads 6 dB and -0.2 reads -60, and NaN
    // counts as the bottom. From 0.66 to 0.74 the curve is flat at 0 dB. The slope varies
    // elsewhere: 0 to 0.1 covers 12 dB, while 0.1 to 0.15 covers another 12 in half the distance.
    const std::pair<double, double> cases[] = {
        {0.0, -60},   {0.1, -48},  {0.15, -36}, {0.5, -6},  {0.05, -54}, {0.66, 0}, {0.7, 0},  {0.74, 0},
        {0.77, 0.75}, {0.95, 4.5}, {1.0, 6},    {1.5, 6},   {-0.2, -60}, {NAN, -60},
    };
    for (const auto &[position, db] : cases)
        EXPECT_NEAR(curve.toDb(position), db, 1e-9) << "position " << position;
}

TEST(DbCurveTest, DecibelsToPosition)
{
    const DbCurve &curve = DbCurve::standard();
    // 0 dB matches the whole flat stretch, and the inverse settles on its upper end, 0.74. Levels
    // beyond the range go to the nearer end, and NaN goes to 0.
    const std::pair<double, double> cases[] = {
        {-60, 0}, {-80, 0}, {NAN, 0}, {-6, 0.5}, {-1.5, 0.63}, {0, 0.74}, {6, 1}, {12, 1}, {-36, 0.15}, {4.5, 0.95},
    };
    for (const auto &[db, position] : cases)
        EXPECT_NEAR(curve.toNormalised(db), position, 1e-9) << "db " << db;
    // Just below unity gain sits just below the flat stretch.
    EXPECT_LT(curve.toNormalised(-0.001), 0.66);
    // -1.5 dB sits at 0.63 and the flat stretch starts at 0.66, which is 50 dB per unit of travel,
    // so -0.001 dB lands about 0.00002 below 0.66. The inverse thus jumps by 0.08 on reaching 0
    // dB.
    EXPECT_GT(curve.toNormalised(-0.001), 0.659);
    // Outside the flat stretch the two directions undo each other.
    for (double p : {0.05, 0.33, 0.61, 0.8, 0.93})
        EXPECT_NEAR(curve.toNormalised(curve.toDb(p)), p, 1e-9);
}

// --- ControlSlider ----------------------------------------------------------------

namespace {

// An owner that stores every reported value and rebuilds the slider with it.
struct SliderOwner {
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::vector<QString> log;
    std::unique_ptr<ControlSlider> slider;
    ControlSliderConfig config;

    explicit SliderOwner(ControlSliderConfig c, int width = 220)
    {
        config = std::move(c);
        wire();
        slider = std::make_unique<ControlSlider>(config, clock, timers);
        slider->resize(width, slider->sizeHint().height());
        slider->show();
    }
    void wire()
    {
        // Runs inside the slider's own input handling and calls back into it with setConfig. The
        // echo keeps the slider's value equal to the last report, so repeated steps add up. The
        // lambdas capture this, so an owner has to stay where it was constructed.
        config.onChanged = [this](double v) {
            log.push_back(QStringLiteral("changed %1").arg(v));
            config.value = v;
            slider->setConfig(config);
        };
        config.onChangeStart = [this](double v) { log.push_back(QStringLiteral("start %1").arg(v)); };
        config.onChangeEnd = [this](double v) { log.push_back(QStringLiteral("end %1").arg(v)); };
    }
    int count(const QString &prefix) const
    {
        return int(std::count_if(log.begin(), log.end(), [&](const QString &s) { return s.startsWith(prefix); }));
    }
    QPoint trackPoint(double x) const { return QPoint(int(x), int(slider->trackRect().center().y())); }
};

// Sets no callbacks. A slider built from it directly is therefore disabled until onChanged is
// given; SliderOwner adds the callbacks itself.
ControlSliderConfig levelFader(double value)
{
    ControlSliderConfig c;
    c.value = value;
    c.min = -60;
    c.max = 6;
    c.step = 0.5;
    c.unit = QStringLiteral("dB");
    c.notchValue = 0;
    c.showNotch = true;
    c.curve = DbCurve::standard();
    return c;
}

} // namespace

TEST(ControlSliderTest, SnapsAndFormatsValues)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ControlSliderConfig c = levelFader(2.26);
    ControlSlider level(c, clock, timers);
    // Steps are counted from min: 2.26 is 62.26 above -60, or 124.52 steps of 0.5, which rounds to
    // 125 and gives 2.5.
    EXPECT_DOUBLE_EQ(level.normalizedValue(), 2.5);
    EXPECT_EQ(level.formattedValue(), QStringLiteral("2.5 dB"));
    EXPECT_EQ(level.format(-6), QStringLiteral("-6 dB"));
    EXPECT_EQ(level.format(-5.5), QStringLiteral("-5.5 dB"));
    EXPECT_DOUBLE_EQ(level.normalize(99), 6);
    EXPECT_DOUBLE_EQ(level.normalize(-0.25), 0); // halves round up, counted from min

    ControlSliderConfig words;
    words.value = 8.4;
    words.min = 4;
    words.max = 16;
    words.step = 1;
    ControlSlider count(words, clock, timers);
    EXPECT_EQ(count.formattedValue(), QStringLiteral("8"));

    // Digits come from the step (at most one) unless given.
    const std::pair<double, int> digits[] = {{0.5, 1}, {1, 1}, {0.01, 1}, {1e-7, 0}};
    for (const auto &[step, expected] : digits) {
        ControlSliderConfig s;
        s.step = step;
        EXPECT_EQ(ControlSlider(s, clock, timers).displayFractionDigits(), expected) << step;
    }
    words.fractionDigits = 0;
    words.value = 80;
    words.max = 100;
    words.unit = QStringLiteral("%");
    EXPECT_EQ(ControlSlider(words, clock, timers).formattedValue(), QStringLiteral("80 %"));
}

TEST(ControlSliderTest, HandleAndNotchGeometry)
{
    // The handle is 20 px wide, so a 220 px slider leaves 200 px of travel. 0 dB puts the handle's
    // left edge at 148 and its centre, like the notch, at 158.
    SliderOwner owner(levelFader(0), 220);
    ControlSlider &s = *owner.slider;
    // 0 dB sits at 0.74 of the travel, and the handle is at the notch.
    EXPECT_NEAR(s.handleRect().left(), 0.74 * 200, 1e-9);
    EXPECT_NEAR(s.notchCenterX(), 0.74 * 200 + 10, 1e-9);
    EXPECT_TRUE(s.isAtNotch());
    owner.config.value = -6;
    s.setConfig(owner.config);
    EXPECT_NEAR(s.handleRect().left(), 100, 1e-9);
    EXPECT_FALSE(s.isAtNotch());

    // Without a notch value the notch is at 80 % of a linear range.
    ControlSliderConfig linear;
    linear.min = 0;
    linear.max = 100;
    linear.value = 150; // shown clamped
    ControlSlider plain(linear, owner.clock, owner.timers);
    plain.resize(120, plain.height());
    EXPECT_DOUBLE_EQ(plain.effectiveNotch(), 80);
    EXPECT_DOUBLE_EQ(plain.handleRect().left(), 100);
}

TEST(ControlSliderTest, HeaderRowAndFocusRing)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ControlSliderConfig c = levelFader(0);
    c.onChanged = [](double) {};
    // Handed over as a bare pointer: the slider becomes its parent, so Qt deletes it together with
    // the slider.
    auto *header = new QWidget;
    c.header = header;
    ControlSlider s(c, clock, timers);
    s.resize(300, s.sizeHint().height());
    s.show();
    // A 24 px row for the header, a 12 px gap, then the 12 px track.
    EXPECT_EQ(header->parentWidget(), &s);
    EXPECT_EQ(header->width(), 300);
    EXPECT_EQ(header->height(), 24);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. For a
    // header at y 0 it is 23, so a track top of 36 gives 36 - 23 - 1 = 12.
    EXPECT_DOUBLE_EQ(s.trackRect().top() - header->geometry().bottom() - 1, 12);
    // Sending the event directly lets the test choose the focus reason, on which the ring depends,
    // and avoids relying on an active window.
    QFocusEvent tabIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&s, &tabIn);
    EXPECT_TRUE(s.isFocusHighlighted());
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&s, &out);
    EXPECT_FALSE(s.isFocusHighlighted());
    QFocusEvent clickIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&s, &clickIn);
    EXPECT_FALSE(s.isFocusHighlighted()); // no ring for a pointer focus
}

TEST(ControlSliderTest, PointerSnapsToNotchAndReadsTheCurve)
{
    SliderOwner owner(levelFader(-20), 220);
    ControlSlider &s = *owner.slider;
    const double notch = s.notchCenterX(); // 158 on the centre scale
    // Within 6 px of the notch (on the handle-centre scale): exactly 0.
    const double within = ((notch + 5.5) - 10) / 200 * 220;
    // Pointer positions count over the full width, while the notch is measured on the
    // handle-centre scale, so the line above converts back. 153.5 / 200 * 220 is 168.85, cut to
    // 168 by trackPoint, which lies 4.7 px from the notch. The curve alone would read about 0.6 dB
    // there and snap to 0.5, so a result of 0 shows the notch pull at work.
    QTest::mousePress(&s, Qt::LeftButton, {}, owner.trackPoint(within));
    EXPECT_DOUBLE_EQ(owner.config.value, 0);
    QTest::mouseMove(&s, owner.trackPoint(30));
    EXPECT_DOUBLE_EQ(owner.config.value, -39.5); // -39.27 dB on the curve, snapped
    QTest::mouseRelease(&s, Qt::LeftButton, {}, owner.trackPoint(30));
    EXPECT_EQ(owner.count("start"), 1);
    EXPECT_EQ(owner.count("end"), 1);
    EXPECT_EQ(owner.log.front(), QStringLiteral("start -20"));

    // Outside the snap distance but inside the flat stretch: 0 dB, and the
    // handle jumps to 0.74 of the travel.
    ControlSliderConfig wide = levelFader(-20);
    SliderOwner far(wide, 1020);
    const double flat = 0.675 * 1020; // centre scale 0.675*1000+10 = 685, notch at 750
    QTest::mouseClick(far.slider.get(), Qt::LeftButton, {}, far.trackPoint(flat));
    EXPECT_DOUBLE_EQ(far.config.value, 0);
    EXPECT_NEAR(far.slider->handleRect().left(), 0.74 * 1000, 1e-9);
}

TEST(ControlSliderTest, HeldArrowKeyIsOneGesture)
{
    SliderOwner owner(levelFader(-6));
    ControlSlider &s = *owner.slider;
    for (int i = 0; i < 5; ++i) {
        // Presses without a release, as a held key sends them. Each one restarts the 150 ms wait
        // that ends the gesture, and 30 ms is too short for it to run out.
        QTest::keyPress(&s, Qt::Key_Right, {}, -1);
        owner.timers.advance(30ms); // auto-repeat interval
    }
    EXPECT_EQ(owner.count("start"), 1);
    EXPECT_EQ(owner.count("end"), 0);
    EXPECT_DOUBLE_EQ(owner.config.value, -3.5);
    EXPECT_TRUE(s.isGestureActive());
    // The last loop round already moved the clock 30 ms past the final press, so 119 more make 149
    // and the next one completes the wait.
    owner.timers.advance(119ms); // 149 ms after the last press
    EXPECT_EQ(owner.count("end"), 0);
    owner.timers.advance(1ms);
    EXPECT_EQ(owner.log, (std::vector<QString>{"start -6", "changed -5.5", "changed -5", "changed -4.5",
                                               "changed -4", "changed -3.5", "end -3.5"}));
    EXPECT_FALSE(s.isGestureActive());

    // Home then End 100 ms apart: one gesture reporting min then max.
    owner.log.clear();
    QTest::keyClick(&s, Qt::Key_Home);
    // keyClick has already released Home, and the gesture stays open: for keys the wait ends it,
    // not the release. End arrives after 100 of the 150 ms and joins.
    owner.timers.advance(100ms);
    QTest::keyClick(&s, Qt::Key_End);
    owner.timers.advance(150ms);
    EXPECT_EQ(owner.log, (std::vector<QString>{"start -3.5", "changed -60", "changed 6", "end 6"}));

    // A pointer gesture started during a key burst joins it, and its end ends both.
    owner.log.clear();
    QTest::keyClick(&s, Qt::Key_Left);
    QTest::mousePress(&s, Qt::LeftButton, {}, owner.trackPoint(10));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, owner.trackPoint(10));
    // Well past the key wait, so an end still pending from the Left key would show up as a second
    // entry.
    owner.timers.advance(500ms);
    EXPECT_EQ(owner.count("start"), 1);
    EXPECT_EQ(owner.count("end"), 1);
}

TEST(ControlSliderTest, AccessibilityStepsAndLabels)
{
    SliderOwner owner(levelFader(-6));
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(owner.slider.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Slider);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Control slider"));
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("-6 dB"));
    EXPECT_EQ(owner.slider->accessibleIncreasedValue(), QStringLiteral("-5.5 dB"));
    EXPECT_EQ(owner.slider->accessibleDecreasedValue(), QStringLiteral("-6.5 dB"));
    // Accessibility actions go through the same gesture logic: two at the same instant form one
    // gesture that closes after 150 ms.
    node->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    node->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    owner.timers.advance(150ms);
    EXPECT_EQ(owner.log, (std::vector<QString>{"start -6", "changed -5.5", "changed -5", "end -5"}));
}

TEST(ControlSliderTest, DisabledSliderIgnoresInputButShowsTooltip)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ControlSliderConfig c = levelFader(0);
    int starts = 0;
    c.onChangeStart = [&](double) { ++starts; };
    ControlSlider s(c, clock, timers);
    s.resize(220, s.sizeHint().height());
    s.show();
    QTest::keyClick(&s, Qt::Key_Right);
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(20, int(s.trackRect().center().y())));
    timers.advance(200ms);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&s)->actionInterface()->actionNames().isEmpty());

    QTest::mouseMove(&s, s.handleRect().center().toPoint());
    ASSERT_TRUE(s.isHoveringHandle());
    ASSERT_NE(s.valueTooltip(), nullptr);
    EXPECT_TRUE(s.valueTooltip()->isVisible());
    EXPECT_EQ(s.valueTooltip()->objectName(), QStringLiteral("control_slider_value_tooltip"));
    EXPECT_EQ(s.valueTooltip()->text(), QStringLiteral("0 dB"));
}

// The value bubble lives in the window's overlay, outside the themed tree
// the slider sits in: it still shows in the slider's theme, here light.
TEST(ControlSliderTest, ValueTooltipTakesTheSlidersTheme)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QWidget window;
    window.resize(400, 200);
    OverlayHost::install(&window);
    auto *page = new QWidget(&window);
    page->setGeometry(0, 0, 400, 200);
    ThemeManager theme(Brightness::light, BrandThemePalette::blue());
    theme.attach(page);
    auto *slider = new ControlSlider(levelFader(0), clock, timers, page);
    slider->setGeometry(20, 60, 220, slider->sizeHint().height());
    window.show();
    QTest::mouseMove(slider, slider->handleRect().center().toPoint());
    ASSERT_TRUE(slider->valueTooltip());
    ASSERT_TRUE(slider->valueTooltip()->isVisible());
    EXPECT_NE(slider->valueTooltip()->parentWidget(), page);
    const AppColorsExt light = AppColorsExt::light();
    EXPECT_EQ(AppColorsContext::colors(slider->valueTooltip()).textPrimary, light.textPrimary);

    // It follows a change of theme.
    theme.setBrightness(Brightness::dark);
    QTest::mouseMove(slider, slider->handleRect().center().toPoint() + QPoint(1, 0));
    EXPECT_EQ(AppColorsContext::colors(slider->valueTooltip()).textPrimary, AppColorsExt::dark().textPrimary);
}

TEST(ControlSliderTest, TooltipStaysOverTheTrack)
{
    // At 6 dB the handle centre is at 210, only 10 px from the right edge, so a wider bubble
    // centred on it would stick out; it is shifted to end at 220. At -60 the same happens on the
    // left.
    SliderOwner owner(levelFader(6), 220);
    const QRectF tip = owner.slider->valueTooltipRect();
    EXPECT_DOUBLE_EQ(tip.right(), 220);
    EXPECT_DOUBLE_EQ(tip.bottom(), owner.slider->trackRect().bottom() - 18);
    owner.config.value = -60;
    owner.slider->setConfig(owner.config);
    EXPECT_DOUBLE_EQ(owner.slider->valueTooltipRect().left(), 0);
}

TEST(ControlSliderTest, PeakFallsAtATwelfthOfTheRailPerSecond)
{
    ControlSliderConfig c = levelFader(0);
    c.meterLevel = 0.9;
    SliderOwner owner(c);
    ControlSlider &s = *owner.slider;
    owner.timers.advance(16ms);
    EXPECT_DOUBLE_EQ(s.shownMeterLevel(), 0.9);
    EXPECT_DOUBLE_EQ(s.peakLevel(), 0.9);

    owner.config.meterLevel = 0;
    s.setConfig(owner.config);
    owner.timers.advance(16ms);
    EXPECT_DOUBLE_EQ(s.shownMeterLevel(), 0); // the fill vanishes in the next frame
    // One 16 ms frame after the drop takes 0.016 / 12, about 0.00133, leaving 0.89867. After 6
    // more seconds 0.50133 is gone in total and about 0.39867 is left.
    EXPECT_NEAR(s.peakLevel(), 0.9 - 0.016 / 12, 1e-9);
    owner.timers.advance(6000ms);
    EXPECT_NEAR(s.peakLevel(), 0.9 - 6.016 / 12, 1e-6);
    EXPECT_TRUE(s.tickerRunning());
    owner.timers.advance(4800ms); // 10.816 s after the drop: gone below 0.005
    EXPECT_EQ(s.peakLevel(), 0);
    EXPECT_FALSE(s.tickerRunning());

    // A new level wakes the muted ticker; dropping the meter removes it.
    owner.config.meterLevel = 0.4;
    s.setConfig(owner.config);
    EXPECT_TRUE(s.tickerRunning());
    owner.timers.advance(16ms);
    EXPECT_DOUBLE_EQ(s.peakLevel(), 0.4);
    // An empty level differs from 0: it takes the ticker away and clears the peak at once, where 0
    // let the peak fall first.
    owner.config.meterLevel.reset();
    s.setConfig(owner.config);
    EXPECT_FALSE(s.hasTicker());
    EXPECT_EQ(s.peakLevel(), 0);
}

TEST(ControlSliderTest, MeterColourScale)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    const AppColorsExt set = AppColorsExt::dark();
    // The scale has three fixed colours, at 0, 0.732 and 1, and mixes linearly between neighbours:
    // 0.366 is half of 0.732, and 0.866 is midway between 0.732 and 1. Fractions above 1, such as
    // 2, take the last colour.
    EXPECT_EQ(ControlSlider::colorAtFraction(0, set), hex(0xFF30A763));
    EXPECT_EQ(ControlSlider::colorAtFraction(0.732, set), hex(0xFFFC8732));
    EXPECT_EQ(ControlSlider::colorAtFraction(2, set), hex(0xFFE54248));
    EXPECT_EQ(ControlSlider::colorAtFraction(0.366, set), lerpColor(hex(0xFF30A763), hex(0xFFFC8732), 0.5));
    EXPECT_EQ(ControlSlider::colorAtFraction(0.866, set), lerpColor(hex(0xFFFC8732), hex(0xFFE54248), 0.5));
}

// --- ControlKnob -------------------------------------------------------------------

namespace {

// Works without a clock, since knob reports come straight from the input. Its callback captures
// this as well, so it too has to stay at one address while the knob lives.
struct KnobOwner {
    ControlKnobConfig config;
    std::vector<double> reported;
    std::unique_ptr<ControlKnob> knob;

    explicit KnobOwner(double value)
    {
        config.value = value;
        config.onChanged = [this](double v) {
            reported.push_back(v);
            config.value = v;
            knob->setConfig(config);
        };
        knob = std::make_unique<ControlKnob>(config);
        knob->show();
    }
    // Builds the mouse event by hand because it takes fractional positions, which QTest's integer
    // points cannot carry. The buttons argument is the state after the event, so a release passes
    // none.
    void send(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, pos, knob->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(knob.get(), &e);
    }
    // The steps are offsets added up from the press point, not absolute positions, and the release
    // happens where the last one ended.
    void drag(QPointF from, const std::vector<QPointF> &steps)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        QPointF at = from;
        for (const QPointF &d : steps) {
            at += d;
            send(QEvent::MouseMove, at, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
};

} // namespace

class ControlKnobTest : public UiTest {
protected:
    // Runs before each test, so a palette cleared by one of them is back for the next; building a
    // knob without one throws StateError.
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

TEST_F(ControlKnobTest, DragAccumulatesSubStepMovement)
{
    KnobOwner owner(0.30);
    const QPointF centre = owner.knob->knobRect().center();
    // 200 px cover the whole range, so half a pixel is 0.0025, less than the 0.01 step. The
    // unrounded sum goes 0.3025, 0.305, 0.3075, 0.31, 0.3125, 0.315, and only the reports are
    // rounded. Adding to the rounded, echoed value instead would keep it at 0.30. Each move
    // reports, even when the rounded value is unchanged.
    owner.drag(centre, std::vector<QPointF>(6, QPointF(0.5, 0)));
    const std::vector<double> expected{0.30, 0.31, 0.31, 0.31, 0.31, 0.32};
    ASSERT_EQ(owner.reported.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(owner.reported[i], expected[i], 1e-12) << i;
    EXPECT_FALSE(owner.knob->dragValue().has_value());
}

TEST_F(ControlKnobTest, DragDirectionsAndClamping)
{
    KnobOwner right(0.2);
    right.drag(right.knob->knobRect().center(), {QPointF(100, 0)});
    EXPECT_DOUBLE_EQ(right.config.value, 0.7);

    KnobOwner diagonal(0.3);
    diagonal.drag(diagonal.knob->knobRect().center(), {QPointF(20, -20)});
    EXPECT_DOUBLE_EQ(diagonal.config.value, 0.5);

    KnobOwner down(0.5);
    // Left and down both subtract, so the first step takes 20 / 200 = 0.1 off. The second would
    // take 2.5 more and stops at 0.
    down.drag(down.knob->knobRect().center(), {QPointF(-10, 10), QPointF(0, 500)});
    EXPECT_DOUBLE_EQ(down.reported.front(), 0.4);
    EXPECT_DOUBLE_EQ(down.config.value, 0);
}

TEST_F(ControlKnobTest, KeysAndAccessibility)
{
    KnobOwner owner(0.5);
    ControlKnob &k = *owner.knob;
    QTest::keyClick(&k, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(owner.config.value, 0);
    QTest::keyClick(&k, Qt::Key_Right);
    QTest::keyClick(&k, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(owner.config.value, 0.02);
    QTest::keyClick(&k, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(owner.config.value, 0.01);
    QTest::keyClick(&k, Qt::Key_End);
    QTest::keyClick(&k, Qt::Key_Up);
    EXPECT_EQ(owner.reported.back(), 1.0); // the top reports itself again
    EXPECT_EQ(owner.reported.size(), 6u);

    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&k);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Slider);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Control knob"));
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("1.00"));
    owner.config.value = 0.5;
    k.setConfig(owner.config);
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("0.50"));
    EXPECT_EQ(k.accessibleIncreasedValue(), QStringLiteral("0.51"));
    node->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(owner.config.value, 0.49);
}

TEST_F(ControlKnobTest, PointerAndGlow)
{
    KnobOwner owner(0);
    // Down at 0, left at 0.25, up at 0.5, right at 0.75, down again at 1.
    const std::pair<double, double> turns[] = {{0, 180}, {0.25, 270}, {0.5, 360}, {0.75, 450}, {1, 540}};
    // The angle is 180 + 360 * value, so a full turn lies between the two ends, and 0 and 1 point
    // the same way.
    for (const auto &[value, degrees] : turns) {
        owner.config.value = value;
        owner.knob->setConfig(owner.config);
        EXPECT_DOUBLE_EQ(owner.knob->pointerRotation(), degrees);
    }
    // The arc is solid up to the taper, fades through half opacity to nothing.
    EXPECT_EQ(KnobGlowPainter::litOpacityAt(0, 0), 0);
    EXPECT_EQ(KnobGlowPainter::litOpacityAt(1, 0.99), 1); // whole ring, no fade
    EXPECT_EQ(KnobGlowPainter::litOpacityAt(0.5, 0.2), 1);
    // The taper covers the last 2/9 of the ring, so at 0.5 the solid part ends at about 0.278.
    // Opacity has fallen to half 38 % into the taper, at about 0.362, and to nothing at 0.5.
    const double solid = 0.5 - 2.0 / 9;
    EXPECT_NEAR(KnobGlowPainter::litOpacityAt(0.5, solid + 0.38 * (2.0 / 9)), 0.5, 1e-9);
    EXPECT_NEAR(KnobGlowPainter::litOpacityAt(0.5, 0.5), 0, 1e-9);

    KnobGlowPainter a{KnobGlowLayer::behind, 0.5, 90, 360, 25.92, hex(0xFF3C89E6), hex(0xFFD4D4D8)};
    KnobGlowPainter b = a;
    b.startAngle = 0; // not part of the repaint rule
    EXPECT_FALSE(b.shouldRepaint(a));
    b.t = 0.6;
    EXPECT_TRUE(b.shouldRepaint(a));

    // At value 0 the behind layer shows only the ring; at 0.5 the left half
    // (from the bottom through the left to the top) glows in the brand colour.
    auto render = [](double t) {
        QImage img(72, 72, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The last colour has equal red, green and blue parts, so wherever only the ring is
        // painted red equals blue, which the checks below use.
        KnobGlowPainter{KnobGlowLayer::behind, t, 90, 360, 25.92, hex(0xFF3C89E6), hex(0xFFD4D4D4)}.paint(p, QSizeF(72, 72));
        return img;
    };
    const QImage none = render(0);
    const QImage half = render(0.5);
    // 25.92 + 2.625 rounds to 29, so the samples lie at x 7 and x 65 on the middle row, left and
    // right of the centre at 36.
    const int rb = int(std::round(25.92 + 72 * 7.0 / 192));
    const QColor leftAtZero = none.pixelColor(36 - rb, 36);
    EXPECT_EQ(leftAtZero.red(), leftAtZero.blue()); // grey ring only
    const QColor leftAtHalf = half.pixelColor(36 - rb, 36);
    EXPECT_GT(leftAtHalf.blue(), leftAtHalf.red() + 40);
    const QColor rightAtHalf = half.pixelColor(36 + rb, 36);
    EXPECT_EQ(rightAtHalf.red(), rightAtHalf.blue());
}

TEST_F(ControlKnobTest, GlowColourNeedsABrandPalette)
{
    // Undoes what the fixture's SetUp just did, so the constructor finds no palette and throws.
    BrandThemePalette::resetForTesting();
    ControlKnobConfig config;
    config.onChanged = [](double) {};
    EXPECT_THROW(ControlKnob knob(config), StateError);
}
