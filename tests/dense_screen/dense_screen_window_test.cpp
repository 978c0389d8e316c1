// Custom-drawn controls in a real window at a scale of 2, as on a dense
// screen. What a control draws through an offscreen image (a blurred glow, an
// inner shadow, a cached drawing) must be made in device pixels: an image made
// in logical pixels is stretched onto the screen, every pixel of it a block of
// 2 x 2 device pixels, and the control looks blurred beside what is drawn
// directly.

#include "app_window_tree.h"
#include "fake_clock.h"
#include "ui_test_util.h"

#include "editor_ui/panels/spatial_panel.h"
#include "editor_ui/panels/vantel_panel.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_knob.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <functional>

using namespace corvane::ui;
using corvane::testing::AppWindowTree;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// The scale is read when the application object is made, before any test runs.
const bool denseScreen = qputenv("QT_SCALE_FACTOR", "2");

// Of the device pixels of `shot` whose logical position lies in `region`,
// taken in horizontal pairs that make one logical pixel: the share of pairs
// whose two halves differ, over the pairs where something is drawn (a pixel
// unlike `background`). A picture stretched from logical pixels has none.
struct PairSplit {
    int drawn = 0;
    int split = 0;
    double share() const { return drawn ? double(split) / drawn : 0; }
};

PairSplit splitPairs(const QImage &shot, const QColor &background, const std::function<bool(QPointF)> &region)
{
    const double dpr = shot.devicePixelRatio();
    PairSplit out;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x + 1 < shot.width(); x += 2) {
            if (!region(QPointF(x + 1, y + 0.5) / dpr))
                continue;
            const QRgb a = shot.pixel(x, y);
            const QRgb b = shot.pixel(x + 1, y);
            if (a == background.rgb() && b == background.rgb())
                continue;
            ++out.drawn;
            if (a != b)
                ++out.split;
        }
    return out;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

class DenseScreenWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(denseScreen);
        ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
        m_theme = std::make_unique<ThemeManager>(Brightness::light, BrandThemePalette::blue());
        m_window = AppWindowTree::build(*m_theme, QSize(420, 640), &m_root);
    }
    void showWindow()
    {
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        // Keys reach a control only once the X server has made the window
        // active, which can take a while on a busy machine.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    std::unique_ptr<ThemeManager> m_theme;
    QWidget *m_root = nullptr;
    std::unique_ptr<QMainWindow> m_window;
};

TEST_F(DenseScreenWindow, AKnobsGlowAndInnerShadowAreDrawnInDevicePixels)
{
    std::optional<double> reported;
    VantelPanelData d;
    d.deepFloorKnob = {"Deep Floor", "Warmth", 0, 0, 1, 0.01, [&](double v) { reported = v; }};
    d.exciterKnob = {"Exciter", "Clarity", 0, 0, 1, 0.01, [](double) {}};
    d.clampelKnob = {"Master Clampel", "Polish", 0, 0, 1, 0.01, [](double) {}};
    auto *panel = new SharedVantelPanel(d);
    m_root->layout()->addWidget(panel);
    showWindow();

    // Turned up from the keyboard, the knob lights its ring once the owner
    // takes the new value, as the editor's session does.
    ControlKnob *knob = panel->knob(0);
    knob->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(knob->hasFocus());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_End);
    ASSERT_EQ(reported, 1.0);
    d.deepFloorKnob.value = 0.6;
    panel->setData(d);
    QCoreApplication::processEvents();
    ASSERT_NEAR(panel->knob(0)->normalizedValue(), 0.6, 1e-9);
    knob = panel->knob(0);

    const QImage shot = knob->grab().toImage();
    ASSERT_EQ(shot.devicePixelRatio(), 2.0);
    const QColor background = shot.pixelColor(1, 1);
    const QRectF square = knob->knobRect();
    const QPointF c = square.center();
    const double body = 0.72 * square.width() / 2;
    const double inner = body - 1.875;

    // Just outside the body: nothing but the glow behind and over it.
    const PairSplit glow = splitPairs(shot, background, [&](QPointF at) {
        const double r = distance(at, c);
        return r > body + 2 && r < body + 8;
    });
    // The upper half of a disc at rest (its pointer straight down), clear of
    // its rim: the inner shadow over a fill that changes only from top to
    // bottom.
    const QImage rest = panel->knob(1)->grab().toImage();
    const PairSplit shade = splitPairs(rest, background, [&](QPointF at) {
        return distance(at, c) < inner - 1.5 && at.y() < c.y() - 2;
    });
    ASSERT_EQ(panel->knob(1)->pointerRotation(), 180);
    ASSERT_GT(glow.drawn, 200);
    ASSERT_GT(shade.drawn, 200);
    EXPECT_GT(glow.share(), 0.3) << glow.split << " of " << glow.drawn;
    EXPECT_GT(shade.share(), 0.1) << shade.split << " of " << shade.drawn;
}

TEST_F(DenseScreenWindow, TheSpatialRadarIsDrawnInDevicePixels)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    SpatialPanelData d;
    SpatialSpeakerData speaker;
    speaker.id = QStringLiteral("A");
    speaker.name = QStringLiteral("Ana Souza");
    speaker.initials = QStringLiteral("AS");
    speaker.color = QColor(0x5B, 0x8D, 0xEF);
    speaker.angleDegrees = -30;
    speaker.onAngleChanged = [](int) {};
    d.speakers.push_back(speaker);
    auto *panel = new SharedSpatialPanel(d, {clock, timers});
    m_root->layout()->addWidget(panel);
    showWindow();

    // The speaker's light moves along the orbit with the Right key.
    SpatialRadar *radar = panel->radar();
    ASSERT_TRUE(radar);
    QWidget *avatar = radar->avatar(QStringLiteral("A"));
    avatar->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(avatar->hasFocus());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Right);
    QCoreApplication::processEvents();

    const QImage shot = radar->grab().toImage();
    ASSERT_EQ(shot.devicePixelRatio(), 2.0);
    const QColor background = shot.pixelColor(1, 1);
    const QRectF box = radar->radarBox();
    const double s = radar->scale();
    const QPointF c = box.topLeft() + QPointF(SpatialRadarLayout::centerX, SpatialRadarLayout::centerY) * s;
    const QRectF clearOfAvatar = QRectF(avatar->geometry()).adjusted(-3, -3, 3, 3);
    // The orbit track and its lights, away from the avatar drawn over them.
    const PairSplit orbit = splitPairs(shot, background, [&](QPointF at) {
        const double r = distance(at, c);
        return std::abs(r - SpatialRadarLayout::radius * s) < 8 * s && !clearOfAvatar.contains(at);
    });
    ASSERT_GT(orbit.drawn, 500);
    EXPECT_GT(orbit.share(), 0.3) << orbit.split << " of " << orbit.drawn;
}

} // namespace
