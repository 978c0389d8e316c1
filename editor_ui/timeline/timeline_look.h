#pragma once

// Look values of the timeline that are its own rather than theme roles: the
// playhead's line and the collapsed bar's track, played part and knob, one
// per brightness.

#include "editor_ui/tokens/brand_theme_palette.h"

#include <QColor>

namespace corvane::ui {

struct TimelineLook {
    QColor playheadLineLight = QColor::fromRgba(0xFF303030u);
    QColor playheadLineDark = QColor::fromRgba(0xFFFCFCFCu);
    QColor barTrackLight = QColor::fromRgba(0xFFE5E5E5u);
    QColor barTrackDark = QColor::fromRgba(0xFF303030u);
    QColor barPlayedLight = QColor::fromRgba(0xFF767676u);
    QColor barPlayedDark = QColor::fromRgba(0xFFEBEBEBu);
    QColor barKnobLight = QColor::fromRgba(0xFF303030u);
    QColor barKnobDark = QColor::fromRgba(0xFFFCFCFCu);
    QColor barKnobShadow = QColor::fromRgba(0x590A0D12u);

    QColor playheadLine(Brightness b) const { return b == Brightness::light ? playheadLineLight : playheadLineDark; }
    QColor barTrack(Brightness b) const { return b == Brightness::light ? barTrackLight : barTrackDark; }
    QColor barPlayed(Brightness b) const { return b == Brightness::light ? barPlayedLight : barPlayedDark; }
    QColor barKnob(Brightness b) const { return b == Brightness::light ? barKnobLight : barKnobDark; }
};

inline const TimelineLook &timelineLook()
{
    static const TimelineLook look;
    return look;
}

} // namespace corvane::ui
