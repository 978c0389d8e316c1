/*
 * Turns the option texts of an export into numbers and brings probed frame rates onto standard
 * ones. The integer readers extract a number and pass it through one shared range check, which
 * also turns a failed read into the default, so their callers get a positive value. For loudness
 * an empty result is a real choice, not a failure.
 */
#include "app/views/overlays/export_options.h"

#include <QRegularExpression>

#include <cmath>

namespace corvane {

namespace {

// The readers take a value only in the range a real option can have; anything
// else reads as the default.
int inRange(std::optional<long long> n, int fallback)
{
    // toLongLong() gives 0 for digits too large to hold, so the test for > 0 rejects overflow as
    // well as zero.
    return n && *n > 0 && *n <= 10'000'000 ? int(*n) : fallback;
}

} // namespace

int parseBitrateKbps(const QString &text)
{
    // The unit is required: "320" alone gives the default of 192.
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\s*kbps"));
    const QRegularExpressionMatch match = pattern.match(text);
    return inRange(match.hasMatch() ? std::optional(match.captured(1).toLongLong()) : std::nullopt,
                   defaultExportBitrateKbps);
}

int parseBitDepth(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\d+"));
    const QRegularExpressionMatch match = pattern.match(text);
    return inRange(match.hasMatch() ? std::optional(match.captured().toLongLong()) : std::nullopt,
                   defaultExportBitDepth);
}

int parseSampleRate(const QString &text)
{
    QString plain = text;
    // What is left must be a number as a whole: "44.1 kHz" fails and gives 48000.
    plain.remove(u',').remove(QStringLiteral(" Hz"));
    bool ok = false;
    const long long value = plain.toLongLong(&ok);
    return inRange(ok ? std::optional(value) : std::nullopt, defaultExportSampleRate);
}

std::optional<double> parseLufs(const QString &text)
{
    if (text.trimmed().compare(exportLoudnessDisabled, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // The sign in the text is not read: a loudness target is never positive.
    static const QRegularExpression pattern(QStringLiteral("-?(\\d+)\\s*LUFS"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return defaultExportLufs;
    const long long digits = match.captured(1).toLongLong();
    // 70 is still accepted and gives -70; 71 gives the default of -14.
    if (digits > 70)
        return defaultExportLufs;
    return -double(digits);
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
        // 23.98 is within the tolerance of both 23.976 and 24, at 0.004 and 0.02, and the nearer
        // wins. The slack keeps rounding noise from handing a tie to the later rate.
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
    // 29.98 becomes 29.97, while 12.34567 has no standard rate near it and becomes 12.346.
    if (const std::optional<double> standard = nearestStandardFps(*probed))
        return standard;
    return std::round(*probed * 1000.0) / 1000.0;
}

QString formatFps(double fps)
{
    const double rounded = std::round(fps * 1000.0) / 1000.0;
    // Whole rates are handled apart, since stripping the zeros of "30.000" would leave "30.".
    if (rounded == std::floor(rounded))
        return QString::number(qint64(rounded)) + QStringLiteral(" fps");
    return QString::number(rounded, 'f', 3).remove(QRegularExpression(QStringLiteral("0+$"))) + QStringLiteral(" fps");
}

} // namespace corvane
