#pragma once

#include "app/app_export.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

// A file or storage size for display, with 1 KB = 1024 bytes: "512 B",
// "2 KB" (whole kilobytes, halves away from zero), "12.3 MB", "1.50 GB".
CORVANE_APP_EXPORT QString formatBytes(qint64 bytes);

// Escapes the backslash, "%" and "_" so the text matches literally inside a
// LIKE pattern written with ESCAPE '\'.
CORVANE_APP_EXPORT QString escapeLikePattern(const QString &text);

// The banner of an item in the trash, e.g. "This podcast was deleted
// yesterday and will be permanently removed in 29 days.". `deletedAt` is an
// ISO 8601 date and time (a blank may separate the two, as in SQLite's
// datetime() text); a time without a zone designator is UTC, since deletion
// times are stored in UTC. A missing or unreadable time gives "This <noun>
// has been deleted.".
CORVANE_APP_EXPORT QString deletedBannerMessage(const std::optional<QString> &deletedAt, const QString &noun,
                                                const QDateTime &now = QDateTime::currentDateTimeUtc());

// The parse deletedBannerMessage uses: an invalid QDateTime when unreadable.
CORVANE_APP_EXPORT QDateTime parseStoredUtcTime(const QString &text);

} // namespace corvane
