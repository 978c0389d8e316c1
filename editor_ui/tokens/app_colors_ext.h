#pragma once

#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/ui_export.h"

#include <QConicalGradient>

class QWidget;

namespace corvane::ui {

// The colour-token set of one brightness. Every view reads its colours from
// the set of its current theme (AppColorsContext::colors).
struct CORVANE_UI_EXPORT AppColorsExt {
    QColor surface0;
    QColor surface1;
    QColor surface2;
    QColor surface3;
    QColor surface4;
    QColor surface5;
    QColor scrim;
    QColor brandTint;
    QColor hoverSurface;
    QColor textPrimary;
    QColor textSecondary;
    QColor textStrong;
    QColor textDisabled;
    QColor textPlaceholder;
    QColor iconPrimary;
    QColor iconSecondary;
    QColor iconDisabled;
    QColor border;
    QColor borderSubtle;
    QColor brand;
    QColor brandHover;
    QColor brandPressed;
    QColor onBrand;
    QColor brandSelection;
    QColor transportGlyph;
    QColor waveform;
    QColor brandSubtle;
    QColor assistantAccent;
    QColor assistantText;
    QColor assistantSurface;
    QColor info;
    QColor assistantControlBase;
    QColor success;
    QColor successHover;
    QColor successPressed;
    QColor destructive;      // errors and destructive actions
    QColor destructiveHover;
    QColor warning;
    QColor modalBarrier;     // under dialogs, in both brightnesses
    QColor onColoredFill;    // text and knobs on coloured fills
    QColor destructivePressedFill;
    QColor meterWarning;
    QColor assistantIndigo;
    QColor assistantLavender;
    QColor assistantDeep;
    QColor assistantGlow;
    QColor assistantPink;
    QColor sliderRail;       // the slider's empty track
    QColor sliderHandle;
    QColor sheetGrabber;     // the bottom sheet's handle, in both brightnesses
    QColor stepperFill;      // the stepper's pill
    QColor shadowSoft;       // popovers, menus, toasts, raised buttons, in both brightnesses
    QColor shadowLifted;     // lifted cards and pressed buttons
    QColor shadowDialog;     // dialog cards
    QColor shadowPressed;    // pressed assistant buttons, the sign-in error box
    // The rotary knob's body: its value ring's track, the body's edge, the
    // outer and inner discs (top and bottom of their gradients), the inner
    // disc's rim and the darkness of its inner shadow and of the pointer's.
    QColor knobRing;
    QColor knobEdge;
    QColor knobOuterTop;
    QColor knobOuterBottom;
    QColor knobInnerTop;
    QColor knobInnerBottom;
    QColor knobInnerRim;
    QColor knobShade;
    QColor shadowThumbNear;  // the two soft shadows under a switch's or a badge's thumb
    QColor shadowThumbFar;
    QColor avatarPlaceholder; // the circle of an avatar with nothing to show, in both brightnesses
    QColor speakerRing;       // the outline of the speaker avatar in focus
    // The spatial radar: the orbit the speakers sit on, the listener's disc
    // and its rim in the middle, and the "L" and "R" at the orbit's ends.
    QColor spatialOrbit;
    QColor spatialListener;
    QColor spatialListenerRim;
    QColor spatialSideLabel;
    Brightness brightness = Brightness::dark;

    bool operator==(const AppColorsExt &) const = default;

    // A fresh set built from the active palette.
    static AppColorsExt forBrightness(Brightness brightness);
    static AppColorsExt dark() { return forBrightness(Brightness::dark); }
    static AppColorsExt light() { return forBrightness(Brightness::light); }

    // One step up the surface ladder; anything off the ladder hovers to
    // hoverSurface, and the top of the ladder stays where it is.
    QColor hoverElevation(const QColor &colour) const;

    // Read the published brand colours (they fail before any activation).
    QColor brandPrimary() const;
    QColor brandSecondary() const;

    QColor infoText() const;
    QColor warningText() const;
    QColor constructiveText() const;
    QColor assistantStroke() const;
    QColor assistantControlFill() const;
    QColor segmentedTrackBg() const { return assistantControlFill(); }
    QColor assistantControlFillHover() const;
    QColor segmentedSelectedBg() const { return assistantControlFillHover(); }
    QColor assistantControlFillPressed() const;
    QColor sidebarRailRowActive() const;

    // The kit's shadows, all falling 4 px down: the soft one of floating
    // panels (popovers, menus, toolbars, bubbles, raised buttons), the lifted
    // card's, and the dialog card's wider one.
    BoxShadow elevationShadow() const { return {shadowSoft, QPointF(0, 4), 15, 0}; }
    BoxShadow liftedShadow() const { return {shadowLifted, QPointF(0, 4), 15, 0}; }
    BoxShadow dialogShadow() const { return {shadowDialog, QPointF(0, 4), 25, 0}; }
    BoxShadow pressedShadow() const { return {shadowPressed, QPointF(0, 4), 20, 0}; }
    // A round thumb's pair of shadows (the larger pair for larger thumbs).
    std::vector<BoxShadow> thumbShadows(bool large) const
    {
        if (large)
            return {{shadowThumbNear, QPointF(0, 1.33), 2.67, 0}, {shadowThumbFar, QPointF(0, 1.33), 4, 0}};
        return {{shadowThumbNear, QPointF(0, 1), 2, 0}, {shadowThumbFar, QPointF(0, 1), 3, 0}};
    }
    // Reads the palette active now, not the one the set was built from.
    QColor brandOnSelection() const;
    // Sweep gradient around `center`.
    QConicalGradient assistantRingGradient(const QPointF &center) const;

    // Slot-wise interpolation, for animated theme changes. The brightness
    // switches at the midpoint.
    static AppColorsExt lerp(const AppColorsExt &a, const AppColorsExt &b, double t);
};

// How a view finds its colours: the set of the theme its window (or nearest
// themed ancestor) is attached to; the dark set when there is none.
class CORVANE_UI_EXPORT AppColorsContext {
public:
    AppColorsContext() = delete;
    static AppColorsExt colors(const QWidget *context);
};

} // namespace corvane::ui
