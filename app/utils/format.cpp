/*
 * Turns raw values into text for display and for queries, and reads stored timestamps.
 * deletedBannerMessage relies on parseStoredUtcTime and takes its invalid result as the sign to
 * leave out all dates. Apart from a pattern compiled once, the functions keep no state.
 */
#include "app/utils/format.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace corvane {

QString formatBytes(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, shows as
    // "1024 KB". Negative counts fall through to plain bytes.
    if (bytes >= gb)
        return QString::number(double(bytes) / double(gb), 'f', 2) + QStringLiteral(" GB");
    if (bytes >= mb)
        return QString::number(double(bytes) / double(mb), 'f', 1) + QStringLiteral(" MB");
    if (bytes >= kb)
        return QString::number(qint64(std::round(double(bytes) / double(kb)))) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

QString escapeLikePattern(const QString &text)
{
    QString result = text;
    // The backslash must go first, or the ones added for "%" and "_" would be doubled: "50%" has
    // to become "50\%", not "50\\%".
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    result.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return result;
}

QDateTime parseStoredUtcTime(const QString &text)
{
    // Date, optional time (after "T" or a blank), optional zone.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?))?\\s*(Z|[+-]\\d{2}(?::?\\d{2})?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid())
        return {};
    QTime time(0, 0);
    if (match.hasCaptured(2)) {
        QString timeText = match.captured(2);
        timeText.replace(QLatin1Char(','), QLatin1Char('.'));
        // Keep at most milliseconds.
        const int dot = timeText.indexOf(QLatin1Char('.'));
        // In "12:30:45.123456" the dot is at 8, so the first 12 characters, "12:30:45.123",
        // remain. Shorter fractions are left whole.
        if (dot >= 0)
            timeText = timeText.left(dot + 4);
        time = QTime::fromString(timeText, Qt::ISODateWithMs);
        if (!time.isValid())
            return {};
    }
    int offsetSeconds = 0;
    const QString zone = match.captured(3);
    if (!zone.isEmpty() && zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        // "+05:30" becomes "0530", giving 5 hours and 30 minutes, or 19800 seconds; "+05" has no
        // minutes.
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return {};
        // The sign covers the whole sum, so "-05:30" is -19800 seconds.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

QString deletedBannerMessage(const std::optional<QString> &deletedAt, const QString &noun, const QDateTime &now)
{
    const QDateTime then = deletedAt ? parseStoredUtcTime(*deletedAt) : QDateTime();
    if (!then.isValid())
        return QStringLiteral("This ") + noun + QStringLiteral(" has been deleted.");

    constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;
    // Counts full 24-hour periods, not calendar days: 23 hours ago is still "today" and 47 hours
    // ago is "yesterday".
    qint64 days = (now.toMSecsSinceEpoch() - then.toMSecsSinceEpoch()) / dayMs; // toward zero
    // A deletion time more than a day ahead of `now` would give a negative count; it reads as
    // "today" instead.
    if (days < 0)
        days = 0;

    QString when;
    if (days == 0)
        when = QStringLiteral("today");
    else if (days == 1)
        when = QStringLiteral("yesterday");
    else
        when = QString::number(days) + QStringLiteral(" days ago");

    // Counts down from 30 days: after 29 days one is left, and from day 30 on the text says
    // "soon".
    const qint64 left = 30 - days;
    QString removal;
    if (left == 1)
        removal = QStringLiteral("will be permanently removed in 1 day");
    else if (left > 1)
        removal = QStringLiteral("will be permanently removed in ") + QString::number(left) + QStringLiteral(" days");
    else
        removal = QStringLiteral("will be permanently removed soon");

    return QStringLiteral("This ") + noun + QStringLiteral(" was deleted ") + when + QStringLiteral(" and ") + removal +
           QLatin1Char('.');
}

} // namespace corvane
