/*
 * Checks how icons are prepared and drawn, and how the role badge behaves. The icon tests go from
 * rewriting stroke widths in SVG text, through the renderer cache, to the tinted pixels. That
 * cache is shared by the whole process, so the test that counts its entries clears it first. The
 * badge tests run on a fake clock: hover and toggle animations move only when the test advances
 * the timers, which makes the state at a given millisecond exact.
 */
#include "ui_test_util.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_role_badge.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"

#include "fake_clock.h"

#include <QDirIterator>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace corvane::ui;

using IconTest = UiTest;

// Widths are rounded to four decimals, then trailing zeros and a bare point are dropped: 2/3
// becomes 0.6667, and 1.00004 rounds to 1.0000 and is written as 1.
TEST_F(IconTest, FormatStrokeWidth)
{
    EXPECT_EQ(formatStrokeWidth(2.0), "2");
    EXPECT_EQ(formatStrokeWidth(1.75), "1.75");
    EXPECT_EQ(formatStrokeWidth(2.0 / 3.0), "0.6667");
    EXPECT_EQ(formatStrokeWidth(1.00004), "1");
    EXPECT_EQ(formatStrokeWidth(2.625), "2.625");
}

// With a factor of 1.75 an explicit 1.5 becomes 2.625. A stroked shape without a width counts as
// 1, the SVG default, and so gets 1.75.
TEST_F(IconTest, StrokeRewriteRules)
{
    const struct {
        const char *in, *out;
    } rows[] = {
        // An explicit width is scaled.
        {R"(<path d="M0 0" stroke="#000" stroke-width="1.5"/>)", R"(<path d="M0 0" stroke="#000" stroke-width="2.625"/>)"},
        // A stroked shape without width gets the scaled default before "/>".
        {R"(<path d="M0 0" stroke="black"/>)", R"(<path d="M0 0" stroke="black" stroke-width="1.75"/>)"},
        // No stroke, or stroke none: unchanged.
        {R"(<path d="M0 0" stroke="none"/>)", R"(<path d="M0 0" stroke="none"/>)"},
        {R"(<path d="M0 0" fill="#000"/>)", R"(<path d="M0 0" fill="#000"/>)"},
        // An open tag gets the attribute before its ">".
        {R"(<rect x="1" stroke="#000"></rect>)", R"(<rect x="1" stroke="#000" stroke-width="1.75"></rect>)"},
        // Widths that are not plain numbers stay as written.
        {R"(<line stroke="#000" stroke-width="2px"/>)", R"(<line stroke="#000" stroke-width="2px"/>)"},
        // Other elements are left alone.
        {R"(<g stroke="#000"><circle stroke="#000" r="2"/></g>)", R"(<g stroke="#000"><circle stroke="#000" r="2" stroke-width="1.75"/></g>)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(QString::fromUtf8(scaleStrokeWidths(r.in, 1.75)), QString::fromUtf8(r.out)) << r.in;
}

TEST_F(IconTest, EveryAssetLoadsAndCacheIsKeyedByAssetAndScale)
{
    IconCache::clear();
    int count = 0;
    IconCache::assetText(iconAsset("icon_plus")); // registers the bundle
    // A resource folder lists nothing until its bundle is registered, which is why one asset is
    // read first.
    for (QDirIterator files(":/marsk_ui/assets/icons", {"*.svg"}); files.hasNext();) {
        const QString name = QFileInfo(files.next()).completeBaseName();
        EXPECT_NE(IconCache::renderer(iconAsset(name)), nullptr) << name.toStdString();
        ++count;
    }
    // Also guards against an empty listing, for which the loop would check nothing. Adding or
    // removing an icon means changing this number.
    EXPECT_EQ(count, 99);
    // The loop has filled the cache, so it is emptied again for the size check to count only the
    // two entries made below.
    IconCache::clear();
    const auto a = IconCache::renderer(iconAsset("icon_search"), 1.0);
    const auto b = IconCache::renderer(iconAsset("icon_search"), 1.0);
    const auto c = IconCache::renderer(iconAsset("icon_search"), 1.75);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(IconCache::size(), 2);
    EXPECT_EQ(IconCache::renderer(iconAsset("icon_does_not_exist")), nullptr);
}

TEST_F(IconTest, TintPaintsEveryCoveredPixelInTheColour)
{
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corner check needs a transparent start.
    img.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter p(&img);
        paintIcon(p, QRectF(0, 0, 24, 24), iconAsset("icon_stop"), hex(0xFF3C89E6));
        // A missing asset draws nothing and does not fail.
        paintIcon(p, QRectF(0, 0, 24, 24), iconAsset("icon_missing"), hex(0xFFFF0000));
    }
    // This also shows that the missing icon drew nothing, as its red would have covered the
    // centre.
    EXPECT_EQ(QColor::fromRgba(img.pixel(12, 12)), hex(0xFF3C89E6));
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);

    VeskIcon icon(iconAsset("icon_plus"), VeskIconSize::xSmall, hex(0xFF000000));
    EXPECT_EQ(icon.size(), QSize(14, 14));
    icon.setIconSize(VeskIconSize::large);
    EXPECT_EQ(icon.size(), QSize(56, 56));
}

TEST_F(IconTest, StaticHostBadgeHasNoKnobAndToggleSlides)
{
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers(clock);
    ThemeManager manager(Brightness::dark);

    // Without a tap callback the badge is a plain label. It reacts to hovering but never gets a
    // knob.
    VeskRoleBadge host(true, nullptr, nullptr, clock, timers);
    manager.attach(&host);
    EXPECT_EQ(host.label(), "Host");
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&host, &enter);
    timers.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(host.knobCenter().has_value());
    EXPECT_EQ(host.textColor(), hex(0xFF3C89E6)); // blue's onSelectionDark
    // Hovered host: brandSubtle hovers to hoverSurface.
    EXPECT_EQ(host.backgroundColor(), AppColorsExt::dark().hoverSurface);

    int taps = 0;
    VeskRoleBadge guest(false, [&] { ++taps; }, nullptr, clock, timers);
    manager.attach(&guest);
    // The badge has no parent or layout, so the test has to give it its size.
    guest.resize(guest.sizeHint());
    QCoreApplication::sendEvent(&guest, &enter);
    timers.advance(std::chrono::milliseconds(150));
    EXPECT_DOUBLE_EQ(guest.hoverValue(), 1.0);
    ASSERT_TRUE(guest.knobCenter().has_value());
    EXPECT_DOUBLE_EQ(guest.knobCenter()->x(), 8.0); // at the left edge
    EXPECT_EQ(guest.label(), "Guest");
    // Hovering widens the pill by 16 px: 4 px less padding, 20 px room for the knob.
    const QFontMetricsF fm(AppTextStyles::bodyRegularS().font());
    // At rest the pill is the text plus 16 px; less 4 px of padding and with 20 px for the knob,
    // that makes text plus 32.
    EXPECT_NEAR(guest.pillRect().width(), fm.horizontalAdvance("Guest") + 32, 1.0);

    QTest::mouseClick(&guest, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(guest.label(), "Guest"); // the owner flips the role, not the badge

    // The label must change between 70 and 86 ms after the flip, and the knob must have arrived by
    // 186 ms.
    guest.setIsHost(true);
    timers.advance(std::chrono::milliseconds(70));
    EXPECT_EQ(guest.label(), "Guest");
    timers.advance(std::chrono::milliseconds(16));
    EXPECT_EQ(guest.label(), "Host");
    timers.advance(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(guest.toggleValue(), 1.0);
    EXPECT_DOUBLE_EQ(guest.knobCenter()->x(), guest.pillRect().right() - 8.0); // at the right edge
    EXPECT_EQ(guest.textColor(), hex(0xFF3C89E6));
}

TEST_F(IconTest, OnlyGuestPillsCastTheirShadow)
{
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers(clock);
    VeskRoleBadge host(true, nullptr, nullptr, clock, timers);
    VeskRoleBadge guest(false, nullptr, nullptr, clock, timers);
    EXPECT_FALSE(host.castsGuestShadow());
    EXPECT_TRUE(ShadowCaster::of(&host)->shadows().empty());
    EXPECT_TRUE(guest.castsGuestShadow());
    // Stops here if there is no shadow, because the next line reads the first one.
    ASSERT_EQ(ShadowCaster::of(&guest)->shadows().size(), 1u);
    EXPECT_EQ(ShadowCaster::of(&guest)->shadows()[0], (BoxShadow{hex(0x26000000), QPointF(0, 4), 15, 0}));

    // The callback makes this one a toggle. Once it has turned into a host, the shadow it had as a
    // guest must be gone.
    VeskRoleBadge toggle(false, [] {}, nullptr, clock, timers);
    toggle.setIsHost(true);
    timers.advance(std::chrono::milliseconds(150));
    EXPECT_FALSE(toggle.castsGuestShadow());
    EXPECT_TRUE(ShadowCaster::of(&toggle)->shadows().empty());
}
