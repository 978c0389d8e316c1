#pragma once

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/ui_export.h"

#include <array>

namespace corvane::ui {

// Colours of a speaker pill for one brightness.
struct SpeakerHueTokens {
    QColor accent;
    QColor fill;
    QColor onFill;
    bool operator==(const SpeakerHueTokens &) const = default;
};

struct SpeakerHue {
    SpeakerHueTokens dark;
    SpeakerHueTokens light;
    const SpeakerHueTokens &tokens(Brightness b) const { return b == Brightness::dark ? dark : light; }
    bool operator==(const SpeakerHue &) const = default;
};

// The eight identity colours of speakers and contacts, and the rules that
// snap any stored or picked colour to one of them.
class CORVANE_UI_EXPORT SpeakerPalette {
public:
    SpeakerPalette() = delete;
    static constexpr int kHueCount = 8;
    static constexpr int kYellowIndex = 4;

    static const std::array<QColor, kHueCount> &identityColors();
    static const std::array<SpeakerHue, kHueCount> &hues();

    // Exact ARGB match of any of the palette's colours, else the nearest
    // identity colour by RGB distance (ties go to the lower index).
    static int indexForColor(const QColor &colour);
    static QColor canonicalIdentityColor(const QColor &colour);
    static const SpeakerHue &hueForIdentityColor(const QColor &colour);
    static QColor avatarTextForIdentityColor(Brightness brightness, const QColor &colour);

private:
    static int nearestSpeakerIndex(const QColor &colour);
};

struct SpeakerPillStyle {
    QColor background;
    QColor borderColor;
    double borderWidth = 1.0;
    QColor textColor;
    bool operator==(const SpeakerPillStyle &) const = default;

    static SpeakerPillStyle assigned(Brightness brightness, const QColor &colour);
    static SpeakerPillStyle unassigned(Brightness brightness, const AppColorsExt &set);
};

} // namespace corvane::ui
