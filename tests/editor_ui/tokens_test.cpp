/*
 * Checks the editor's colour tokens against literal ARGB values: the nine brand palettes, the
 * token sets built from them for dark and light, and the colour arithmetic behind them. The
 * fixture clears the active palette before and after each test, so a test that needs the brand
 * getters activates a palette first. Activation reaches the colours in two ways: a token set keeps
 * the plain fields it was built with, while some getters look up the active palette when called.
 * Several tests depend on that split, so the order of activating, building and reading matters.
 */
#include "ui_test_util.h"

#include "editor_ui/tokens/app_colors_ext.h"

#include <array>

using namespace corvane::ui;

namespace {

// One expected palette. The colours are held by position, so their order has to match the got
// array in the first test; a swap in only one of the two would compare the wrong fields.
struct PaletteRow {
    const char *name;
    std::array<quint32, 11> colours; // swatch .. onSelectionLight
};

// Rows follow the order of BrandThemePalette::all(), because the test pairs them by index. Seven
// rows repeat one colour for the three light tints; only blue and grey can reveal a mix-up among
// those fields.
const PaletteRow kPalettes[] = {
    {"blue", {0xFF3C89E6, 0xFF3C89E6, 0xFF3C89E6, 0xFF3379CC, 0xFF2F6FC0, 0xFF26384E, 0xFFE5F0FB, 0xFFCFE2F9, 0xFFBFDCF1, 0xFF3C89E6, 0xFF2C7FE4}},
    {"green", {0xFF30A763, 0xFF30A763, 0xFF30A763, 0xFF278C53, 0xFF278C53, 0xFF134328, 0xFFACDCC1, 0xFFACDCC1, 0xFFACDCC1, 0xFF30A763, 0xFF26854F}},
    {"red", {0xFFE54248, 0xFFE54248, 0xFFE54248, 0xFFCF3A3F, 0xFFCF3A3F, 0xFF542325, 0xFFF5C0C2, 0xFFF5C0C2, 0xFFF5C0C2, 0xFFE54248, 0xFFE01F26}},
    {"purple", {0xFF8B4095, 0xFF8B4095, 0xFF8B4095, 0xFF773780, 0xFF773780, 0xFF432047, 0xFFE1C6E5, 0xFFE1C6E5, 0xFFE1C6E5, 0xFFAA53B5, 0xFF8B4095}},
    {"orange", {0xFFF08830, 0xFFF08830, 0xFFF08830, 0xFFEE7813, 0xFFEE7813, 0xFF57351E, 0xFFFBD9C1, 0xFFFBD9C1, 0xFFFBD9C1, 0xFFF08830, 0xFFC8630E}},
    {"pink", {0xFFD44FAE, 0xFFD44FAE, 0xFFD44FAE, 0xFFBE459B, 0xFFBE459B, 0xFF552046, 0xFFEEB9DF, 0xFFEEB9DF, 0xFFEEB9DF, 0xFFD44FAE, 0xFFC33099}},
    {"yellow", {0xFFEBA900, 0xFFEBA900, 0xFFEBA900, 0xFFCC9300, 0xFFCC9300, 0xFF4A3915, 0xFFF9E7A6, 0xFFF9E7A6, 0xFFF9E7A6, 0xFFEBA900, 0xFFAD7C00}},
    {"cyan", {0xFF159AAE, 0xFF159AAE, 0xFF159AAE, 0xFF118090, 0xFF118090, 0xFF0F3A42, 0xFFA9DCE4, 0xFFA9DCE4, 0xFFA9DCE4, 0xFF159AAE, 0xFF117B8B}},
    {"grey", {0xFF767676, 0xFF767676, 0xFF767676, 0xFF606060, 0xFF606060, 0xFF303030, 0xFFE2E2E5, 0xFFD4D4D8, 0xFFE2E2E5, 0xFF797979, 0xFF767676}},
};

} // namespace

using TokensTest = UiTest;

