#include "app/views/overlays/export_options.h"

#include <QRegularExpression>

#include <cmath>

namespace corvane {

namespace {

// The first run of digits (thousands commas skipped), with a minus sign
// straight before it.
std::optional<long long> firstNumber(const QString &text)
{
    QString digits;
    bool negative = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isDigit()) {
            if (digits.isEmpty())
                negative = i > 0 && (text[i - 1] == u'-' || text[i - 1] == QChar(0x2212));
            digits += c;
        } else if (c == u',' && !digits.isEmpty()) {
            continue;
        } else if (!digits.isEmpty()) {
            break;
        }
    }
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    const long long value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

int positiveNumber(const QString &text)
{
    const std::optional<long long> n = firstNumber(text);
    return n && *n > 0 && *n <= 10'000'000 ? int(*n) : 0;
}

} // namespace

int parseBitrateKbps(const QString &text) { return positiveNumber(text); }
int parseBitDepth(const QString &text) { return positiveNumber(text); }
int parseSampleRate(const QString &text) { return positiveNumber(text); }

std::optional<double> parseLufs(const QString &text)
{
    if (text.trimmed().compare(exportLoudnessDisabled, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const std::optional<long long> n = firstNumber(text);
    if (!n || *n > 0 || *n < -70)
        return defaultExportLufs;
    return double(*n);
}

std::optional<double> nearestStandardFps(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    for (const double rate : standardFrameRates)
        if (std::fabs(value - rate) < 0.0005)
            return rate;
    std::optional<double> best;
    double bestDistance = 0;
    for (const double rate : standardFrameRates) {
        const double distance = std::fabs(value - rate);
        // A hair of slack, so that 0.05 written as a decimal still counts.
        if (distance > frameRateSnapTolerance + 1e-9)
            continue;
        if (!best || distance < bestDistance - 1e-9) {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<double> snappedProbeFps(std::optional<double> probed)
{
    if (!probed || !std::isfinite(*probed) || *probed <= 0)
        return std::nullopt;
    if (const std::optional<double> standard = nearestStandardFps(*probed))
        return standard;
    return std::round(*probed * 1000.0) / 1000.0;
}

QString formatFps(double fps)
{
    const double rounded = std::round(fps * 1000.0) / 1000.0;
    if (rounded == std::floor(rounded))
        return QString::number(qint64(rounded)) + QStringLiteral(" fps");
    return QString::number(rounded, 'f', 3).remove(QRegularExpression(QStringLiteral("0+$"))) + QStringLiteral(" fps");
}

} // namespace corvane
