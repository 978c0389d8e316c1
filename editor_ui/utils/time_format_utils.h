#pragma once

#include "corvane/clock.h"
#include "editor_ui/ui_export.h"

#include <QDateTime>
#include <QString>

namespace corvane::ui {

// The shared time and date texts of players, lists and cards (English).
class CORVANE_UI_EXPORT TimeFormatUtils {
public:
    TimeFormatUtils() = delete;
    // 05:07 under an hour, 01:00:00 from an hour on; negative or non-finite
    // values show 00:00.
    static QString formatAudioTime(double seconds);
    // "Just now", "3 minutes ago", "2 hours ago", "Yesterday at 14:07",
    // "Mar 5 at 14:07" or "Mar 5, 2025", relative to the clock's local now.
    static QString formatEditedAt(const QDateTime &time, const Clock &clock = Clock::system());
    // "Wednesday, March 5, 2025 at 14:07".
    static QString formatFullDateTime(const QDateTime &time);
    // An ISO 8601 text as "Mar 5, 2025" in the zone it carries; unparsable
    // text comes back unchanged.
    static QString formatShortDate(const QString &isoText);
};

} // namespace corvane::ui
