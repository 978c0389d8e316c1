/*
 * Keeps the table of brand palettes and the process-wide choice among them, with the colour
 * arithmetic beside it. activate() writes the choice twice: as a whole copy in g_active and as
 * four optional colours in AppColors. active() therefore has an answer from the start, while the
 * brand colour getters throw StateError until the first activation. The music clip colours are
 * captured once from those getters, so a palette has to be active before they are first read.
 * Shading, mixing and contrast depend only on their arguments.
 */
#include "editor_ui/tokens/brand_theme_palette.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// The values go into BrandThemePalette by position, so this order has to match its fields. All but
// the name are plain numbers, and two swapped colours would still compile.
BrandThemePalette makePalette(const char *name, quint32 swatch, quint32 primary, quint32 primaryLight,
                              quint32 secondary, quint32 secondaryLight, quint32 darkTint, quint32 lightTint,
                              quint32 lightSubtle, quint32 lightSelection, quint32 onSelectionDark,
                              quint32 onSelectionLight)
{
    return BrandThemePalette{QString::fromLatin1(name), argb(swatch), argb(primary), argb(primaryLight),
                             argb(secondary), argb(secondaryLight), argb(darkTint), argb(lightTint),
                             argb(lightSubtle), argb(lightSelection), argb(onSelectionDark),
                             argb(onSelectionLight)};
}

// A function-local static, so the table exists before g_active is initialised from it. It is never
// changed afterwards, which keeps the references and pointers handed out from it valid.
const std::vector<BrandThemePalette> &palettes()
{
    static const std::vector<BrandThemePalette> list = {
        makePalette("blue", 0xFF3C89E6, 0xFF3C89E6, 0xFF3C89E6, 0xFF3379CC, 0xFF2F6FC0, 0xFF26384E, 0xFFE5F0FB,
                    0xFFCFE2F9, 0xFFBFDCF1, 0xFF3C89E6, 0xFF2C7FE4),
        makePalette("green", 0xFF30A763, 0xFF30A763, 0xFF30A763, 0xFF278C53, 0xFF278C53, 0xFF134328, 0xFFACDCC1,
                    0xFFACDCC1, 0xFFACDCC1, 0xFF30A763, 0xFF26854F),
        makePalette("red", 0xFFE54248, 0xFFE54248, 0xFFE54248, 0xFFCF3A3F, 0xFFCF3A3F, 0xFF542325, 0xFFF5C0C2,
                    0xFFF5C0C2, 0xFFF5C0C2, 0xFFE54248, 0xFFE01F26),
        makePalette("purple", 0xFF8B4095, 0xFF8B4095, 0xFF8B4095, 0xFF773780, 0xFF773780, 0xFF432047, 0xFFE1C6E5,
                    0xFFE1C6E5, 0xFFE1C6E5, 0xFFAA53B5, 0xFF8B4095),
        makePalette("orange", 0xFFF08830, 0xFFF08830, 0xFFF08830, 0xFFEE7813, 0xFFEE7813, 0xFF57351E, 0xFFFBD9C1,
                    0xFFFBD9C1, 0xFFFBD9C1, 0xFFF08830, 0xFFC8630E),
        makePalette("pink", 0xFFD44FAE, 0xFFD44FAE, 0xFFD44FAE, 0xFFBE459B, 0xFFBE459B, 0xFF552046, 0xFFEEB9DF,
                    0xFFEEB9DF, 0xFFEEB9DF, 0xFFD44FAE, 0xFFC33099),
        makePalette("yellow", 0xFFEBA900, 0xFFEBA900, 0xFFEBA900, 0xFFCC9300, 0xFFCC9300, 0xFF4A3915, 0xFFF9E7A6,
                    0xFFF9E7A6, 0xFFF9E7A6, 0xFFEBA900, 0xFFAD7C00),
        makePalette("cyan", 0xFF159AAE, 0xFF159AAE, 0xFF159AAE, 0xFF118090, 0xFF118090, 0xFF0F3A42, 0xFFA9DCE4,
                    0xFFA9DCE4, 0xFFA9DCE4, 0xFF159AAE, 0xFF117B8B),
        makePalette("grey", 0xFF767676, 0xFF767676, 0xFF767676, 0xFF606060, 0xFF606060, 0xFF303030, 0xFFE2E2E5,
                    0xFFD4D4D8, 0xFFE2E2E5, 0xFF797979, 0xFF767676),
    };
    return list;
}

// A copy rather than a pointer into the table, so activate() also accepts a palette that is not
// listed there.
BrandThemePalette g_active = palettes().front();

constexpr const char *kPrimaryNotConfigured =
    "AppColors.brandPrimary is not configured. Call AppColors.configureBrandColors() in project main().";
constexpr const char *kSecondaryNotConfigured =
    "AppColors.brandSecondary is not configured. Call AppColors.configureBrandColors() in project main().";

