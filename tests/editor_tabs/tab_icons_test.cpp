// The rail's drawn glyphs: at rest before and after their animation, and
// restarted by every tap on their own tile only.

#include "ui_test_util.h"

#include "fake_clock.h"

#include "app/views/editor/tabs/animated_tab_icons.h"
#include "editor_ui/panels/editor_tabs.h"
#include "editor_ui/runtime/theme_manager.h"

namespace corvane {
namespace {

using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

// The largest channel difference between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // Starting from 0, two identical images give 0. The loops run over the size of a, so b has to
    // be at least as large.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The worst so far competes with the four channel differences, so one strongly changed
            // pixel decides the result. Pixels (10, 20, 30, 255) and (10, 26, 29, 255) raise it to
            // 6, not to a sum of 7.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

TEST(TabIconsTest, EveryGlyphRestsAtBothEndsAndMovesBetween)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    const ui::KitTime time{clock, timers};
    // Read in step with durations: "effects" at index 3 is expected to run 900 ms. A new glyph
    // needs an entry in both arrays and a higher loop bound.
    const QString ids[] = {"assistant", "mixer", "vantel", "effects", "spatial"};
    const int durations[] = {700, 850, 850, 900, 900};
    for (int i = 0; i < 5; ++i) {
        // There is no parent, so the unique_ptr owns the glyph. The null previous widget means
        // there is none to reuse.
        std::unique_ptr<QWidget> glyph(buildTabGlyph(ids[i], nullptr, false, 0, nullptr, time));
        auto *icon = qobject_cast<OneShotAnimatedIcon *>(glyph.get());
        ASSERT_TRUE(icon) << ids[i].toStdString();
        EXPECT_EQ(icon->duration(), std::chrono::milliseconds(durations[i]));
        EXPECT_EQ(icon->size(), QSize(16, 16));
        // The progress is handed to render directly, so these images need no running animation and
        // no clock.
        const QImage start = icon->render(0, 96), end = icon->render(1, 96), middle = icon->render(0.3, 96);
        // A difference of up to 2 leaves room for rounding in the drawing. The limit of 40 below
        // lies far above it, so a glyph that never moves fails there.
        EXPECT_LE(largestDifference(start, end), 2) << ids[i].toStdString();
        EXPECT_GT(largestDifference(start, middle), 40) << ids[i].toStdString() << " moves";
    }
}

TEST(TabIconsTest, ANewTriggerRestartsOnlyThatGlyphAndAColourOnlyRepaints)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    const ui::KitTime time{clock, timers};
    MixerSlidersTabIcon mixer(0, Qt::black, time);
    SparkleTabIcon sparkle(0, Qt::black, time);

    // Both glyphs were built with trigger 0, so the 1 is a change and starts the run.
    mixer.setInputs(1, Qt::black);
    EXPECT_TRUE(mixer.isAnimating());
    EXPECT_FALSE(sparkle.isAnimating());
    // 400 ms is about 0.47 of the 850 ms the mixer glyph runs, so the bound of 0.3 leaves a
    // margin.
    timers.advance(400ms);
    const double halfway = mixer.progress();
    EXPECT_GT(halfway, 0.3);
    mixer.setInputs(2, Qt::black); // a second tap within the duration starts over
    EXPECT_LT(mixer.progress(), halfway);
    EXPECT_DOUBLE_EQ(mixer.progress(), 0.0);
    // 900 ms is more than the full 850 ms counted from the second tap. The progress then stays at
    // 1 instead of going back to 0, which looks the same because both ends draw the same glyph.
    timers.advance(900ms);
    EXPECT_FALSE(mixer.isAnimating());
    EXPECT_DOUBLE_EQ(mixer.progress(), 1.0);

    // The trigger is still 2, so only the colour differs from the last call and no run may start.
    mixer.setInputs(2, Qt::red);
    EXPECT_FALSE(mixer.isAnimating());
    EXPECT_EQ(mixer.color(), QColor(Qt::red));
}

