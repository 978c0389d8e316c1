#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QString>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

enum class Brightness { dark, light };

// Raised when a brand colour is read before any palette was activated.
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A colour from a 32-bit ARGB value.
inline QColor argb(quint32 value) { return QColor::fromRgba(value); }

// One of the nine brand palettes the user can pick in the appearance settings.
struct CORVANE_UI_EXPORT BrandThemePalette {
    QString name;
    QColor swatch;
    QColor primary;
    QColor primaryLight;
    QColor secondary;
    QColor secondaryLight;
    QColor darkTint;
    QColor lightTint;
    QColor lightSubtle;
    QColor lightSelection;
    QColor onSelectionDark;
    QColor onSelectionLight;

    bool operator==(const BrandThemePalette &) const = default;

    static const BrandThemePalette &blue();
    static const BrandThemePalette &green();
    static const BrandThemePalette &red();
    static const BrandThemePalette &purple();
    static const BrandThemePalette &orange();
    static const BrandThemePalette &pink();
    static const BrandThemePalette &yellow();
    static const BrandThemePalette &cyan();
    static const BrandThemePalette &grey();

    // All nine, in the order of the theme-colour setting.
    static const std::vector<BrandThemePalette> &all();
    // The palette stored under `name`, if any.
    static const BrandThemePalette *byName(const QString &name);

    // Makes `palette` the process-wide active palette and publishes its brand
    // colours to AppColors. Rebuilds nothing: callers rebuild their themes.
    static void activate(const BrandThemePalette &palette);
    // The active palette; "blue" until the first activation.
    static const BrandThemePalette &active();

    // #FEFEFE or #121212, whichever reads on `colour`.
    static QColor accessibleForegroundOn(const QColor &colour);

    // Test hook: forget every activation (back to the start-up state).
    static void resetForTesting();
};

// Lightness shade in HSL: subtracts `amount` from the lightness (clamped to
// 0..1), keeps hue, saturation and alpha.
QColor shadeColor(const QColor &colour, double amount);
// WCAG 2 contrast ratio of two colours (alpha ignored).
double contrastRatio(const QColor &a, const QColor &b);
// Channel-wise interpolation of two colours, t in 0..1.
QColor lerpColor(const QColor &a, const QColor &b, double t);
// The colour with its alpha replaced (0..255).
QColor withAlpha(const QColor &colour, int alpha);

// Brand colours published by the active palette, plus a few shared statics.
class AppColors {
public:
    AppColors() = delete;

    static QColor brandPrimary();
    static QColor brandSecondary();
    static QColor brandPrimaryLight();
    static QColor brandSecondaryLight();

    static QColor musicClipGradientStart();
    static QColor musicClipGradientEnd();
    // Top-centre to bottom-centre of whatever box it fills (object-bounding
    // coordinates), built from the colours captured at first use.
    static const QLinearGradient &musicClipGradient();

    // The eight speaker identity colours and their labels, in order.
    static const std::vector<std::pair<QColor, QString>> &speakerColorNames();

private:
    friend struct BrandThemePalette;
    static std::optional<QColor> s_brandPrimary;
    static std::optional<QColor> s_brandSecondary;
    static std::optional<QColor> s_brandPrimaryLight;
    static std::optional<QColor> s_brandSecondaryLight;
};

} // namespace corvane::ui
