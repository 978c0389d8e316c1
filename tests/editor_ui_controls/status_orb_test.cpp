/*
 * Checks the status views by their computed geometry, colours and painted pixels, and the preview
 * orb by its hash values, animation phase and shader loading. The view tests build a widget, size
 * it by hand and read back its layout, or click it and count callbacks. The orb tests also touch
 * state shared by the whole process, namely the motion preference, the loaded program and the
 * generation counters, so their fixture resets it after each test. Animation runs on fake timers,
 * which keeps phases predictable.
 */
#include "ui_test_util.h"

#include "fake_clock.h"
#include "run_task.h"

#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/views/preview_orb.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <algorithm>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using namespace std::chrono_literals;

namespace {

class StatusViewsTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    KitTime time{clock, timers};
};

using Part = VeskStorageBar::Part;
using Seg = VeskStorageBar::Segment;

} // namespace

TEST_F(StatusViewsTest, StorageBarSegments)
{
    struct Case {
        qint64 total, free, app;
        std::vector<Seg> segments;
    };
    // Free space is limited to the total first, then the app's share to what remains, and other
    // gets the rest; parts of size 0 are left out. In the first case other is 100 - 50 - 20 = 30.
    // In the fourth, the app's 70 is cut to 100 - 60 = 40. Negative sizes count as 0, so the last
    // case is all other.
    const Case cases[] = {
        {100, 50, 20, {{Part::app, 20}, {Part::other, 30}, {Part::free, 50}}},
        {0, 0, 0, {{Part::other, 1}}},         // drawn with a total of 1
        {100, 250, 10, {{Part::free, 100}}},   // free larger than total fills the bar
        {100, 60, 70, {{Part::app, 40}, {Part::free, 60}}}, // app cut to what is left, no other
        {100, -5, -5, {{Part::other, 100}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VeskStorageBar(c.total, c.free, c.app, QStringLiteral("Device storage usage")).segments(), c.segments)
            << c.total << " " << c.free << " " << c.app;
    VeskStorageBar bar(10, 5, 1, QStringLiteral("Device storage usage"));
    EXPECT_EQ(bar.accessibleName(), QStringLiteral("Device storage usage"));
    EXPECT_EQ(bar.height(), 8);
}

TEST_F(StatusViewsTest, BannerMovesItsActionWhenNarrow)
{
    // Builds a new banner with its own icon, button and progress bar on each call, so the narrow
    // and wide cases share no child widgets.
    auto make = [&] {
        VeskButtonConfig b;
        b.label = QStringLiteral("Retry");
        b.size = ButtonSize::small;
        b.variant = ButtonVariant::secondary;
        b.onPressed = [] {};
        auto *progress = new VeskTransferProgress(0.4, QStringLiteral("Uploading"), QStringLiteral("40%"));
        return std::make_unique<VeskStatusBanner>(
            VeskStatusBannerConfig{new VeskIcon(QStringLiteral("assets/icons/icon_cloud_upload.svg")),
                                   QStringLiteral("Uploading recording"), QStringLiteral("Keep the app open"),
                                   new VeskButton(b), nullptr, progress});
    };
    auto narrow = make();
    // The height is asked for at the same width, so the layout is checked at the size the banner
    // itself wants.
    narrow->resize(440, narrow->heightForWidth(440));
    narrow->show();
    EXPECT_TRUE(narrow->isNarrow());
    EXPECT_GT(narrow->actionGeometry().top(), 24 + 36); // under the subtitle and the bar
    // The action lines up with the text column: 24 of padding, 36 for the icon and a gap of 16 put
    // it at 76.
    EXPECT_EQ(narrow->actionGeometry().left(), 24 + 36 + 16);

    auto wide = make();
    // Only 20 pixels wider than the first banner, so the switch between the two layouts lies above
    // 440 and at or below 460.
    wide->resize(460, wide->heightForWidth(460));
    wide->show();
    EXPECT_FALSE(wide->isNarrow());
    // QRect::right() is the last column inside the rectangle, hence the + 1 to get the true edge:
    // 460 - 24 = 436.
    EXPECT_EQ(wide->actionGeometry().right() + 1, 460 - 24);
    EXPECT_LT(wide->heightForWidth(460), narrow->heightForWidth(440));
}

TEST_F(StatusViewsTest, TransferProgressClampsAndRunsWithoutValue)
{
    VeskTransferProgress full(1.7, QStringLiteral("Downloading"), std::nullopt, false, nullptr, time);
    EXPECT_EQ(full.barValue(), 1.0);
    // Without a value the bar reports none, rather than 0, so an unknown amount can be told from
    // no progress.
    VeskTransferProgress waiting(std::nullopt, QStringLiteral("Preparing"), std::nullopt, true, nullptr, time);
    waiting.resize(200, waiting.height());
    EXPECT_FALSE(waiting.barValue().has_value());
    EXPECT_EQ(waiting.captionRect().top(), 0); // caption first
    EXPECT_EQ(waiting.barRect().bottom(), waiting.height());
}

TEST_F(StatusViewsTest, DropZoneTapsOutlineAndDashes)
{
    int taps = 0;
    VeskDropZoneConfig c;
    c.icon = QStringLiteral("assets/icons/icon_equalizer.svg");
    c.iconStrokeScale = 0.8;
    c.title = QStringLiteral("Drop your recording here");
    c.semanticsLabel = QStringLiteral("Drop an audio or video file here, or activate to choose one.");
    c.onTap = [&] { ++taps; };
    c.minHeight = 280;
    c.padding = QMargins(24, 40, 24, 40);
    VeskDropZone zone(c);
    zone.resize(600, 300);
    zone.show();
    EXPECT_GE(zone.sizeHint().height(), 280);
    // The point (20, 20) lies inside the padding of 24 by 40, so the click lands on the surface
    // and not on the icon or title.
    QTest::mouseClick(&zone, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
    const AppColorsExt dark = AppColorsExt::dark();
    EXPECT_EQ(zone.border()->color(), dark.border);
    // The outline colour alone tells that a drag is over the zone, and it must return to the plain
    // border when the drag ends.
    zone.setDragActive(true);
    EXPECT_EQ(zone.border()->color(), dark.brandPrimary());
    zone.setDragActive(false);
    EXPECT_EQ(zone.border()->color(), dark.border);

    // With an option view the surface takes no taps but is still a button.
    c.option = new QWidget;
    c.option->setFixedSize(80, 20);
    VeskDropZone withOption(c);
    withOption.resize(600, 300);
    withOption.show();
    QTest::mouseClick(&withOption, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
    // The action goes through the accessibility interface, as a screen reader would do it. The
    // zone must therefore keep its button role, its label and a working press action even when
    // clicks on the surface are ignored.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&withOption);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), *c.semanticsLabel);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 2); // the option stops taps on the surface, not the announced action

    // Dashes are 6 long with gaps of 5, so one starts every 11: at 0, 11 and 22. The next would
    // start at 33, past the length of 30. With a length of 25 the last dash is cut short, from 22
    // to 25.
    const auto dashes = DashedBorderPainter::dashes(30);
    EXPECT_EQ(dashes, (std::vector<std::pair<double, double>>{{0, 6}, {11, 17}, {22, 28}}));
    EXPECT_EQ(DashedBorderPainter::dashes(25).back(), (std::pair<double, double>{22, 25}));
    EXPECT_FALSE((DashedBorderPainter{hex(0xFF303030), 16}.shouldRepaint({hex(0xFF303030), 16})));
    EXPECT_TRUE((DashedBorderPainter{hex(0xFF3C89E6), 16}.shouldRepaint({hex(0xFF303030), 16})));
}

// The dashes lie where the outline's own measure puts them: painted at the
// middle of each dash, clear at the middle of each gap, around the corners too.
TEST(DashedBorderPainterTest, DashesFollowTheRoundedOutline)
{
    const QSizeF size(600, 300);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        DashedBorderPainter{hex(0xFF303030), 16}.paint(p, size);
    }
    QPainterPath outline;
    // This rebuilds the path the stroke is centred on: 0.75 inside the edge, with the corner
    // radius reduced by as much, 16 - 0.75 = 15.25. A different inset would shift the measured
    // lengths and put the samples in the wrong places.
    outline.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.75, 0.75, -0.75, -0.75), 15.25, 15.25);
    const double length = outline.length();
    const auto alphaAt = [&](double s) {
        // In a path with curves the percentage does not grow evenly with length, so the distance
        // is converted by percentAtLength() instead of being divided by the total.
        const QPointF at = outline.pointAtPercent(outline.percentAtLength(s));
        return qAlpha(image.pixel(std::clamp(int(at.x()), 0, image.width() - 1),
                                  std::clamp(int(at.y()), 0, image.height() - 1)));
    };
    const auto dashes = DashedBorderPainter::dashes(length);
    // The outline is about 1768 long, which gives some 161 dashes at 11 apart. The check also
    // keeps the loop below from passing with little or nothing to compare.
    ASSERT_GT(dashes.size(), 100u);
    // The loop stops one short because each gap needs the dash after it. That leaves out the last
    // dash, which may be cut short where the outline closes.
    for (size_t i = 0; i + 1 < dashes.size(); ++i) {
        const auto [from, to] = dashes[i];
        EXPECT_GT(alphaAt((from + to) / 2), 128) << "dash " << i;
        EXPECT_EQ(alphaAt((to + dashes[i + 1].first) / 2), 0) << "gap after dash " << i;
    }
}

// --- Preview orb ----------------------------------------------------------------------

class PreviewOrbTest : public UiTest {
protected:
    // GoogleTest calls this even when an ASSERT ends the test early, so the shared state is put
    // back on that path too. Otherwise a later test could start with motion reduced or with a
    // program already loaded.
    void TearDown() override
    {
        MotionPreference::setReduceMotion(false);
        PreviewOrb::resetForTesting();
        PreviewOrbGenerations::resetForTesting();
        UiTest::TearDown();
    }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    KitTime time{clock, timers};
};

TEST_F(PreviewOrbTest, HashValues)
{
    // Hashes are 16-bit values scaled by 65535 into the range 0 to 1. The second argument changes
    // the result for the same text. Fixed numbers are used because a changed hash would give
    // existing identities a different look.
    EXPECT_DOUBLE_EQ(PreviewOrb::hashString(QStringLiteral("abc"), 1), 8156.0 / 65535);
    EXPECT_DOUBLE_EQ(PreviewOrb::hashString(QStringLiteral("abc"), 2), 58443.0 / 65535);
    EXPECT_DOUBLE_EQ(PreviewOrb::hashString(QStringLiteral("abc"), 3), 28974.0 / 65535);
    EXPECT_DOUBLE_EQ(PreviewOrb::hashString(QString(), 1), 45041.0 / 65535);

    const PreviewOrbConfig a = PreviewOrb::fromIdentity(QStringLiteral("group-7:2"));
    EXPECT_EQ(a, PreviewOrb::fromIdentity(QStringLiteral("group-7:2")));
    const PreviewOrbConfig b = PreviewOrb::fromIdentity(QStringLiteral("group-7:3"), true);
    EXPECT_NE(a.phaseA, b.phaseA);
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.size, 24);
    EXPECT_TRUE(b.animated);
}

