#include "app/models/record_time.h"

#include <QUuid>

namespace corvane {

QString localIsoTimestamp(const Clock &clock)
{
    const QDateTime local = clock.now().toLocalTime();
    // A local time without offset: the date and time fields alone.
    return local.date().toString(Qt::ISODate) + QLatin1Char('T') + local.time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString utcIsoTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString newRowId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace corvane
