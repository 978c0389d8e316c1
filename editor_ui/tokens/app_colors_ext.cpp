/*
 * Builds the complete set of interface colours for a dark or light theme, derives further colours
 * from it and blends two sets for a theme transition. forBrightness fills the slots from fixed
 * pairs and the active brand palette and records the brightness, which most of the derived getters
 * consult later. hoverElevation works by comparing colour values with the surface slots, so those
 * slots act as an ordered ladder. Widgets get their set through AppColorsContext::colors, which
 * prefers the theme manager found for them and otherwise builds the dark set.
 */
#include "editor_ui/tokens/app_colors_ext.h"

#include "editor_ui/runtime/theme_manager.h"

namespace corvane::ui {

AppColorsExt AppColorsExt::forBrightness(Brightness brightness)
{
    // Brand slots are filled from the palette active at this moment; a set built earlier does not
    // follow a later change of palette.
    const BrandThemePalette &p = BrandThemePalette::active();
    const bool dark = brightness == Brightness::dark;
    // The dark value comes first and the light value second; swapping them compiles but exchanges
    // the themes for that slot.
    auto pick = [dark](quint32 d, quint32 l) { return argb(dark ? d : l); };

    AppColorsExt s;
    s.surface0 = pick(0xFF121212, 0xFFFEFEFE);
    s.surface1 = pick(0xFF181818, 0xFFF9F9F9);
    s.surface2 = pick(0xFF1F1F1F, 0xFFF4F4F4);
    s.surface3 = pick(0xFF272727, 0xFFF0F0F0);
    s.surface4 = pick(0xFF303030, 0xFFE2E2E5);
    s.surface5 = pick(0xFF424246, 0xFFD4D4D8);
    s.scrim = pick(0xCC000000, 0xCCFFFFFF);
    // In the dark theme brandTint, brandSelection and brandSubtle all share darkTint, while the
    // light theme has a separate palette entry for each.
    s.brandTint = dark ? p.darkTint : p.lightTint;
    // This pair equals surface2 in both themes, so a colour that hoverElevation does not recognise
    // joins the ladder there, and a second call moves it on to surface3.
    s.hoverSurface = pick(0xFF1F1F1F, 0xFFF4F4F4);
    s.textPrimary = pick(0xFFE8E8EC, 0xFF121212);
    s.textSecondary = pick(0xFFA3A4A8, 0xFF767676);
    s.textStrong = pick(0xFFD4D4D8, 0xFF303030);
    // Disabled text uses the two greys of textSecondary the other way round.
    s.textDisabled = pick(0xFF767676, 0xFFA3A4A8);
    s.textPlaceholder = pick(0xFF767676, 0xFFA3A4A8);
    s.iconPrimary = pick(0xFFF4F4F4, 0xFF1F1F1F);
    s.iconSecondary = pick(0xFFA3A4A8, 0xFF767676);
    s.iconDisabled = pick(0xFF767676, 0xFFA3A4A8);
    s.border = pick(0xFF303030, 0xFFD4D4D8);
    s.borderSubtle = pick(0xFF1F1F1F, 0xFFEBEBEB);
    s.brand = dark ? p.primary : p.primaryLight;
    // The hover and pressed shades and onBrand are computed from s.brand, so brand has to be
    // assigned before them.
    s.brandHover = shadeColor(s.brand, 0.06);
    s.brandPressed = shadeColor(s.brand, 0.10);
    s.onBrand = BrandThemePalette::accessibleForegroundOn(s.brand);
    s.brandSelection = dark ? p.darkTint : p.lightSelection;
    s.transportGlyph = pick(0xFFE6E6E6, 0xFF303030);
    s.waveform = pick(0xFFFEFEFE, 0xFF303030);
    s.brandSubtle = dark ? p.darkTint : p.lightSubtle;
    s.assistantAccent = pick(0xFF4F5AC5, 0xFF909AFF);
    s.assistantText = pick(0xFFE8E8EC, 0xFF37373D);
    s.assistantSurface = pick(0xFF2B3068, 0xFFC4C9FF);
    // Slots set through argb alone are the same in both themes. For info, success and warning, the
    // text getters below supply a separately shaded light variant.
    s.info = argb(0xFF0A8DCD);
    s.assistantControlBase = pick(0xFF181818, 0xFFF9F9F9);
    s.success = argb(0xFF30A763);
    s.successHover = argb(0xFF2B9A5B);
    s.successPressed = argb(0xFF278C53);
    s.destructive = argb(0xFFB7353A);
    s.destructiveHover = argb(0xFFE54248);
    s.warning = argb(0xFFDF7B00);
    s.modalBarrier = argb(0xCC000000);
    s.onColoredFill = argb(0xFFFEFEFE);
    s.destructivePressedFill = argb(0xFF542325);
    s.meterWarning = argb(0xFFFC8732);
    s.assistantIndigo = argb(0xFF4F5AC5);
    s.assistantLavender = argb(0xFF7380FF);
    s.assistantDeep = argb(0xFF2B3068);
    s.assistantGlow = argb(0xFF1B2EE8);
    s.assistantPink = argb(0xFFD44FAE);
    // The dark branch reads s.surface4, as later slots read s.textPrimary and s.textSecondary, so
    // these assignments must stay below the ones they read.
    s.sliderRail = dark ? s.surface4 : argb(0xFFEAEAEA);
    s.sliderHandle = dark ? s.textPrimary : argb(0xFFFCFCFC);
    s.sheetGrabber = argb(0xFF424246);
    s.shadowSoft = argb(0x26000000);
    s.shadowLifted = argb(0x400A0D12);
    s.shadowDialog = argb(0x730A0D12);
    s.shadowPressed = argb(0x590A0D12);
    s.knobRing = pick(0x1AFFFFFF, 0xFFD4D4D8);
    s.knobEdge = pick(0xFF1F1F1F, 0x00000000);
    s.knobOuterTop = pick(0xFF4A4A4E, 0xFFD6D6DE);
    s.knobOuterBottom = pick(0xFF272727, 0xFF9494AA);
    s.knobInnerTop = pick(0xFF272727, 0xFFBDBDC8);
    s.knobInnerBottom = pick(0xFF181818, 0xFF9E9EAD);
    s.knobInnerRim = pick(0x12FFFFFF, 0x12000000);
    s.knobShade = argb(0x8A000000);
    s.shadowThumbNear = argb(0x0F0A0D12);
    s.shadowThumbFar = argb(0x1A0A0D12);
    s.avatarPlaceholder = argb(0xFF424246);
    s.speakerRing = dark ? s.textPrimary : argb(0xFF303030);
    s.spatialOrbit = pick(0x33FFFFFF, 0xFFD4D4D8);
    s.spatialListener = pick(0xFF272727, 0xFFE2E2E5);
    s.spatialListenerRim = pick(0x1AFFFFFF, 0xFFC4C4CC);
    s.spatialSideLabel = dark ? s.textSecondary : argb(0xFF64748B);
    s.stepperFill = pick(0xFF181818, 0xFFF5F5F5);
    s.brightness = brightness;
    return s;
}

// Returns the next surface up for a colour that equals one of surface0 to surface4. The match is
// by value and not by slot, so any colour with the same RGBA climbs too: in the dark theme
// 0xFF181818 gives 0xFF1F1F1F. Should two surfaces hold the same value, the lower one decides.
QColor AppColorsExt::hoverElevation(const QColor &colour) const
{
    const QRgb c = colour.rgba();
    if (c == surface0.rgba())
        return surface1;
    if (c == surface1.rgba())
        return surface2;
    if (c == surface2.rgba())
        return surface3;
    if (c == surface3.rgba())
        return surface4;
    // The ladder ends here: surface4 returns itself, so repeated calls settle instead of reaching
    // surface5.
    if (c == surface4.rgba())
        return surface4;
    // Everything else, surface5 included, gets the one fixed hover colour.
    return hoverSurface;
}

// Chosen by brightness from AppColors and not from the brand slot, so during a blend it switches
// at the halfway point instead of fading.
QColor AppColorsExt::brandPrimary() const
{
    return brightness == Brightness::dark ? AppColors::brandPrimary() : AppColors::brandPrimaryLight();
}

QColor AppColorsExt::brandSecondary() const
{
    return brightness == Brightness::dark ? AppColors::brandSecondary() : AppColors::brandSecondaryLight();
}

QColor AppColorsExt::infoText() const
{
    // Repeats the value of the info slot as a literal. A change to that slot in forBrightness has
    // to be made here as well, or text and fill drift apart; the same holds for warningText with
    // warning and constructiveText with success.
    const QColor base = argb(0xFF0A8DCD);
    return brightness == Brightness::dark ? base : shadeColor(base, 0.14);
}

QColor AppColorsExt::warningText() const
{
    const QColor base = argb(0xFFDF7B00);
    return brightness == Brightness::dark ? base : shadeColor(base, 0.17);
}

QColor AppColorsExt::constructiveText() const
{
    const QColor base = argb(0xFF30A763);
    return brightness == Brightness::dark ? base : shadeColor(base, 0.13);
}

QColor AppColorsExt::assistantStroke() const { return brightness == Brightness::dark ? border : borderSubtle; }

// assistantControlBase equals surface1 in both themes, so fill, hover and pressed climb to
// surface2, surface3 and surface4. In the dark theme that is 0xFF1F1F1F, 0xFF272727 and
// 0xFF303030. A base that matched no surface would start from hoverSurface instead.
QColor AppColorsExt::assistantControlFill() const { return hoverElevation(assistantControlBase); }

QColor AppColorsExt::assistantControlFillHover() const { return hoverElevation(assistantControlFill()); }

QColor AppColorsExt::assistantControlFillPressed() const { return hoverElevation(assistantControlFillHover()); }

QColor AppColorsExt::sidebarRailRowActive() const
{
    // This gives surface3 in the dark theme and surface1 in the light one.
    return hoverElevation(brightness == Brightness::dark ? surface2 : surface0);
}

QColor AppColorsExt::brandOnSelection() const
{
    // Read from the active palette on each call, unlike brandSelection, which is stored in the
    // set.
    const BrandThemePalette &p = BrandThemePalette::active();
    return brightness == Brightness::dark ? p.onSelectionDark : p.onSelectionLight;
}

QConicalGradient AppColorsExt::assistantRingGradient(const QPointF &center) const
{
    const bool dark = brightness == Brightness::dark;
    const QColor c1 = argb(dark ? 0xFF1F2BA2 : 0xFF909AFF);
    const QColor c2 = argb(dark ? 0xFF8E1E6D : 0xFFEEB9DF);
    const QColor c3 = argb(dark ? 0xFF235B8D : 0xFF9DD1EB);
    // A conical gradient runs counter-clockwise from its start angle; the
    // stops are mirrored so that the sweep goes clockwise from 3 o'clock.
    QConicalGradient g(center, 0.0);
    // c3 sits at both ends, so the sweep closes without a seam at 3 o'clock. Mirroring puts c2 at
    // 0.255, about 92 degrees counter-clockwise, and c1 at 0.515, about 185 degrees.
    g.setColorAt(0.0, c3);
    g.setColorAt(1.0 - 0.745, c2);
    g.setColorAt(1.0 - 0.485, c1);
    g.setColorAt(1.0, c3);
    return g;
}

// Blends two sets slot by slot. Brightness cannot be mixed, so it flips to that of b once t
// reaches 0.5, and the getters that branch on it change in one step at that point.
AppColorsExt AppColorsExt::lerp(const AppColorsExt &a, const AppColorsExt &b, double t)
{
    AppColorsExt r;
    auto mix = [t](const QColor &x, const QColor &y) { return lerpColor(x, y, t); };
// A new colour slot needs its own entry in this list; without one the blended set keeps that
// field's default value. The macro carries its own semicolon, so the entries have none.
#define CORVANE_LERP_SLOT(slot) r.slot = mix(a.slot, b.slot);
    CORVANE_LERP_SLOT(surface0) CORVANE_LERP_SLOT(surface1) CORVANE_LERP_SLOT(surface2)
    CORVANE_LERP_SLOT(surface3) CORVANE_LERP_SLOT(surface4) CORVANE_LERP_SLOT(surface5)
    CORVANE_LERP_SLOT(scrim) CORVANE_LERP_SLOT(brandTint) CORVANE_LERP_SLOT(hoverSurface)
    CORVANE_LERP_SLOT(textPrimary) CORVANE_LERP_SLOT(textSecondary) CORVANE_LERP_SLOT(textStrong)
    CORVANE_LERP_SLOT(textDisabled) CORVANE_LERP_SLOT(textPlaceholder) CORVANE_LERP_SLOT(iconPrimary)
    CORVANE_LERP_SLOT(iconSecondary) CORVANE_LERP_SLOT(iconDisabled) CORVANE_LERP_SLOT(border)
    CORVANE_LERP_SLOT(borderSubtle) CORVANE_LERP_SLOT(brand) CORVANE_LERP_SLOT(brandHover)
    CORVANE_LERP_SLOT(brandPressed) CORVANE_LERP_SLOT(onBrand) CORVANE_LERP_SLOT(brandSelection)
    CORVANE_LERP_SLOT(transportGlyph) CORVANE_LERP_SLOT(waveform) CORVANE_LERP_SLOT(brandSubtle)
    CORVANE_LERP_SLOT(assistantAccent) CORVANE_LERP_SLOT(assistantText) CORVANE_LERP_SLOT(assistantSurface)
    CORVANE_LERP_SLOT(info) CORVANE_LERP_SLOT(assistantControlBase) CORVANE_LERP_SLOT(success)
    CORVANE_LERP_SLOT(successHover) CORVANE_LERP_SLOT(successPressed)
    CORVANE_LERP_SLOT(destructive) CORVANE_LERP_SLOT(destructiveHover) CORVANE_LERP_SLOT(warning)
    CORVANE_LERP_SLOT(modalBarrier) CORVANE_LERP_SLOT(onColoredFill) CORVANE_LERP_SLOT(destructivePressedFill)
    CORVANE_LERP_SLOT(meterWarning) CORVANE_LERP_SLOT(assistantIndigo) CORVANE_LERP_SLOT(assistantLavender)
    CORVANE_LERP_SLOT(assistantDeep) CORVANE_LERP_SLOT(assistantGlow) CORVANE_LERP_SLOT(assistantPink)
    CORVANE_LERP_SLOT(sliderRail) CORVANE_LERP_SLOT(sliderHandle) CORVANE_LERP_SLOT(stepperFill) CORVANE_LERP_SLOT(sheetGrabber)
    CORVANE_LERP_SLOT(shadowSoft) CORVANE_LERP_SLOT(shadowLifted) CORVANE_LERP_SLOT(shadowDialog)
    CORVANE_LERP_SLOT(shadowPressed) CORVANE_LERP_SLOT(knobRing) CORVANE_LERP_SLOT(knobEdge)
    CORVANE_LERP_SLOT(knobOuterTop) CORVANE_LERP_SLOT(knobOuterBottom) CORVANE_LERP_SLOT(knobInnerTop)
    CORVANE_LERP_SLOT(knobInnerBottom) CORVANE_LERP_SLOT(knobInnerRim) CORVANE_LERP_SLOT(knobShade)
    CORVANE_LERP_SLOT(shadowThumbNear) CORVANE_LERP_SLOT(shadowThumbFar) CORVANE_LERP_SLOT(avatarPlaceholder)
    CORVANE_LERP_SLOT(speakerRing) CORVANE_LERP_SLOT(spatialOrbit) CORVANE_LERP_SLOT(spatialListener)
    CORVANE_LERP_SLOT(spatialListenerRim) CORVANE_LERP_SLOT(spatialSideLabel)
#undef CORVANE_LERP_SLOT
    r.brightness = t < 0.5 ? a.brightness : b.brightness;
    return r;
}

AppColorsExt AppColorsContext::colors(const QWidget *context)
{
    // Without a manager for the widget, a fresh dark set is built on each call.
    if (const ThemeManager *manager = ThemeManager::of(context))
        return manager->colors();
    return AppColorsExt::forBrightness(Brightness::dark);
}

} // namespace corvane::ui