TEST_F(TokensTest, NinePalettesInThemeColourOrderWithEveryColour)
{
    const auto &all = BrandThemePalette::all();
    // Stops on a wrong count, because the loop below indexes both tables up to 8 without another
    // check.
    ASSERT_EQ(all.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        const PaletteRow &row = kPalettes[i];
        const BrandThemePalette &p = all[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.name, QString::fromLatin1(row.name));
        // The field number in a failure message is the position in this array, so "field 5" is
        // darkTint.
        const QColor got[11] = {p.swatch, p.primary, p.primaryLight, p.secondary, p.secondaryLight, p.darkTint,
                                p.lightTint, p.lightSubtle, p.lightSelection, p.onSelectionDark, p.onSelectionLight};
        for (int f = 0; f < 11; ++f)
            EXPECT_EQ(got[f], hex(row.colours[f])) << "field " << f;
        // Compares addresses: byName has to return the entry inside all(), not an equal copy.
        EXPECT_EQ(BrandThemePalette::byName(p.name), &p);
    }
    // An unknown name gives null and not the default palette, so callers have to check the result.
    EXPECT_EQ(BrandThemePalette::byName("magenta"), nullptr);
}

TEST_F(TokensTest, BrandColoursAreNotConfiguredBeforeActivation)
{
    // active() already answers with blue before any activation, yet the AppColors getters below
    // throw. A palette from active() is therefore no sign that the brand colours are configured.
    EXPECT_EQ(BrandThemePalette::active().name, "blue");
    const std::string primaryMsg =
        "AppColors.brandPrimary is not configured. Call AppColors.configureBrandColors() in project main().";
    const std::string secondaryMsg =
        "AppColors.brandSecondary is not configured. Call AppColors.configureBrandColors() in project main().";
    // Turns a throw into a string, so a getter that does not throw shows up as "no error" in the
    // comparison. Only StateError is caught; another exception type would leave the lambda and
    // fail the test.
    auto messageOf = [](auto fn) {
        try {
            fn();
        } catch (const StateError &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf([] { AppColors::brandPrimary(); }), primaryMsg);
    // The light variants report the name of their base colour, so both getters of a pair share one
    // message.
    EXPECT_EQ(messageOf([] { AppColors::brandPrimaryLight(); }), primaryMsg);
    EXPECT_EQ(messageOf([] { AppColors::brandSecondary(); }), secondaryMsg);
    EXPECT_EQ(messageOf([] { AppColors::brandSecondaryLight(); }), secondaryMsg);
    // A token set can still be built (from the default palette), but its
    // brand getters fail the same way.
    const AppColorsExt dark = AppColorsExt::dark();
    // brand was filled from the default palette when the set was built, so reading it needs no
    // activation. The getters on the next lines depend on the configured colours and throw.
    EXPECT_EQ(dark.brand, hex(0xFF3C89E6));
    EXPECT_EQ(messageOf([&] { dark.brandPrimary(); }), primaryMsg);
    EXPECT_EQ(messageOf([&] { dark.brandSecondary(); }), secondaryMsg);
}

TEST_F(TokensTest, ActivatingPurplePublishesItsColours)
{
    // Without this call the AppColors getters below would throw, as the previous test shows.
    BrandThemePalette::activate(BrandThemePalette::purple());
    EXPECT_EQ(AppColors::brandPrimary(), hex(0xFF8B4095));
    EXPECT_EQ(AppColors::brandSecondary(), hex(0xFF773780));
    EXPECT_EQ(AppColors::brandSecondaryLight(), hex(0xFF773780));
    const AppColorsExt dark = AppColorsExt::dark(), light = AppColorsExt::light();
    // The dark set fills tint, selection and subtle from the single darkTint, while the light set
    // has a separate palette field for each.
    EXPECT_EQ(dark.brandTint, hex(0xFF432047));
    EXPECT_EQ(dark.brandSelection, hex(0xFF432047));
    EXPECT_EQ(dark.brandSubtle, hex(0xFF432047));
    EXPECT_EQ(light.brandSelection, hex(0xFFE1C6E5));
    // The set's own brightness picks the palette field: onSelectionDark for the dark set,
    // onSelectionLight for the light one.
    EXPECT_EQ(dark.brandOnSelection(), hex(0xFFAA53B5));
    EXPECT_EQ(light.brandOnSelection(), hex(0xFF8B4095));
    EXPECT_EQ(dark.brandPrimary(), hex(0xFF8B4095));
    // Hover and pressed are the brand colour shaded by 0.06 and 0.10. For purple the hover value
    // equals the palette's secondary, but that is not the rule: blue hovers at 0xFF2179E3 while
    // its secondary is 0xFF3379CC.
    EXPECT_EQ(dark.brandHover, hex(0xFF773780));
    EXPECT_EQ(dark.brandPressed, hex(0xFF6A3171));

    // A set keeps its palette colours, but brandOnSelection reads the palette
    // active now.
    BrandThemePalette::activate(BrandThemePalette::blue());
    EXPECT_EQ(dark.brand, hex(0xFF8B4095));
    EXPECT_EQ(dark.brandOnSelection(), hex(0xFF3C89E6));
    // This set was built under purple but the getter now gives blue, so brand and brandPrimary()
    // of one set can disagree after a switch.
    EXPECT_EQ(light.brandPrimary(), hex(0xFF3C89E6));
}

TEST_F(TokensTest, GreyLightSetUsesItsOwnTints)
{
    BrandThemePalette::activate(BrandThemePalette::grey());
    const AppColorsExt light = AppColorsExt::light();
    // Grey's subtle tint differs from the other two, so a set that filled all three from one field
    // would fail here.
    EXPECT_EQ(light.brandTint, hex(0xFFE2E2E5));
    EXPECT_EQ(light.brandSubtle, hex(0xFFD4D4D8));
    EXPECT_EQ(light.brandSelection, hex(0xFFE2E2E5));
}

TEST_F(TokensTest, TokenSetsOfBothBrightnesses)
{
    // Needed for the last two rows: brandPrimary() and brandSecondary() throw without an active
    // palette, and the table calls them while it is being built.
    BrandThemePalette::activate(BrandThemePalette::blue());
    const AppColorsExt d = AppColorsExt::dark(), l = AppColorsExt::light();
    struct Row {
        const char *slot;
        QColor dark, light;
        quint32 wantDark, wantLight;
    };
    // Literals are 0xAARRGGBB, so translucency is checked too: the scrim's 0xCC is 204/255, or 80
    // percent, and 0x33 in the dark spatialOrbit is 20 percent. The source field can also depend
    // on brightness: brandSecondary() gives secondary in dark and secondaryLight in light.
    const Row rows[] = {
        {"surface0", d.surface0, l.surface0, 0xFF121212, 0xFFFEFEFE},
        {"surface1", d.surface1, l.surface1, 0xFF181818, 0xFFF9F9F9},
        {"surface2", d.surface2, l.surface2, 0xFF1F1F1F, 0xFFF4F4F4},
        {"surface3", d.surface3, l.surface3, 0xFF272727, 0xFFF0F0F0},
        {"surface4", d.surface4, l.surface4, 0xFF303030, 0xFFE2E2E5},
        {"surface5", d.surface5, l.surface5, 0xFF424246, 0xFFD4D4D8},
        {"scrim", d.scrim, l.scrim, 0xCC000000, 0xCCFFFFFF},
        {"brandTint", d.brandTint, l.brandTint, 0xFF26384E, 0xFFE5F0FB},
        {"hoverSurface", d.hoverSurface, l.hoverSurface, 0xFF1F1F1F, 0xFFF4F4F4},
        {"textPrimary", d.textPrimary, l.textPrimary, 0xFFE8E8EC, 0xFF121212},
        {"textSecondary", d.textSecondary, l.textSecondary, 0xFFA3A4A8, 0xFF767676},
        {"textStrong", d.textStrong, l.textStrong, 0xFFD4D4D8, 0xFF303030},
        {"textDisabled", d.textDisabled, l.textDisabled, 0xFF767676, 0xFFA3A4A8},
        {"textPlaceholder", d.textPlaceholder, l.textPlaceholder, 0xFF767676, 0xFFA3A4A8},
        {"iconPrimary", d.iconPrimary, l.iconPrimary, 0xFFF4F4F4, 0xFF1F1F1F},
        {"iconSecondary", d.iconSecondary, l.iconSecondary, 0xFFA3A4A8, 0xFF767676},
        {"iconDisabled", d.iconDisabled, l.iconDisabled, 0xFF767676, 0xFFA3A4A8},
        {"border", d.border, l.border, 0xFF303030, 0xFFD4D4D8},
        {"borderSubtle", d.borderSubtle, l.borderSubtle, 0xFF1F1F1F, 0xFFEBEBEB},
        {"brand", d.brand, l.brand, 0xFF3C89E6, 0xFF3C89E6},
        {"brandHover", d.brandHover, l.brandHover, 0xFF2179E3, 0xFF2179E3},
        {"brandPressed", d.brandPressed, l.brandPressed, 0xFF1B6FD4, 0xFF1B6FD4},
        {"onBrand", d.onBrand, l.onBrand, 0xFFFEFEFE, 0xFFFEFEFE},
        {"brandSelection", d.brandSelection, l.brandSelection, 0xFF26384E, 0xFFBFDCF1},
        {"transportGlyph", d.transportGlyph, l.transportGlyph, 0xFFE6E6E6, 0xFF303030},
        {"waveform", d.waveform, l.waveform, 0xFFFEFEFE, 0xFF303030},
        {"brandSubtle", d.brandSubtle, l.brandSubtle, 0xFF26384E, 0xFFCFE2F9},
        {"assistantAccent", d.assistantAccent, l.assistantAccent, 0xFF4F5AC5, 0xFF909AFF},
        {"assistantText", d.assistantText, l.assistantText, 0xFFE8E8EC, 0xFF37373D},
        {"assistantSurface", d.assistantSurface, l.assistantSurface, 0xFF2B3068, 0xFFC4C9FF},
        {"info", d.info, l.info, 0xFF0A8DCD, 0xFF0A8DCD},
        {"assistantControlBase", d.assistantControlBase, l.assistantControlBase, 0xFF181818, 0xFFF9F9F9},
        {"success", d.success, l.success, 0xFF30A763, 0xFF30A763},
        {"successHover", d.successHover, l.successHover, 0xFF2B9A5B, 0xFF2B9A5B},
        {"successPressed", d.successPressed, l.successPressed, 0xFF278C53, 0xFF278C53},
        {"destructive", d.destructive, l.destructive, 0xFFB7353A, 0xFFB7353A},
        {"onColoredFill", d.onColoredFill, l.onColoredFill, 0xFFFEFEFE, 0xFFFEFEFE},
        {"speakerRing", d.speakerRing, l.speakerRing, 0xFFE8E8EC, 0xFF303030},
        {"spatialOrbit", d.spatialOrbit, l.spatialOrbit, 0x33FFFFFF, 0xFFD4D4D8},
        {"spatialListener", d.spatialListener, l.spatialListener, 0xFF272727, 0xFFE2E2E5},
        {"spatialListenerRim", d.spatialListenerRim, l.spatialListenerRim, 0x1AFFFFFF, 0xFFC4C4CC},
        {"spatialSideLabel", d.spatialSideLabel, l.spatialSideLabel, 0xFFA3A4A8, 0xFF64748B},
        // Derived getters.
        {"infoText", d.infoText(), l.infoText(), 0xFF0A8DCD, 0xFF075E89},
        {"warningText", d.warningText(), l.warningText(), 0xFFDF7B00, 0xFF884B00},
        {"constructiveText", d.constructiveText(), l.constructiveText(), 0xFF30A763, 0xFF217444},
        {"assistantStroke", d.assistantStroke(), l.assistantStroke(), 0xFF303030, 0xFFEBEBEB},
        {"assistantControlFill", d.assistantControlFill(), l.assistantControlFill(), 0xFF1F1F1F, 0xFFF4F4F4},
        {"segmentedTrackBg", d.segmentedTrackBg(), l.segmentedTrackBg(), 0xFF1F1F1F, 0xFFF4F4F4},
        {"assistantControlFillHover", d.assistantControlFillHover(), l.assistantControlFillHover(), 0xFF272727, 0xFFF0F0F0},
        {"segmentedSelectedBg", d.segmentedSelectedBg(), l.segmentedSelectedBg(), 0xFF272727, 0xFFF0F0F0},
        {"assistantControlFillPressed", d.assistantControlFillPressed(), l.assistantControlFillPressed(), 0xFF303030, 0xFFE2E2E5},
        {"sidebarRailRowActive", d.sidebarRailRowActive(), l.sidebarRailRowActive(), 0xFF272727, 0xFFF9F9F9},
        {"brandPrimary", d.brandPrimary(), l.brandPrimary(), 0xFF3C89E6, 0xFF3C89E6},
        {"brandSecondary", d.brandSecondary(), l.brandSecondary(), 0xFF3379CC, 0xFF2F6FC0},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every slot that differs.
    for (const Row &r : rows) {
        EXPECT_EQ(r.dark, hex(r.wantDark)) << r.slot << " (dark)";
        EXPECT_EQ(r.light, hex(r.wantLight)) << r.slot << " (light)";
    }
    EXPECT_EQ(d.brightness, Brightness::dark);
    EXPECT_EQ(l.brightness, Brightness::light);
}

TEST_F(TokensTest, ShadeWorkedValuesAndClamp)
{
    // The amount is taken off the HSL lightness. Grey shows it simply: 0x76 is 118 and 0.06 of 255
    // is 15.3, which leaves 102.7, rounded to 103 or 0x67. With 0.10 it is 92.5, rounded to 0x5D.
    const struct {
        quint32 base, minus06, minus10;
    } rows[] = {
        {0xFF3C89E6, 0xFF2179E3, 0xFF1B6FD4},
        {0xFF8B4095, 0xFF773780, 0xFF6A3171},
        {0xFFEBA900, 0xFFCC9300, 0xFFB88400},
        {0xFF767676, 0xFF676767, 0xFF5D5D5D},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(shadeColor(hex(r.base), 0.06), hex(r.minus06));
        EXPECT_EQ(shadeColor(hex(r.base), 0.10), hex(r.minus10));
    }
    // Black has no lightness left to lose, so the result stops at 0.
    EXPECT_EQ(shadeColor(hex(0xFF000000), 0.10), hex(0xFF000000));
    // A negative amount lightens, and white is already at the upper limit.
    EXPECT_EQ(shadeColor(hex(0xFFFFFFFF), -0.5), hex(0xFFFFFFFF));
    // Alpha is kept.
    EXPECT_EQ(shadeColor(hex(0x803C89E6), 0.06), hex(0x802179E3));
}

TEST_F(TokensTest, AccessibleForeground)
{
    for (const BrandThemePalette &p : BrandThemePalette::all())
        EXPECT_EQ(BrandThemePalette::accessibleForegroundOn(p.primary), hex(0xFFFEFEFE)) << p.name.toStdString();
    EXPECT_EQ(BrandThemePalette::accessibleForegroundOn(hex(0xFFFEFEFE)), hex(0xFF121212));
    // Dark text is chosen here, where light text would have a contrast of only about 1.3. On the
    // yellow palette's primary, at 2.04, light text is still kept.
    EXPECT_EQ(BrandThemePalette::accessibleForegroundOn(hex(0xFFF6E26E)), hex(0xFF121212));
    EXPECT_EQ(BrandThemePalette::accessibleForegroundOn(hex(0xFF121212)), hex(0xFFFEFEFE));
    // Light text is kept at 3.92 although 0xFF121212 would reach about 4.7 on this grey, so the
    // helper does not simply pick the higher ratio.
    EXPECT_EQ(BrandThemePalette::accessibleForegroundOn(hex(0xFF808080)), hex(0xFFFEFEFE));
    EXPECT_NEAR(contrastRatio(hex(0xFF808080), hex(0xFFFEFEFE)), 3.92, 0.01);
    EXPECT_NEAR(contrastRatio(hex(0xFFF08830), hex(0xFFFEFEFE)), 2.52, 0.01);
    EXPECT_NEAR(contrastRatio(hex(0xFFEBA900), hex(0xFFFEFEFE)), 2.04, 0.01);
}

TEST_F(TokensTest, HoverLadder)
{
    for (Brightness b : {Brightness::dark, Brightness::light}) {
        const AppColorsExt s = AppColorsExt::forBrightness(b);
        // hoverElevation receives a bare colour and has to recognise the step by its value. That
        // works because the six surface colours within a set are distinct; two equal steps could
        // not be told apart.
        EXPECT_EQ(s.hoverElevation(s.surface0), s.surface1);
        EXPECT_EQ(s.hoverElevation(s.surface1), s.surface2);
        EXPECT_EQ(s.hoverElevation(s.surface2), s.surface3);
        EXPECT_EQ(s.hoverElevation(s.surface3), s.surface4);
        // surface4 is the top of the ladder and maps to itself.
        EXPECT_EQ(s.hoverElevation(s.surface4), s.surface4);
        // surface5 and brand are not on the ladder and fall back to hoverSurface, which has the
        // same value as surface2 in both sets.
        EXPECT_EQ(s.hoverElevation(s.surface5), s.hoverSurface);
        EXPECT_EQ(s.hoverElevation(s.brand), s.hoverSurface);
    }
}

TEST_F(TokensTest, MusicClipGradientAndSpeakerNames)
{
    // Has to come before the gradient is read, because the gradient keeps the colours of the
    // palette it was captured from.
    BrandThemePalette::activate(BrandThemePalette::blue());
    const QLinearGradient &g = AppColors::musicClipGradient();
    ASSERT_EQ(g.stops().size(), 2);
    // The stops are blue's primary and secondary with alpha 0x66, which is 102/255 or 40 percent.
    EXPECT_EQ(g.stops()[0].second, hex(0x663C89E6));
    EXPECT_EQ(g.stops()[1].second, hex(0x663379CC));
    // x stays at 0.5 while y runs from 0 to 1, so the blend is vertical and given in unit
    // coordinates.
    EXPECT_EQ(g.start(), QPointF(0.5, 0));
    EXPECT_EQ(g.finalStop(), QPointF(0.5, 1));
    // Captured once: a later palette does not change it.
    BrandThemePalette::activate(BrandThemePalette::red());
    EXPECT_EQ(AppColors::musicClipGradientStart(), hex(0x663C89E6));

    const auto &names = AppColors::speakerColorNames();
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0].first, hex(0xFFB571D6));
    EXPECT_EQ(names[0].second, "Purple");
    EXPECT_EQ(names[7].first, hex(0xFF3BA4D7));
    EXPECT_EQ(names[7].second, "Blue");
}

