/*
 * Bundles the colours, text styles and per-widget settings of one theme into plain value structs,
 * and declares the static functions that hand them out. Each theme also carries its token set in
 * `colors`, so custom painting can reach the tokens while stock widgets take a palette from
 * `toQPalette`. The structs compare member by member, so two whole themes can be tested for
 * equality.
 */
#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QMarginsF>
#include <QPalette>

#include <chrono>

namespace corvane::ui {

struct ColorScheme {
    Brightness brightness = Brightness::dark;
    QColor primary, onPrimary;
    QColor primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor surfaceContainerHighest;
    // Empty means the scheme gives no colour here; an empty value compares unequal to a set one,
    // even to an invalid QColor.
    std::optional<QColor> onSurfaceVariant;
    QColor outline;
    QColor shadow;
    QColor background, onBackground;

    bool operator==(const ColorScheme &) const = default;
};

struct TextSelectionTheme {
    QColor cursorColor;
    QColor selectionHandleColor;
    QColor selectionColor;
    bool operator==(const TextSelectionTheme &) const = default;
};

struct CardTheme {
    double radius = corner::xxl;
    double elevation = 0;
    QColor shadowColor = Qt::transparent;
    QColor surfaceTintColor = Qt::transparent;
    QMarginsF margin;
    bool operator==(const CardTheme &) const = default;
};

struct ChipTheme {
    QColor background;
    QMarginsF padding;
    double radius = corner::xs;
    TextStyle label;
    bool operator==(const ChipTheme &) const = default;
};

struct IconTheme {
    double size = 24;
    QColor color;
    bool operator==(const IconTheme &) const = default;
};

struct TooltipTheme {
    QMarginsF padding;
    BoxDecoration decoration;
    TextStyle textStyle;
    std::chrono::milliseconds waitDuration{0};
    bool operator==(const TooltipTheme &) const = default;
};

// One of the application's two themes. Its only extension is the token set.
struct AppThemeData {
    bool useLatestComponents = true; // the toolkit's 2021 component generation
    ColorScheme colorScheme;
    QColor scaffoldBackground;
    TextTheme textTheme;
    TextSelectionTheme textSelection;
    CardTheme card;
    ChipTheme chip;
    IconTheme icon;
    double scrollbarThickness = 4;
    Qt::CursorShape buttonCursor = Qt::ArrowCursor;
    TooltipTheme tooltip;
    AppColorsExt colors;

    // Reads the scheme's value. `colors` has a brightness of its own, which the timeline painters
    // use, so the two have to be set alike.
    Brightness brightness() const { return colorScheme.brightness; }
    // A member added later takes part in the comparison by itself, but its type needs an
    // `operator==`.
    bool operator==(const AppThemeData &) const = default;

    // A palette for stock Qt widgets that matches this theme.
    QPalette toQPalette() const;
};

class AppTheme {
public:
    AppTheme() = delete;
    static AppThemeData darkTheme();
    static AppThemeData lightTheme();
    // Any value other than dark gives the light theme.
    static AppThemeData forBrightness(Brightness b) { return b == Brightness::dark ? darkTheme() : lightTheme(); }

    static BoxDecoration tooltipDecoration(const AppColorsExt &set, std::optional<QColor> colour = std::nullopt);
    static TextStyle tooltipTextStyle(const AppColorsExt &set);
    static TooltipTheme tooltipThemeFor(const AppColorsExt &set);

private:
    static AppThemeData build(const AppColorsExt &set);
};

} // namespace corvane::ui
