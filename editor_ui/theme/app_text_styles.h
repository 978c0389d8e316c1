#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <optional>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

// The family every text of the application is set in: the platform's system
// UI font, for which Inter stands in on this platform.
QString systemUiFontFamily();
// Makes sure the family above is known to the font database (loads the Inter
// files when fontconfig does not list them). Safe to call repeatedly.
void ensureSystemUiFont();
// Draws one glyph the way the application's text is drawn, on a worker
// thread, once per application object: the first text drawn builds the
// toolkit's blending tables for unhinted text (a millisecond or two) and
// the window's first frame should not wait for that. Returns at once; the
// worker is waited for when the application object goes.
CORVANE_UI_EXPORT void warmUpTextRendering();

// One text style. Absent fields are inherited from the surrounding text when
// the style is merged onto it.
struct TextStyle {
    std::optional<QString> family;
    std::optional<double> size;          // logical pixels
    std::optional<int> weight;           // 100..900
    std::optional<double> height;        // line height as a multiple of the size
    std::optional<double> letterSpacing; // logical pixels
    std::optional<bool> evenLeading;     // extra leading split evenly above and below
    std::optional<double> wghtAxis;      // variable-font weight axis, where set
    std::optional<QColor> color;
    bool inherit = true;

    bool operator==(const TextStyle &) const = default;

    // `other`'s set fields override this style's.
    TextStyle merge(const TextStyle &other) const;
    TextStyle withColor(const QColor &c) const
    {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
    // The font to draw with (pixel size, weight, letter spacing).
    QFont font() const;
    // Line height in pixels (size times height, or the font's own line spacing).
    double lineHeightPx() const;
};

// The application's type scale. Each factory takes an optional colour; without
// one the colour stays unset so the surrounding text colour shows through.
class AppTextStyles {
public:
    AppTextStyles() = delete;
    using C = std::optional<QColor>;
    static TextStyle bodyRegularXS(C color = std::nullopt);
    CORVANE_UI_EXPORT static TextStyle bodyRegularS(C color = std::nullopt);
    static TextStyle bodyRegularM(C color = std::nullopt);
    static TextStyle bodyMediumXS(C color = std::nullopt);
    static TextStyle bodyMediumS(C color = std::nullopt);
    static TextStyle bodyMediumM(C color = std::nullopt);
    static TextStyle bodySemiBoldXS(C color = std::nullopt);
    static TextStyle bodySemiBoldS(C color = std::nullopt);
    static TextStyle bodySemiBoldM(C color = std::nullopt);
    CORVANE_UI_EXPORT static TextStyle headerS(C color = std::nullopt);
    static TextStyle headerM(C color = std::nullopt);
    CORVANE_UI_EXPORT static TextStyle headerL(C color = std::nullopt);
    static TextStyle headerXL(C color = std::nullopt);
    static TextStyle transcriptM(C color = std::nullopt);
    static TextStyle transcriptL(C color = std::nullopt);
};

// Lays out a line in each style once on the GUI thread, one style per turn of
// the event loop. The first text in a style loads its font, its glyphs'
// metrics and its shaping tables (a millisecond or so, more for a weight not
// used yet): done while the GUI thread waits on other work, the screen made
// next pays none of it. What comes in meanwhile waits for one style at most.
// Returns at once.
CORVANE_UI_EXPORT void warmUpTextStyles(QList<TextStyle> styles);

// The fifteen styles of the toolkit's text theme.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    bool operator==(const TextTheme &) const = default;
};

struct ColorScheme;

class AppTypography {
public:
    AppTypography() = delete;
    // The 2021 type scale in the system font, letter spacing 0.
    static TextTheme systemTextTheme();
    // systemTextTheme coloured for a scheme.
    static TextTheme createTextTheme(const ColorScheme &scheme);
};

} // namespace corvane::ui