// Undoes the sRGB transfer curve for one 8-bit channel. Dark values take the straight segment: 10
// gives 0.0392 / 12.92, about 0.003, while 11 (0.0431) is already on the power curve.
double linearChannel(int c8)
{
    const double c = c8 / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double relativeLuminance(const QColor &c)
{
    return 0.2126 * linearChannel(c.red()) + 0.7152 * linearChannel(c.green()) + 0.0722 * linearChannel(c.blue());
}

} // namespace

std::optional<QColor> AppColors::s_brandPrimary;
std::optional<QColor> AppColors::s_brandSecondary;
std::optional<QColor> AppColors::s_brandPrimaryLight;
std::optional<QColor> AppColors::s_brandSecondaryLight;

// The indices here and below follow the order of the list in palettes(); moving an entry there
// means changing them too.
const BrandThemePalette &BrandThemePalette::blue() { return palettes()[0]; }
const BrandThemePalette &BrandThemePalette::green() { return palettes()[1]; }
const BrandThemePalette &BrandThemePalette::red() { return palettes()[2]; }
const BrandThemePalette &BrandThemePalette::purple() { return palettes()[3]; }
const BrandThemePalette &BrandThemePalette::orange() { return palettes()[4]; }
const BrandThemePalette &BrandThemePalette::pink() { return palettes()[5]; }
const BrandThemePalette &BrandThemePalette::yellow() { return palettes()[6]; }
const BrandThemePalette &BrandThemePalette::cyan() { return palettes()[7]; }
const BrandThemePalette &BrandThemePalette::grey() { return palettes()[8]; }
const std::vector<BrandThemePalette> &BrandThemePalette::all() { return palettes(); }

