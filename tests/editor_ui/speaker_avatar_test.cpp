/*
 * Checks how speaker colours, initials and avatar pictures are derived and painted. The first
 * tests map colours to a hue index, snap arbitrary colours to an identity colour and look up text
 * and pill colours by brightness. The avatar tests build on that: a name or a chosen colour leads
 * to a circle colour, a configuration leads to one kind of content, and grabbed pixels show what
 * is really drawn.
 */
#include "ui_test_util.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/avatar.h"

#include <QImage>
#include <QTemporaryDir>

#include "temp_dir.h"
#include <QPainter>

using namespace corvane::ui;

using SpeakerPaletteTest = UiTest;

TEST_F(SpeakerPaletteTest, EveryPaletteColourMapsToItsHue)
{
    // One index has to come back for the identity colour and for the accents, fills and
    // text-on-fill of both brightnesses. Two hues therefore can't share any of these colours, as a
    // lookup returns a single index.
    for (int i = 0; i < SpeakerPalette::kHueCount; ++i) {
        const SpeakerHue &h = SpeakerPalette::hues()[i];
        for (const QColor &c : {SpeakerPalette::identityColors()[i], h.dark.accent, h.dark.fill, h.dark.onFill,
                                h.light.accent, h.light.fill, h.light.onFill})
            EXPECT_EQ(SpeakerPalette::indexForColor(c), i) << c.name().toStdString();
    }
}

TEST_F(SpeakerPaletteTest, SnapsColoursToIdentityColours)
{
    // The greys are close calls on squared RGB distance. 0xFF767676 is 841 + 4489 + 144 = 5474
    // away from 0xFF59B982 but 5184 + 441 + 25 = 5650 away from 0xFFBE8B7B, so a small change to
    // either identity colour can flip that row.
    const struct {
        quint32 in, out;
    } rows[] = {
        {0xFF3C89E6, 0xFF3BA4D7}, {0xFF8B4095, 0xFFB571D6}, {0xFFE54248, 0xFFE59533}, {0xFFEBA900, 0xFFE59533},
        {0xFF767676, 0xFF59B982}, {0xFF424246, 0xFF59B982}, {0xFFA3A4A8, 0xFFBE8B7B},
        {0xFF30A763, 0xFF59B982}, // exact: Green's dark accent
        {0xFFFC8732, 0xFFE59533}, // exact: Orange's dark accent
        {0x80B571D6, 0xFFB571D6}, // not exact (alpha), nearest by RGB
    };
    for (const auto &r : rows)
        EXPECT_EQ(SpeakerPalette::canonicalIdentityColor(hex(r.in)), hex(r.out)) << hex(r.in).name().toStdString();

    // A colour exactly as far from two identity colours takes the lower index.
    bool foundTie = false;
    // Steps of 3 try up to 86 values per channel, and the first tie ends all three loops.
    // Distances are worked out here in the order of identityColors(), so the position of the first
    // minimum is the index to expect.
    for (int r = 0; r < 256 && !foundTie; r += 3) {
        for (int g = 0; g < 256 && !foundTie; g += 3) {
            for (int b = 0; b < 256 && !foundTie; b += 3) {
                std::vector<int> d;
                for (const QColor &c : SpeakerPalette::identityColors())
                    d.push_back((r - c.red()) * (r - c.red()) + (g - c.green()) * (g - c.green()) +
                                (b - c.blue()) * (b - c.blue()));
                const int best = *std::min_element(d.begin(), d.end());
                if (std::count(d.begin(), d.end(), best) > 1) {
                    foundTie = true;
                    const int first = int(std::find(d.begin(), d.end(), best) - d.begin());
                    EXPECT_EQ(SpeakerPalette::indexForColor(QColor(r, g, b)), first);
                }
            }
        }
    }
    // Without this the test would pass with the tie rule never exercised, say after a palette
    // change.
    EXPECT_TRUE(foundTie);
}

TEST_F(SpeakerPaletteTest, AvatarTextAndPillStyles)
{
    EXPECT_EQ(SpeakerPalette::avatarTextForIdentityColor(Brightness::light, hex(0xFFF6E26E)), hex(0xFF6F5F00));
    EXPECT_EQ(SpeakerPalette::avatarTextForIdentityColor(Brightness::dark, hex(0xFFF6E26E)), hex(0xFF4A431C));
    EXPECT_EQ(SpeakerPalette::avatarTextForIdentityColor(Brightness::light, hex(0xFFB571D6)), hex(0xFF622E7A));

    EXPECT_EQ(SpeakerPillStyle::assigned(Brightness::dark, hex(0xFF3BA4D7)),
              (SpeakerPillStyle{hex(0xFF0A3951), hex(0xFF0A8DCD), 1.0, hex(0xFF3BA4D7)}));
    EXPECT_EQ(SpeakerPillStyle::assigned(Brightness::light, hex(0xFF3BA4D7)),
              (SpeakerPillStyle{hex(0xFF9DD1EB), hex(0xFF3BA4D7), 1.0, hex(0xFF06557B)}));
    const AppColorsExt d = AppColorsExt::dark(), l = AppColorsExt::light();
    EXPECT_EQ(SpeakerPillStyle::unassigned(Brightness::dark, d),
              (SpeakerPillStyle{d.surface1, d.border, 1.0, d.textSecondary}));
    EXPECT_EQ(SpeakerPillStyle::unassigned(Brightness::light, l).background, l.surface2);
}

