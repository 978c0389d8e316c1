/*
 * One regular expression replacement does the hiding; [^'] also matches line breaks, so a span may
 * cross lines.
 */
#include "corvane/quoted_span_redaction.h"

#include <QRegularExpression>

namespace corvane {

QString redactQuotedSpans(const QString &text)
{
    static const QRegularExpression quoted(QStringLiteral("'[^']*'"));
    QString result = text;
    return result.replace(quoted, QStringLiteral("'<redacted>'"));
}

} // namespace corvane
