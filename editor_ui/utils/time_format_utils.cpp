/*
 * Turns playback positions and dates into short English texts; the locale is fixed, so month and
 * day names do not follow the system language. The functions keep no state, and formatEditedAt
 * takes the present time from its Clock argument. It tests ages from the nearest range to the
 * farthest, each test relying on the ones before it.
 */
#include "editor_ui/utils/time_format_utils.h"

#include <QLocale>

#include <cmath>

namespace corvane::ui {

namespace {
const QLocale &english()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}
QString two(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
} // namespace

QString TimeFormatUtils::formatAudioTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Rounds down, so a second shows once it has fully passed: 3725.9 becomes 3725, then 1 h, 62 %
    // 60 = 2 min and 5 s, giving 01:02:05.
    const auto whole = qint64(std::floor(seconds));
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole / 60) % 60;
    const qint64 secs = whole % 60;
    if (hours == 0)
        return two(minutes) + QLatin1Char(':') + two(secs);
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
}

QString TimeFormatUtils::formatEditedAt(const QDateTime &time, const Clock &clock)
{
    const QDateTime now = clock.now().toLocalTime();
    const qint64 diffSecs = time.secsTo(now);
    // Also catches times in the future, whose difference is negative.
    if (diffSecs < 60)
        return QStringLiteral("Just now");
    const qint64 minutes = diffSecs / 60;
    // Comes before the date tests, so 23:50 seen at 00:10 reads "20 minutes ago", not "Yesterday".
    if (minutes <= 59)
        return QStringLiteral("%1 %2 ago").arg(minutes).arg(minutes == 1 ? "minute" : "minutes");

    // Calendar dates, each read in its own zone.
    const QDate date = time.date();
    const QDate today = now.date();
    if (date == today) {
        // At least 1 here, since anything under 60 minutes has already returned.
        const qint64 hours = diffSecs / 3600;
        return QStringLiteral("%1 %2 ago").arg(hours).arg(hours == 1 ? "hour" : "hours");
    }
    if (date == today.addDays(-1))
        return QStringLiteral("Yesterday at ") + english().toString(time, QStringLiteral("HH:mm"));
    // Midnight of the same day a year ago (29 February rolls over to 1 March).
    const QDate yearAgo = QDate(today.year() - 1, today.month(), 1).addDays(today.day() - 1);
    const QDateTime yearAgoMidnight(yearAgo, QTime(0, 0));
    // Strictly later, so a time at exactly that midnight gets the form with the year.
    if (time > yearAgoMidnight)
        return english().toString(time, QStringLiteral("MMM d 'at' HH:mm"));
    return english().toString(time, QStringLiteral("MMM d, yyyy"));
}

QString TimeFormatUtils::formatFullDateTime(const QDateTime &time)
{
    return english().toString(time, QStringLiteral("dddd, MMMM d, yyyy 'at' HH:mm"));
}

QString TimeFormatUtils::formatShortDate(const QString &isoText)
{
    QDateTime parsed = QDateTime::fromString(isoText, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(isoText, Qt::ISODate);
    if (!parsed.isValid()) {
        const QDate d = QDate::fromString(isoText, Qt::ISODate);
        if (!d.isValid())
            return isoText;
        return english().toString(d, QStringLiteral("MMM d, yyyy"));
    }
    return english().toString(parsed, QStringLiteral("MMM d, yyyy"));
}

} // namespace corvane::ui
