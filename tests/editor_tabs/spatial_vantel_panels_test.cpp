// The spatial radar's geometry, presets and input, and the VANTEL knobs.

#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/panels/spatial_panel.h"
#include "editor_ui/panels/vantel_panel.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_knob.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QMouseEvent>
#include <QTest>

#include <cmath>

namespace corvane::ui {
namespace {

using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

// Presets lie 15 degrees apart from -45 to 45. A value halfway between two goes to the lower one:
// 7.5 gives 0, 22.5 gives 15 and -7.5 gives -15. Anything beyond the ends is held there.
TEST(SpatialAngleTest, PresetsPositionsAndLabels)
{
    const std::pair<double, int> nearest[] = {{-100, -45}, {-37.5, -45}, {-37.4, -30}, {7.5, 0},  {7.6, 15},
                                              {0, 0},      {22.5, 15},   {60, 45},     {1000, 45}, {-7.5, -15}};
    for (const auto &[in, out] : nearest)
        EXPECT_EQ(SpatialAngle::nearestPreset(in), out) << in;

    // The centre is (150, 150) and the radius 120. 90 is held at 45, and 120 * sin 45° is about
    // 84.85, so it lands at about (234.85, 65.15).
    const std::pair<double, QPointF> positions[] = {
        {0, {150, 30}}, {90, {150 + 120 * std::sin(M_PI / 4), 150 - 120 * std::cos(M_PI / 4)}}, {-45, {150 - 84.8528, 65.1472}}};
    for (const auto &[d, at] : positions) {
        const QPointF p = SpatialAngle::positionForDegrees(d);
        EXPECT_NEAR(p.x(), at.x(), 1e-3) << d;
        EXPECT_NEAR(p.y(), at.y(), 1e-3) << d;
    }
    // Straight up is 0, the lower right of the centre is 45: every point is a preset.
    EXPECT_EQ(SpatialAngle::degreesFromPosition({150, 10}), 0);
    // 140 to the right of the centre and 20 below it is about 98 degrees from straight up, which
    // is held at 45. The next point is straight left, -90, and is held at -45.
    EXPECT_EQ(SpatialAngle::degreesFromPosition({290, 170}), 45);
    EXPECT_EQ(SpatialAngle::degreesFromPosition({10, 150}), -45);
    EXPECT_EQ(SpatialAngle::degreesFromPosition(SpatialAngle::positionForDegrees(30)), 30);
    EXPECT_EQ(SpatialAngle::formatLabel(-30), QStringLiteral("-30°"));
    EXPECT_EQ(SpatialAngle::formatLabel(15), QStringLiteral("15°"));
}

TEST(SpatialAngleTest, SpeechWidensAndBrightensTheLights)
{
    struct Case {
        std::optional<double> level;
        bool speaking;
        bool reduce;
        SpatialLight expected;
    };
    // With a level of 0.5 the half width grows from 18 to 18 * 1.75 = 31.5, and the intensity from
    // 0.55 to 0.55 * 1.15 = 0.6325.
    const Case cases[] = {
        {std::nullopt, false, false, {18, 0.55}},
        {std::nullopt, true, false, {18, 0.55 * 1.15}},   // animated: only brighter
        {std::nullopt, true, true, {18 * 1.96, 0.6325}},  // no animations: 1.96 times wider
        {0.5, false, false, {18 * 1.75, 0.6325}},         // a live level wins over isSpeaking
        {0.0, true, true, {18, 0.55}},                    // decayed to 0: isSpeaking no longer counts
        {0.5, false, false, {18 * 1.75, 0.6325}},
    };
    for (const Case &c : cases) {
        const SpatialLight l = adjustSpatialLight(18, 0.55, c.level, c.speaking, c.reduce);
        EXPECT_NEAR(l.halfWidth, c.expected.halfWidth, 1e-9);
        EXPECT_NEAR(l.intensity, c.expected.intensity, 1e-9);
    }
    EXPECT_DOUBLE_EQ(adjustSpatialLight(24, 1, 0.2, false, false).intensity, 1.0) << "at most 1";
}

class SpatialPanelTest : public UiTest {
protected:
    // The theme and the overlay host are in place on the window before a test builds its panel
    // there.
    void SetUp() override
    {
        UiTest::SetUp();
        m_theme = std::make_unique<ThemeManager>(Brightness::light, BrandThemePalette::blue());
        m_theme->attach(&m_window);
        m_window.resize(400, 600);
        OverlayHost::install(&m_window);
    }
    // By default A is stored at 60, outside the presets, and B at 0. The speakers' reports all
    // land in m_reports as "id angle", for example "A 30". The data points at m_levels, which the
    // fixture keeps alive.
    SpatialPanelData data(int angleA = 60, int angleB = 0)
    {
        SpatialPanelData d;
        d.speechLevels = &m_levels;
        for (auto [id, angle] : {std::pair{QStringLiteral("A"), angleA}, std::pair{QStringLiteral("B"), angleB}}) {
            SpatialSpeakerData s;
            s.id = id;
            s.name = id == "A" ? "Ana Souza" : "Ben";
            s.initials = id == "A" ? "AS" : "B";
            s.color = id == "A" ? QColor(0x5B, 0x8D, 0xEF) : QColor(0xA3, 0xA4, 0xA8);
            s.isUnknown = id == "B";
            s.angleDegrees = angle;
            // The id is copied, because the loop's variable is gone by the time the handler runs.
            s.onAngleChanged = [this, id](int a) { m_reports << QStringLiteral("%1 %2").arg(id).arg(a); };
            d.speakers.push_back(s);
        }
        return d;
    }
    QWidget m_window;
    std::unique_ptr<ThemeManager> m_theme;
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    SpeechLevelsNotifier m_levels;
    QStringList m_reports;
};

TEST_F(SpatialPanelTest, ArrowsMenuAndDragReportPresets)
{
    auto *panel = new SharedSpatialPanel(data(), {m_clock, m_timers}, &m_window);
    panel->resize(300, 400);
    // The window must be shown and its events handled first, so that the avatar has its place when
    // the geometry is read below.
    m_window.show();
    QCoreApplication::processEvents();

    // Stored at 60: shown at 45, Right reports nothing, Left reports 30.
    EXPECT_EQ(panel->angleTrigger(0)->config().label, QStringLiteral("45°"));
    QWidget *avatar = panel->radar()->avatar("A");
    // toRadar() turns widget pixels into the radar's own 300-unit coordinates. The tolerance of 1
    // allows for widgets sitting on whole pixels.
    const QPointF shown = panel->radar()->toRadar(QRectF(avatar->geometry()).center());
    EXPECT_NEAR(shown.x(), SpatialAngle::positionForDegrees(45).x(), 1);
    QTest::keyClick(avatar, Qt::Key_Right);
    EXPECT_TRUE(m_reports.isEmpty());
    // The step counts from the shown 45, not from the stored 60: 45 - 15 = 30.
    QTest::keyClick(avatar, Qt::Key_Left);
    EXPECT_EQ(m_reports, QStringList{"A 30"});

    // The menu reports the chosen preset, the current one too, and closes.
    m_reports.clear();
    panel->toggleAngleMenu("B");
    QCoreApplication::processEvents();
    auto *menu = qobject_cast<DropdownMenuPanel *>(panel->menu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->width(), 233);
    // Rows run from -45 in steps of 15, so row 3 is 0, B's current angle.
    EXPECT_TRUE(menu->config().checked[3]);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->rowRect(3).center());
    EXPECT_EQ(m_reports, QStringList{"B 0"});
    EXPECT_FALSE(panel->menu());
    EXPECT_FALSE(panel->menuSpeakerId());
    EXPECT_EQ(panel->selectedId(), QStringLiteral("B"));