// The comparison is exact and case-sensitive: "blue" is found, "Blue" gives null. The result
// points into the static table and is not the caller's to delete.
const BrandThemePalette *BrandThemePalette::byName(const QString &name)
{
    for (const auto &p : palettes()) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

void BrandThemePalette::activate(const BrandThemePalette &palette)
{
    g_active = palette;
    AppColors::s_brandPrimary = palette.primary;
    AppColors::s_brandSecondary = palette.secondary;
    AppColors::s_brandPrimaryLight = palette.primaryLight;
    AppColors::s_brandSecondaryLight = palette.secondaryLight;
}

// Refers to one object that activate() overwrites, so a reference kept across an activation shows
// the new palette; copy it to keep the old one.
const BrandThemePalette &BrandThemePalette::active() { return g_active; }

void BrandThemePalette::resetForTesting()
{
    // active() answers with blue again while the getters go back to throwing. Music clip colours
    // already captured in their statics are not reset.
    g_active = palettes().front();
    AppColors::s_brandPrimary.reset();
    AppColors::s_brandSecondary.reset();
    AppColors::s_brandPrimaryLight.reset();
    AppColors::s_brandSecondaryLight.reset();
}

QColor BrandThemePalette::accessibleForegroundOn(const QColor &colour)
{
    static const QColor light = argb(0xFFFEFEFE);
    static const QColor dark = argb(0xFF121212);
    // The match includes alpha, so a translucent brand colour is judged by contrast instead. It
    // matters for yellow: 0xFFEBA900 reaches only about 2.0 against the light text and would
    // otherwise get the dark one.
    const QRgb rgba = colour.rgba();
    for (const auto &p : palettes()) {
        // Brand colours always carry light text, whatever their contrast.
        if (p.primary.rgba() == rgba || p.primaryLight.rgba() == rgba)
            return light;
    }
    const double withLight = contrastRatio(colour, light);
    const double withDark = contrastRatio(colour, dark);
    // Light is tried first and wins as soon as it reaches 3.0, even where dark contrasts more: mid
    // grey 0x808080 has about 3.9 with light and 4.7 with dark, and gets light.
    if (withLight >= 3.0)
        return light;
    if (withDark >= 3.0)
        return dark;
    return withLight >= withDark ? light : dark;
}

// Goes from RGB to HSL, lowers the lightness and converts back. Pure red with amount 0.1 drops
// from lightness 0.5 to 0.4, its chroma becomes 0.8, and the result is (204, 0, 0). A negative
// amount lightens.
QColor shadeColor(const QColor &colour, double amount)
{
    const double r = colour.red() / 255.0, g = colour.green() / 255.0, b = colour.blue() / 255.0;
    const double maxC = std::max({r, g, b}), minC = std::min({r, g, b});
    const double delta = maxC - minC;
    double hue = 0;
    // Greys have no hue, and dividing by their zero delta has to be avoided.
    if (delta != 0) {
        if (maxC == r)
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        else if (maxC == g)
            hue = 60.0 * ((b - r) / delta + 2.0);
        else
            hue = 60.0 * ((r - g) / delta + 4.0);
    }
    // Reds with more blue than green come out negative: (255, 0, 128) gives about -30 and wraps to
    // 330.
    if (hue < 0)
        hue += 360.0;
    const double lightness = (maxC + minC) / 2.0;
    const double saturation = lightness == 1.0 ? 0.0 : std::clamp(delta / (1.0 - std::abs(2.0 * lightness - 1.0)), 0.0, 1.0);

    const double l = std::clamp(lightness - amount, 0.0, 1.0);
    const double chroma = (1.0 - std::abs(2.0 * l - 1.0)) * saturation;
    // Each 60-degree sector has one channel at full chroma, one at the in-between value x and one
    // at zero.
    const double h = hue / 60.0;
    const double x = chroma * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
    double r1 = 0, g1 = 0, b1 = 0;
    if (h < 1) { r1 = chroma; g1 = x; }
    else if (h < 2) { r1 = x; g1 = chroma; }
    else if (h < 3) { g1 = chroma; b1 = x; }
    else if (h < 4) { g1 = x; b1 = chroma; }
    else if (h < 5) { r1 = x; b1 = chroma; }
    else { r1 = chroma; b1 = x; }
    // Lifts all three channels equally so that the middle between the largest and the smallest is
    // the new lightness.
    const double m = l - chroma / 2.0;
    auto channel = [m](double v) { return std::clamp(int(std::lround((v + m) * 255.0)), 0, 255); };
    return QColor::fromRgb(channel(r1), channel(g1), channel(b1), colour.alpha());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The order of the arguments does not matter. The 0.05 keeps the divisor above zero and sets
    // the range, from 1 for equal luminance to 1.05 / 0.05 = 21 for black and white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    // Rounds to nearest, so 0 to 255 at 0.5 gives 128. The clamp acts on the channel, not on t.
    auto mix = [t](int x, int y) { return std::clamp(int(std::lround(x + (y - x) * t)), 0, 255); };
    return QColor::fromRgb(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                           mix(a.alpha(), b.alpha()));
}

QColor withAlpha(const QColor &colour, int alpha)
{
    // Clamped because QColor turns invalid when a channel is out of range.
    return QColor::fromRgb(colour.red(), colour.green(), colour.blue(), std::clamp(alpha, 0, 255));
}

QColor AppColors::brandPrimary()
{
    if (!s_brandPrimary)
        throw StateError(kPrimaryNotConfigured);
    return *s_brandPrimary;
}

QColor AppColors::brandSecondary()
{
    if (!s_brandSecondary)
        throw StateError(kSecondaryNotConfigured);
    return *s_brandSecondary;
}

// activate() sets all four colours together, so before it the fallback ends in the StateError of
// brandPrimary().
QColor AppColors::brandPrimaryLight() { return s_brandPrimaryLight ? *s_brandPrimaryLight : brandPrimary(); }

QColor AppColors::brandSecondaryLight() { return s_brandSecondaryLight ? *s_brandSecondaryLight : brandSecondary(); }

// Alpha 0x66 is 102 of 255, or 40 % opacity. If brandPrimary() throws, the static stays
// uninitialised and the next call tries again.
QColor AppColors::musicClipGradientStart()
{
    // Captured once; a later palette change leaves music clips as they were.
    static const QColor value = withAlpha(brandPrimary(), 0x66);
    return value;
}

QColor AppColors::musicClipGradientEnd()
{
    static const QColor value = withAlpha(brandSecondary(), 0x66);
    return value;
}

const QLinearGradient &AppColors::musicClipGradient()
{
    // Building the gradient reads both clip colours and thereby fixes them as well.
    static const QLinearGradient gradient = [] {
        QLinearGradient g(QPointF(0.5, 0.0), QPointF(0.5, 1.0));
        g.setCoordinateMode(QGradient::ObjectBoundingMode);
        g.setColorAt(0.0, musicClipGradientStart());
        g.setColorAt(1.0, musicClipGradientEnd());
        return g;
    }();
    return gradient;
}

// The first entry has the same value as identity::defaultContactColor; change the two together.
const std::vector<std::pair<QColor, QString>> &AppColors::speakerColorNames()
{
    static const std::vector<std::pair<QColor, QString>> names = {
        {argb(0xFFB571D6), QStringLiteral("Purple")}, {argb(0xFFDD72BE), QStringLiteral("Pink")},
        {argb(0xFFBE8B7B), QStringLiteral("Brown")},  {argb(0xFFE59533), QStringLiteral("Orange")},
        {argb(0xFFF6E26E), QStringLiteral("Yellow")}, {argb(0xFF59B982), QStringLiteral("Green")},
        {argb(0xFF54ADA4), QStringLiteral("Teal")},   {argb(0xFF3BA4D7), QStringLiteral("Blue")},
    };
    return names;
}

} // namespace corvane::ui
