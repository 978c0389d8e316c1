/*
 * Sends preference warnings either to a replaceable sink or to the Qt log, and formats real
 * numbers for those messages.
 */
#include "app/services/preferences/preference_log.h"

#include <QDebug>
#include <QLocale>

#include <cmath>

namespace corvane {

namespace {
PreferenceWarningSink &warningSink()
{
    // Built on first use, so a warning logged during another file's static initialisation still
    // finds a valid sink.
    static PreferenceWarningSink s;
    return s;
}
} // namespace

void logPreferenceWarning(const QString &message, const QString &error)
{
    if (const auto &s = warningSink()) {
        s(message, error);
        return;
    }
    qWarning().noquote() << QStringLiteral("⚠️ [Corvane] ") + message;
    if (!error.isEmpty())
        qWarning().noquote() << QStringLiteral("   Error: ") + error;
}

PreferenceWarningSink setPreferenceWarningSink(PreferenceWarningSink next)
{
    PreferenceWarningSink previous = std::move(warningSink());
    // The move above leaves the stored function in an unspecified state, so it must be assigned
    // again here, even when next is empty.
    warningSink() = std::move(next);
    return previous;
}

QString realText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // From 1e21 up, whole numbers also take the shortest form below, as fixed notation would need
    // 22 digits or more.
    if (value == std::trunc(value) && std::abs(value) < 1e21)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace corvane
