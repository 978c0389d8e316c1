#pragma once

// Colours that stand for a person rather than for a theme: the same in both
// brightnesses, and kept as values (no Qt widgets, no palette).

#include <QRgb>

namespace corvane::ui::identity {

// A contact without an avatar colour of its own (the first speaker colour).
inline constexpr QRgb defaultContactColor = 0xFFB571D6;
// A speaker linked to no contact.
inline constexpr QRgb unlinkedSpeakerColor = 0xFFA3A4A8;

} // namespace corvane::ui::identity
