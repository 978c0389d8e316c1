#pragma once

// Time stamps and ids of rows the application writes.

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QDateTime>
#include <QString>

namespace corvane {

// The local date and time as ISO 8601 text with milliseconds and no zone
// designator ("2026-03-01T14:05:09.123"), as contacts and folders carry it.
QString localIsoTimestamp(const Clock &clock = Clock::system());

// The UTC date and time as ISO 8601 text with milliseconds, ending in "Z".
QString utcIsoTimestamp(const QDateTime &time);

// A new random version-4 UUID in its 36-character text form.
QString newRowId();

} // namespace corvane