TEST_F(SpeakerPaletteTest, Initials)
{
    // Two or more words give the first character of the first two. A single word gives up to two
    // characters, and blank input gives an empty string.
    const struct {
        const char *name, *initials;
    } rows[] = {
        {"ada lovelace", "AL"}, {"  cher  ", "CH"}, {"x", "X"}, {"Mary Ann Smith", "MA"},
        {"", ""},                {"   ", ""},        {"jean\t\tluc", "JL"},
        // The first character, not half of it: emoji, a letter with a combining accent.
        {"\xF0\x9F\x8E\xA4 Karaoke", "\xF0\x9F\x8E\xA4K"}, {"\xF0\x9D\x95\xAC", "\xF0\x9D\x95\xAC"},
        {"e\xCC\x81mile zola", "E\xCC\x81Z"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Avatar::initials(QString::fromUtf8(r.name)), QString::fromUtf8(r.initials)) << r.name;
}

TEST_F(SpeakerPaletteTest, AvatarContentPrecedenceAndSizes)
{
    auto kind = [](Avatar::Config c) { return Avatar(std::move(c)).content(); };
    // The first three rows set a competing option too, so they show what wins: an image over
    // unassigned, the add placeholder over unassigned, and unassigned over a name. Empty strings
    // count as absent, which leaves plain.
    EXPECT_EQ(kind({.name = "A", .imagePath = "/x.png", .unassigned = true}), AvatarContent::image);
    EXPECT_EQ(kind({.name = "A", .unassigned = true, .addPlaceholder = true}), AvatarContent::addPlaceholder);
    EXPECT_EQ(kind({.name = "A", .unassigned = true}), AvatarContent::unassigned);
    EXPECT_EQ(kind({.name = "A"}), AvatarContent::initials);
    EXPECT_EQ(kind({.name = "", .imagePath = ""}), AvatarContent::plain);

    const struct {
        AvatarSize size;
        int edge, font;
    } sizes[] = {{AvatarSize::sm, 20, 10}, {AvatarSize::md, 24, 12}, {AvatarSize::xl, 40, 16},
                 {AvatarSize::display, 160, 56}, {AvatarSize::xxl, 200, 64}};
    // The font size is not a fixed share of the edge: 20 gives 10, a half, but 200 gives 64, under
    // a third.
    for (const auto &s : sizes) {
        EXPECT_EQ(avatarEdge(s.size), s.edge);
        EXPECT_EQ(Avatar::initialsFontSize(s.edge), s.font);
    }
    EXPECT_EQ(Avatar::initialsFontSize(16), 8);
    EXPECT_EQ(Avatar::initialsFontSize(32), 14);

    // With no colour set the name decides, and an empty name still gets a colour. A set colour
    // overrides the name but is snapped first, so 0xFF3C89E6 becomes 0xFF3BA4D7.
    EXPECT_EQ(Avatar::initialsCircleColor(std::nullopt, "Ada"), hex(0xFFB571D6));
    EXPECT_EQ(Avatar::initialsCircleColor(std::nullopt, ""), hex(0xFF59B982));
    EXPECT_EQ(Avatar::initialsCircleColor(hex(0xFF3C89E6), "Ada"), hex(0xFF3BA4D7));
}

TEST_F(SpeakerPaletteTest, DashedRingCounts)
{
    const struct {
        int side, dashes;
    } rows[] = {{1, 0}, {5, 4}, {40, 31}, {20, 15}, {200, 156}};
    for (const auto &r : rows) {
        EXPECT_EQ(Avatar::addRingDashCount(r.side), r.dashes) << r.side;
        QImage img(r.side, r.side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // The count returned by painting has to agree with the computed one, down to no dashes at
        // all for a side of 1.
        EXPECT_EQ(Avatar::paintAddRing(p, QRectF(0, 0, r.side, r.side), Qt::black), r.dashes);
    }
}

TEST_F(SpeakerPaletteTest, ImageAvatarCoversAndClipsToACircle)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    const QString path = dir.filePath("face.png");
    QImage face(80, 40, QImage::Format_RGB32); // wider than tall: covers, cropping the sides
    face.fill(hex(0xFF00AA00));
    ASSERT_TRUE(face.save(path));
    Avatar avatar({.imagePath = path, .size = AvatarSize::xl});
    const QImage img = avatar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // QColor built from a pixel value ignores alpha, so these compare RGB only. In a 40 pixel
    // square the circle's radius is 20: (2, 20) lies about 18 from the centre, inside, and (1, 1)
    // about 26 away, outside.
    EXPECT_EQ(QColor(img.pixel(20, 20)), hex(0xFF00AA00));
    EXPECT_EQ(QColor(img.pixel(2, 20)), hex(0xFF00AA00));
    EXPECT_NE(QColor(img.pixel(1, 1)), hex(0xFF00AA00)); // outside the circle
}

TEST_F(SpeakerPaletteTest, ImageAvatarFallsBackToInitialsWhenUnreadable)
{
    ThemeManager manager(Brightness::dark);
    // A path is set, so the fallback has to come from the failed load. The expected colour follows
    // from the name, as no colour is given.
    Avatar avatar({.name = "Ada", .imagePath = "/nonexistent/face.png", .size = AvatarSize::xl});
    manager.attach(&avatar);
    avatar.setAttribute(Qt::WA_DontShowOnScreen);
    const QImage img = avatar.grab().toImage();
    // The centre-left shows the purple identity circle of the initials avatar.
    EXPECT_EQ(QColor(img.pixel(4, 20)), hex(0xFFB571D6));
}
