/*
 * Builds a two-element grouping key, so "read 120 of 4096" and "read 7 of 512" both give "read #
 * of #".
 */
#include "app/services/engine_report_fingerprint.h"

#include <QRegularExpression>

namespace corvane {

QStringList engineReportFingerprint(const QString &tag, const QString &message)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QString normalised = message;
    normalised.replace(digits, QStringLiteral("#"));
    return {tag, normalised};
}

} // namespace corvane