TEST_F(PreviewOrbTest, Generations)
{
    // A key that was never bumped reads as 0, bump() returns the new count, and keys are counted
    // separately.
    EXPECT_EQ(PreviewOrbGenerations::of(QStringLiteral("g1")), 0);
    EXPECT_EQ(PreviewOrbGenerations::bump(QStringLiteral("g1")), 1);
    EXPECT_EQ(PreviewOrbGenerations::bump(QStringLiteral("g1")), 2);
    EXPECT_EQ(PreviewOrbGenerations::of(QStringLiteral("g1")), 2);
    EXPECT_EQ(PreviewOrbGenerations::of(QStringLiteral("g2")), 0);
}

TEST_F(PreviewOrbTest, ActiveSpeedsUpWithoutAJumpAndReducedMotionFreezes)
{
    PreviewOrb orb(PreviewOrb::fromIdentity(QStringLiteral("abc")), nullptr, time);
    EXPECT_EQ(orb.period(), PreviewOrb::kIdlePeriod);
    // 3 seconds move the phase by 0.1, so one idle turn takes 30 seconds.
    timers.advance(3000ms);
    EXPECT_NEAR(orb.phase(), 0.1, 0.002);
    PreviewOrbConfig c = orb.config();
    c.active = true;
    orb.setConfig(c);
    EXPECT_NEAR(orb.phase(), 0.1, 0.002); // no restart
    EXPECT_EQ(orb.period(), PreviewOrb::kActivePeriod);
    // Active, 750 ms add 0.5, a turn of 1.5 seconds, to the 0.1 already reached. Deriving the
    // phase from the total time and the new period would make it jump at the change.
    timers.advance(750ms);
    EXPECT_NEAR(orb.phase(), 0.6, 0.02);
    c.active = false;
    orb.setConfig(c);
    EXPECT_EQ(orb.period(), PreviewOrb::kIdlePeriod);

    MotionPreference::setReduceMotion(true);
    EXPECT_FALSE(orb.isRunning());
    const double frozen = orb.phase();
    // These 5 seconds would have added about 0.17 at the idle period. They must also not be caught
    // up afterwards: once motion is allowed again, 3 seconds add just 0.1 to the frozen phase.
    timers.advance(5000ms);
    EXPECT_EQ(orb.phase(), frozen);
    MotionPreference::setReduceMotion(false);
    EXPECT_TRUE(orb.isRunning());
    timers.advance(3000ms);
    EXPECT_NEAR(orb.phase(), frozen + 0.1, 0.002);
    const auto u = orb.uniforms();
    EXPECT_EQ(u[0], 24);
    // The phase is passed as an angle in radians, so a phase of 0.7 becomes about 4.4. The slot
    // after it holds the hash of "abc" with 1, the first number in HashValues.
    EXPECT_NEAR(u[2], orb.phase() * 2 * M_PI, 1e-5);
    EXPECT_FLOAT_EQ(u[3], float(8156.0 / 65535));
}

