#pragma once

#include "app/app_export.h"

#include <QString>

#include <optional>

namespace corvane {

// Readers of the export popup's option texts and the source video's frame
// rate helpers.

// What the readers give for a text they cannot read.
inline constexpr int defaultExportBitrateKbps = 192;
inline constexpr int defaultExportBitDepth = 24;
inline constexpr int defaultExportSampleRate = 48000;

// "320 kbps" → 320.
CORVANE_APP_EXPORT int parseBitrateKbps(const QString &text);
// "24-bit" → 24 (the first run of digits).
CORVANE_APP_EXPORT int parseBitDepth(const QString &text);
// "44,100 Hz" → 44100.
CORVANE_APP_EXPORT int parseSampleRate(const QString &text);

// The loudness the export is normalised to; "Disabled" means none (the file
// keeps its own loudness). "-16 LUFS" and "16 LUFS" both read as −16; a text
// without a loudness gives the default.
inline constexpr double defaultExportLufs = -14.0;
inline const QString exportLoudnessDisabled = QStringLiteral("Disabled");
CORVANE_APP_EXPORT std::optional<double> parseLufs(const QString &text);

// The standard frame rates, in order, and how far a probed rate may lie
// from one to be taken as it.
inline constexpr double standardFrameRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
inline constexpr double frameRateSnapTolerance = 0.05;

// A standard rate equal to `value` (to a thousandth), else the closest one
// within the tolerance, an equal distance keeping the earlier rate; none
// when no rate is that close.
std::optional<double> nearestStandardFps(double value);
// The rate a probe result becomes: its standard rate, else the value rounded
// to three decimals; none for no value, zero, a negative or non-finite one.
CORVANE_APP_EXPORT std::optional<double> snappedProbeFps(std::optional<double> probed);
// "30 fps", "29.97 fps", "23.976 fps".
CORVANE_APP_EXPORT QString formatFps(double fps);

} // namespace corvane
