#pragma once

// Warnings of the preference stores and the settings state holders. Every
// such warning goes through logPreferenceWarning(), so the log destination is
// chosen in one place.

#include "app/app_export.h"

#include <QString>

#include <functional>

namespace corvane {

// Logs a warning line, and an "Error:" line when `error` is not empty.
void logPreferenceWarning(const QString &message, const QString &error = {});

// Receives every warning instead of the log (tests). Returns the previous
// sink; an empty function restores the log.
using PreferenceWarningSink = std::function<void(const QString &message, const QString &error)>;
CORVANE_APP_EXPORT PreferenceWarningSink setPreferenceWarningSink(PreferenceWarningSink sink);

// A real number in its plain text form: a whole number keeps one decimal
// ("150.0"), others use the shortest exact form ("100.5", "-0.1").
QString realText(double value);

} // namespace corvane
