#pragma once

// The texts of a running breath scan: the overlay label and the status line.

#include "app/app_export.h"

#include <QString>

#include <optional>

namespace corvane {

// Seconds as "59s", "1m 1s" or "1h 2m".
CORVANE_APP_EXPORT QString breathScanDuration(qint64 seconds);

CORVANE_APP_EXPORT QString breathScanOverlayLabel(bool cancelling, std::optional<double> progress,
                                                  std::optional<int> remainingSeconds);

CORVANE_APP_EXPORT QString breathScanStatus(bool cancelling, int elapsedSeconds, std::optional<double> progress,
                                            std::optional<int> remainingSeconds);

} // namespace corvane
