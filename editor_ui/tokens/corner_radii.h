#pragma once

// The kit's corner radii, smallest to largest. Look tables and paint code
// take their corners from here; a pill's radius (half its height) and the
// corners of drawn icons stay computed where they are drawn.

namespace corvane::ui::corner {

inline constexpr double xxs = 2;  // bars, rails and thin tracks
inline constexpr double xs = 4;   // chips, highlights and small pills
inline constexpr double s = 6;    // handles, small chips and lane clips
inline constexpr double m = 8;    // rows, tiles, menus and small cards
inline constexpr double l = 10;   // bubbles and inline fields
inline constexpr double xl = 12;  // popovers, panels, cards and toasts
inline constexpr double xxl = 16; // dialogs and large cards

} // namespace corvane::ui::corner