TEST_F(PreviewOrbTest, ProgramLoadsOnceAndDrawsTheOrb)
{
    PreviewOrb::resetForTesting();
    ASSERT_FALSE(IconCache::assetText(QStringLiteral("shaders/preview_orb.frag")).isEmpty());
    // This orb is deleted while the program has not yet been loaded, so a load that finishes later
    // must not reach a destroyed widget.
    auto *early = new PreviewOrb(PreviewOrb::fromIdentity(QStringLiteral("x")), nullptr, time);
    delete early; // gone before the program arrives: nothing happens to it
    PreviewOrb orb(PreviewOrb::fromIdentity(QStringLiteral("abc")), nullptr, time);
    EXPECT_FALSE(orb.hasProgram());
    const auto program = runTask(PreviewOrb::precache());
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->source().contains("uPhaseA"));
    // The second call must give the same program object, which shows that the result is kept and
    // shared rather than built again.
    EXPECT_EQ(runTask(PreviewOrb::precache()), program);
    EXPECT_TRUE(orb.hasProgram());

    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    // Rendering straight from the program checks the shader by itself: opaque in the middle, clear
    // in the corner. The grab below then checks that the widget really draws it.
    program->render(image, orb.uniforms());
    EXPECT_EQ(qAlpha(image.pixel(12, 12)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    const QImage shown = orb.grab().toImage();
    EXPECT_EQ(shown.size(), QSize(24, 24));
    EXPECT_NE(shown.pixel(12, 12), shown.pixel(0, 0));

    // When neither path holds the program, loading fails and orbs stay empty.
    QStringList tried;
    // This reader finds nothing for any key and records the order of the attempts: the package
    // path first, then the plain one. It captures the local list by reference, so it must not be
    // used after this test; TearDown() resets the loader.
    PreviewOrb::resetForTesting([&](const QString &key) {
        tried << key;
        return QByteArray();
    });
    PreviewOrb empty(PreviewOrb::fromIdentity(QStringLiteral("abc")), nullptr, time);
    EXPECT_THROW(runTask(PreviewOrb::precache()), std::runtime_error);
    EXPECT_EQ(tried, (QStringList{QStringLiteral("packages/marsk_ui/shaders/preview_orb.frag"),
                                  QStringLiteral("shaders/preview_orb.frag")}));
    EXPECT_FALSE(empty.hasProgram());
}