    // A drag on a radar narrower than 300 px still maps to the right preset,
    // and repeats while the pointer stays in one sector.
    m_reports.clear();
    panel->resize(200, 400);
    QCoreApplication::processEvents();
    SpatialRadar *radar = panel->radar();
    // The radar's coordinates are always 300 wide, so a radar of 150 px, for instance, has a scale
    // of 0.5.
    EXPECT_NEAR(radar->scale(), radar->width() / 300.0, 1e-9);
    QWidget *b = radar->avatar("B");
    const QPoint start = b->rect().center();
    QTest::mousePress(b, Qt::LeftButton, {}, start);
    const QRectF box = radar->radarBox();
    // Goes from radar units to pixels, adds the offset of the radar's box, then passes through
    // global coordinates into the avatar's own, since the events are sent to the avatar. It is
    // worked out anew at each call, so it holds even if the avatar has moved meanwhile.
    const auto toAvatar = [&](QPointF radarPoint) {
        return b->mapFromGlobal(radar->mapToGlobal((box.topLeft() + radarPoint * radar->scale()).toPoint()));
    };
    // As in any move event, the button is NoButton, while the held left button is given in the
    // buttons, which makes this a drag.
    QMouseEvent move1(QEvent::MouseMove, toAvatar({290, 170}), radar->mapToGlobal((box.topLeft() + QPointF(290, 170) * radar->scale()).toPoint()),
                      Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(b, &move1);
    // 130 to the right and 10 below the centre is about 94 degrees, again held at 45, so the
    // second move reports the same preset.
    QMouseEvent move2(QEvent::MouseMove, toAvatar({280, 160}), radar->mapToGlobal((box.topLeft() + QPointF(280, 160) * radar->scale()).toPoint()),
                      Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(b, &move2);
    EXPECT_EQ(radar->draggingId(), QString("B"));
    QTest::mouseRelease(b, Qt::LeftButton, {}, toAvatar({280, 160}));
    // One report for each move; the press and the release add none.
    EXPECT_EQ(m_reports, (QStringList{"B 45", "B 45"}));
    EXPECT_FALSE(radar->draggingId());
}

TEST_F(SpatialPanelTest, LoadingEmptyAndTheLevelTicker)
{
    SpatialPanelData loading = data();
    loading.isLoading = true;
    SharedSpatialPanel panel(loading, {m_clock, m_timers});
    EXPECT_TRUE(panel.placeholder());
    EXPECT_FALSE(panel.radar());
    // No speakers and no levels: the panel must cope with a null speechLevels pointer or an empty
    // list by showing its placeholder.
    SpatialPanelData empty;
    panel.setData(empty);
    ASSERT_TRUE(panel.placeholder());

    panel.setData(data());
    // Fetched only now, since there was no radar while the panel was loading.
    SpatialRadar *radar = panel.radar();
    ASSERT_TRUE(radar);
    m_levels.setValue({{"A", 0.8}});
    m_timers.advance(16ms);
    EXPECT_GT(radar->levels().value("A"), 0.0);
    // At most 100 frames of 16 ms, 1.6 s of fake time, so a ticker that never stops fails the
    // check below instead of hanging the test. The speech ends at frame 10, which leaves the rest
    // for the decay.
    for (int i = 0; i < 100 && radar->tickerRunning(); ++i) {
        if (i == 10)
            m_levels.setValue({});
        m_timers.advance(16ms);
    }
    // Silent and decayed: the ticker sleeps, and A keeps a level entry at 0.
    EXPECT_FALSE(radar->tickerRunning());
    EXPECT_TRUE(radar->levels().contains("A"));
    EXPECT_EQ(radar->levels().value("A"), 0.0);
    // 200 ms would hold twelve frames of 16 ms; an unchanged count shows that none of them
    // repainted the radar.
    const int tick = radar->repaintTick();
    m_timers.advance(200ms);
    EXPECT_EQ(radar->repaintTick(), tick);
}

TEST_F(SpatialPanelTest, RadarAfterABlendedThemeChangeEqualsAFreshOne)
{
    // The radar keeps its drawing between frames; a theme change that blends
    // over frames must not leave it with a mid-blend drawing.
    auto *panel = new SharedSpatialPanel(data(30, -45), {m_clock, m_timers}, &m_window);
    panel->resize(300, 400);
    // From here on a brightness change blends, driven by the fake timers, so the loop below
    // decides when each frame comes.
    m_theme->enableAnimation(m_clock, m_timers);
    m_window.show();
    QCoreApplication::processEvents();
    // Makes the radar draw itself in light once, so that there is an old drawing for the theme
    // change to replace.
    panel->radar()->grab();
    m_theme->setBrightness(Brightness::dark);
    // 20 frames of 16 ms are 320 ms; the assertion after the loop makes sure the blend is over
    // before the pictures are compared.
    for (int i = 0; i < 20; ++i) {
        m_timers.advance(16ms);
        panel->radar()->grab(); // a frame of the blend
    }
    ASSERT_FALSE(m_theme->isAnimating());

    // The reference has its own theme, dark from the beginning, so it never went through a blend.
    // Data and sizes match those of the first panel, because the two pictures are compared pixel
    // for pixel.
    QWidget fresh;
    ThemeManager darkTheme(Brightness::dark, BrandThemePalette::blue());
    darkTheme.attach(&fresh);
    fresh.resize(400, 600);
    auto *other = new SharedSpatialPanel(data(30, -45), {m_clock, m_timers}, &fresh);
    other->resize(300, 400);
    fresh.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->radar()->grab().toImage(), other->radar()->grab().toImage());
}

// --- VANTEL -------------------------------------------------------------------------------

TEST(VantelPanelTest, PercentPillRoundsAndClamps)
{
    // Halves round up, 12.5 to 13 and 55.5 to 56, and results outside 0 to 100 are held at the
    // ends.
    const std::pair<double, const char *> cases[] = {{0.125, "13%"}, {0.0, "0%"}, {1.4, "100%"}, {-0.2, "0%"}, {0.555, "56%"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(vantelPercentLabel(value), QString(text)) << value;
}

TEST(VantelPanelTest, KnobsReportInHundredthsAndTheRowsFollowTheData)
{
    // Reset here and again at the end, so that the palette's shared state passes neither into this
    // test nor out of it.
    BrandThemePalette::resetForTesting();
    ThemeManager theme(Brightness::dark, BrandThemePalette::blue());
    QWidget window;
    theme.attach(&window);
    std::vector<double> reported;
    VantelPanelData d;
    // After the name and the description come the value, the lowest, the highest, the step and the
    // handler.
    d.deepFloorKnob = {"Deep Floor", "Warmth", 0.125, 0, 1, 0.01, [&](double v) { reported.push_back(v); }};
    // The value lies above the knob's range of 0 to 1, and the label must still stop at 100%.
    // There is no handler, which the panel has to accept.
    d.exciterKnob = {"Exciter", "", 1.5, 0, 1, 0.01, nullptr};
    d.clampelKnob = {"Master Clampel", "Polish", 0.5, 0, 1, 0.01, nullptr};
    auto *panel = new SharedVantelPanel(d, &window);
    window.resize(340, 500);
    window.show();
    EXPECT_EQ(panel->percentText(0), QStringLiteral("13%"));
    EXPECT_EQ(panel->percentText(1), QStringLiteral("100%"));
    EXPECT_FALSE(panel->description(1)->isVisible()) << "an empty description leaves no gap";
    EXPECT_TRUE(panel->description(0)->isVisible());

    ControlKnob *knob = panel->knob(0);
    // One step of 0.01 from 0.125 would be 0.135; the report is rounded to hundredths, hence 0.14.
    QTest::keyClick(knob, Qt::Key_Up);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0], 0.14, 1e-9);
    // Rebuilt with new data, the knob is the same control.
    d.deepFloorKnob.value = 0.4;
    // The same pointer afterwards means that setData() updates the existing knob in place, so a
    // caller may keep its pointer across new data.
    panel->setData(d);
    EXPECT_EQ(panel->knob(0), knob);
    EXPECT_EQ(panel->percentText(0), QStringLiteral("40%"));
    BrandThemePalette::resetForTesting();
}

} // namespace
} // namespace corvane::ui
