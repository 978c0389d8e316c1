/*
 * Derives a complete theme from one colour set, and a QPalette from the finished theme. build()
 * fills the colour scheme first, because the text styles are coloured from it, and then the parts
 * for chips, icons, tooltips and selection. It also stores the set itself in the theme, and
 * toQPalette() reads nearly all its colours from that copy.
 */
#include "editor_ui/theme/app_theme.h"

#include "editor_ui/tokens/corner_radii.h"

namespace corvane::ui {

AppThemeData AppTheme::darkTheme() { return build(AppColorsExt::dark()); }
AppThemeData AppTheme::lightTheme() { return build(AppColorsExt::light()); }

AppThemeData AppTheme::build(const AppColorsExt &set)
{
    const bool dark = set.brightness == Brightness::dark;
    AppThemeData t;
    ColorScheme &cs = t.colorScheme;
    cs.brightness = set.brightness;
    cs.primary = set.brand;
    cs.onPrimary = set.onBrand;
    cs.primaryContainer = set.brandHover;
    cs.onPrimaryContainer = set.onBrand;
    // This pair and the error pair below are fixed and do not change with the colour set or its
    // brightness.
    cs.secondary = argb(0xFF03DAC6);
    cs.onSecondary = argb(0xFF000000);
    cs.error = argb(0xFFB7353A);
    cs.onError = argb(0xFFFEFEFE);
    cs.surface = set.surface2;
    cs.onSurface = set.textPrimary;
    // The chip background below makes the same choice between surface5 and surface3; change both
    // together to keep them equal.
    cs.surfaceContainerHighest = dark ? set.surface5 : set.surface3;
    cs.onSurfaceVariant = set.textSecondary;
    cs.outline = set.border;
    // Alpha 0x0A is 10 of 255, so black at about 4 percent.
    cs.shadow = argb(0x0A000000);
    cs.background = dark ? argb(0xFF121212) : argb(0xFFFFFFFF);
    cs.onBackground = dark ? argb(0xFFFFFFFF) : argb(0xFF000000);

    t.scaffoldBackground = set.surface0;
    // Needs onSurface and onSurfaceVariant, so it must come after the scheme has been filled; cs
    // refers to the scheme inside t.
    t.textTheme = AppTypography::createTextTheme(cs);
    // The cursor follows the published brand colour of the brightness.
    const QColor cursor = dark ? AppColors::brandPrimary() : AppColors::brandPrimaryLight();
    t.textSelection = {cursor, cursor, set.brandSelection};
    t.card = CardTheme{};
    t.chip.background = dark ? set.surface5 : set.surface3;
    t.chip.padding = QMarginsF(8, 4, 8, 4);
    t.chip.radius = corner::xs;
    // Family and line height are left unset, so they come from the text this label is merged onto.
    TextStyle label;
    label.size = 12;
    label.weight = 400;
    label.color = set.textSecondary;
    t.chip.label = label;
    t.icon = IconTheme{24, set.textSecondary};
    t.scrollbarThickness = 4;
    t.buttonCursor = Qt::ArrowCursor;
    t.tooltip = tooltipThemeFor(set);
    t.colors = set;
    return t;
}

// A given colour replaces only the fill; border, radius and shadow stay the same. The shadow's
// alpha 0x59 is 89 of 255, about 35 percent.
BoxDecoration AppTheme::tooltipDecoration(const AppColorsExt &set, std::optional<QColor> colour)
{
    BoxDecoration d;
    d.fill = colour.value_or(set.surface2);
    d.radius = corner::xl;
    d.borderColor = set.border;
    d.borderWidth = 1;
    d.shadows = {BoxShadow{argb(0x590A0D12), QPointF(0, 4), 20, 0}};
    return d;
}

// Size 12 at height 1.35 gives lines of 16.2 pixels.
TextStyle AppTheme::tooltipTextStyle(const AppColorsExt &set) { return AppTextStyles::bodyRegularS(set.textPrimary); }

TooltipTheme AppTheme::tooltipThemeFor(const AppColorsExt &set)
{
    // No colour is passed, so the fill is surface2, the same as ToolTipBase in toQPalette().
    return TooltipTheme{QMarginsF(16, 8, 16, 8), tooltipDecoration(set), tooltipTextStyle(set),
                        std::chrono::milliseconds(250)};
}

QPalette AppThemeData::toQPalette() const
{
    QPalette p;
    const AppColorsExt &c = colors;
    // Colours are set for each group separately, since a disabled widget reads its own group. Only
    // WindowText, Text and ButtonText differ there; the other roles set here are alike in all
    // three.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, c.surface0);
        p.setColor(g, QPalette::WindowText, disabled ? c.textDisabled : c.textPrimary);
        p.setColor(g, QPalette::Base, c.surface1);
        p.setColor(g, QPalette::AlternateBase, c.surface2);
        p.setColor(g, QPalette::Text, disabled ? c.textDisabled : c.textPrimary);
        p.setColor(g, QPalette::PlaceholderText, c.textPlaceholder);
        p.setColor(g, QPalette::Button, c.surface2);
        p.setColor(g, QPalette::ButtonText, disabled ? c.textDisabled : c.textPrimary);
        p.setColor(g, QPalette::BrightText, c.onBrand);
        p.setColor(g, QPalette::Highlight, c.brandSelection);
        p.setColor(g, QPalette::HighlightedText, c.textPrimary);
        p.setColor(g, QPalette::Link, c.brand);
        p.setColor(g, QPalette::LinkVisited, c.brandPressed);
        p.setColor(g, QPalette::ToolTipBase, c.surface2);
        p.setColor(g, QPalette::ToolTipText, c.textPrimary);
        // Widget styles draw bevels and frames with Light to Dark. Taking them from the set keeps
        // those edges in step with the theme.
        p.setColor(g, QPalette::Light, c.surface4);
        p.setColor(g, QPalette::Midlight, c.surface3);
        p.setColor(g, QPalette::Mid, c.border);
        p.setColor(g, QPalette::Dark, c.surface1);
        // The one role taken from the colour scheme instead of the stored set.
        p.setColor(g, QPalette::Shadow, colorScheme.shadow);
    }
    return p;
}

} // namespace corvane::ui