TEST(TabIconsTest, TheRailHandsEachTapToItsOwnTilesGlyph)
{
    // The reset is a static call on state that tests share, so it is made both before and after
    // this one.
    ui::BrandThemePalette::resetForTesting();
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::blue());
    FakeClock clock;
    FakeTimerFactory timers(clock);
    const ui::KitTime time{clock, timers};
    ui::EditorTabsConfig c;
    for (const QString id : {"assistant", "mixer"}) {
        ui::EditorTabSpec s;
        s.id = id;
        s.label = id;
        s.bodyBuilder = [](QWidget *) { return new QWidget; };
        // The builder is used after this loop turn has ended, so id and time are captured by copy.
        // Passing previous on is what lets the tile keep its glyph.
        s.glyphBuilder = [time, id](QWidget *parent, bool active, int taps, QWidget *previous) {
            return buildTabGlyph(id, parent, active, taps, previous, time);
        };
        c.tabs.push_back(s);
    }
    c.initialTabId = "assistant";
    QWidget window;
    theme.attach(&window);
    // The window owns the tabs. It is declared after the clock and the timers, so it is destroyed
    // before them and takes the tabs along.
    auto *tabs = new ui::EditorTabs(std::move(c), time, &window);
    auto *assistant = qobject_cast<OneShotAnimatedIcon *>(tabs->tile("assistant")->glyph());
    auto *mixer = qobject_cast<OneShotAnimatedIcon *>(tabs->tile("mixer")->glyph());
    ASSERT_TRUE(assistant && mixer);
    EXPECT_EQ(assistant->color(), ui::EditorTabs::tileGlyphColor(tabs, true));

    // The assistant tab is active, so this tap switches tabs instead of collapsing the panel. Both
    // glyphs change colour, but only the tapped one gets a new count.
    tabs->tapTile("mixer");
    EXPECT_EQ(tabs->tile("mixer")->glyph(), mixer) << "the glyph view is kept";
    EXPECT_TRUE(mixer->isAnimating());
    EXPECT_FALSE(assistant->isAnimating());
    EXPECT_EQ(mixer->color(), ui::EditorTabs::tileGlyphColor(tabs, true));
    EXPECT_EQ(assistant->color(), ui::EditorTabs::tileGlyphColor(tabs, false));
    ui::BrandThemePalette::resetForTesting();
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// A rail built before its window has a theme (as the editor page builds it)
// draws its glyphs in the colours of the theme it is then shown in, and
// follows a later change of brightness.
TEST(TabIconsTest, GlyphsTakeTheColoursOfTheThemeTheyAreShownIn)
{
    ui::BrandThemePalette::resetForTesting();
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::blue());
    FakeClock clock;
    FakeTimerFactory timers(clock);
    const ui::KitTime time{clock, timers};
    ui::EditorTabsConfig c;
    ui::EditorTabSpec s;
    s.id = "assistant";
    s.label = "assistant";
    s.bodyBuilder = [](QWidget *) { return new QWidget; };
    s.glyphBuilder = [time](QWidget *parent, bool active, int taps, QWidget *previous) {
        return buildTabGlyph("assistant", parent, active, taps, previous, time);
    };
    c.tabs.push_back(s);
    c.initialTabId = "assistant";
    auto *tabs = new ui::EditorTabs(std::move(c), time);
    // The pointer is taken before the tabs join a window, so the checks below show that this same
    // widget is recoloured, not replaced.
    auto *glyph = qobject_cast<OneShotAnimatedIcon *>(tabs->tile("assistant")->glyph());
    ASSERT_TRUE(glyph);

    QWidget window;
    theme.attach(&window);
    tabs->setParent(&window);
    // The expected colour is looked up through the tabs, so it can only be asked for after they
    // have joined the themed window.
    const QColor light = ui::EditorTabs::tileGlyphColor(tabs, true);
    EXPECT_EQ(glyph->color(), light);
    theme.setBrightness(ui::Brightness::dark);
    const QColor dark = ui::EditorTabs::tileGlyphColor(tabs, true);
    // If both colours were equal, the last check would pass even for a glyph that ignored the
    // change.
    EXPECT_NE(dark, light);
    EXPECT_EQ(glyph->color(), dark);
    ui::BrandThemePalette::resetForTesting();
}

} // namespace
} // namespace corvane