TEST_F(TokensTest, LerpOfTokenSets)
{
    const AppColorsExt d = AppColorsExt::dark(), l = AppColorsExt::light();
    // The end points compare whole sets, so blending must bring in no rounding error at 0 and 1.
    EXPECT_EQ(AppColorsExt::lerp(d, l, 0.0), d);
    EXPECT_EQ(AppColorsExt::lerp(d, l, 1.0), l);
    const AppColorsExt mid = AppColorsExt::lerp(d, l, 0.5);
    // 0x12 is 18 and 0xFE is 254; halfway is 136, or 0x88.
    EXPECT_EQ(mid.surface0, hex(0xFF888888));
    // Brightness cannot be blended, and at 0.5 it is already that of the target set.
    EXPECT_EQ(mid.brightness, Brightness::light);
}

TEST_F(TokensTest, AssistantRingSweepsClockwiseFromThreeOClock)
{
    const QConicalGradient dark = AppColorsExt::dark().assistantRingGradient(QPointF(10, 10));
    const QConicalGradient light = AppColorsExt::light().assistantRingGradient(QPointF(10, 10));
    EXPECT_EQ(dark.center(), QPointF(10, 10));
    // QConicalGradient starts at three o'clock for angle 0 and runs counter-clockwise, so a
    // clockwise sweep has to be mirrored: position p becomes 1 - p.
    EXPECT_EQ(dark.angle(), 0.0);
    // Clockwise stops 0, 0.485, 0.745, 1 become counter-clockwise 1, 0.515, 0.255, 0.
    const QGradientStops d = dark.stops(), l = light.stops();
    ASSERT_EQ(d.size(), 4);
    // The first and last stops share a colour, so the ring closes without a visible seam.
    EXPECT_EQ(d[0], (QGradientStop{0.0, hex(0xFF235B8D)}));
    // Mirroring also reverses the order: the clockwise stop at 0.745 now comes before the one at
    // 0.485. The tolerance covers binary rounding in 1 - 0.745.
    EXPECT_NEAR(d[1].first, 0.255, 1e-9);
    EXPECT_EQ(d[1].second, hex(0xFF8E1E6D));
    EXPECT_NEAR(d[2].first, 0.515, 1e-9);
    EXPECT_EQ(d[2].second, hex(0xFF1F2BA2));
    EXPECT_EQ(d[3], (QGradientStop{1.0, hex(0xFF235B8D)}));
    EXPECT_EQ(l[0].second, hex(0xFF9DD1EB));
    EXPECT_EQ(l[1].second, hex(0xFFEEB9DF));
    EXPECT_EQ(l[2].second, hex(0xFF909AFF));
}
