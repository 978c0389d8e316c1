/*
 * Turns column names into a comma-joined run of json_extract calls, bare for select and value
 * lists or as assignments for an UPDATE.
 */
#include "app/migrations/helpers.h"

namespace corvane {

QString generateJsonExtracts(ExtractType type, const QString &source, const QStringList &columns)
{
    QStringList parts;
    parts.reserve(columns.size());
    for (const QString &column : columns) {
        const QString extract = QStringLiteral("json_extract(%1, '$.%2')").arg(source, column);
        parts << (type == ExtractType::columnOnly ? extract : column + QStringLiteral(" = ") + extract);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace corvane
