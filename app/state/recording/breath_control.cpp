/*
 * Answers which actions a breath's current state permits, and builds the texts shown while a scan
 * runs. Both text functions test the same conditions in the same order, so the overlay and the
 * status line agree on the phase.
 */
#include "app/state/recording/breath_control.h"

#include "app/state/recording/transcript_edit_types.h"

#include <cmath>

namespace corvane {

bool BreathOccurrence::isTreated() const
{
    return breath.treatment != "untreated" && breath.treatment != "original";
}

bool BreathOccurrence::sameEvent(const BreathOccurrence &other) const
{
    return breath.stateIndex == other.breath.stateIndex && breath.unitId == other.breath.unitId
           && breath.breathId == other.breath.breathId;
}

bool BreathOccurrence::allows(const QString &action) const
{
    if (action == QLatin1String("keep"))
        return breath.flag16;
    // The limits are strict: a breath already at -30 dB cannot be lowered further, nor one of 80
    // ms shortened.
    if (action == QLatin1String("reduce_volume"))
        return breath.canLower && breath.gainDb > -30.0f;
    if (action == QLatin1String("reduce_length"))
        return breath.canShorten && breath.durationMs > 80;
    // Both actions need an earlier treatment to undo.
    if (action == QLatin1String("reset") || action == QLatin1String("restore"))
        return isTreated();
    if (action == QLatin1String("reduce"))
        return breath.canLower;
    if (action == QLatin1String("remove"))
        return breath.flag18;
    // An unknown action name is not allowed.
    return false;
}

QString breathScanDuration(qint64 s)
{
    if (s < 60)
        return QString::number(s) + QStringLiteral("s");
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral("m ") + QString::number(s % 60) + QStringLiteral("s");
    // Seconds are dropped from an hour upward: 3725 gives "1h 2m".
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number((s % 3600) / 60) + QStringLiteral("m");
}

QString breathScanOverlayLabel(bool cancelling, std::optional<double> progress, std::optional<int> remaining)
{
    // This comes before the cancelling test, so from 98 percent on a cancelled scan still reads as
    // finalizing.
    if (progress && *progress >= 0.98)
        return QStringLiteral("Finalizing breaths…");
    if (cancelling)
        return QStringLiteral("Cancelling breath scan…");
    if (!remaining)
        return QStringLiteral("Detecting breaths");
    return QStringLiteral("Breaths · ~") + breathScanDuration(*remaining) + QStringLiteral(" left");
}

QString breathScanStatus(bool cancelling, int elapsed, std::optional<double> progress, std::optional<int> remaining)
{
    if (progress && *progress >= 0.98)
        return QStringLiteral("Finalizing breath results… · ") + breathScanDuration(elapsed)
               + QStringLiteral(" elapsed");
    if (cancelling)
        return QStringLiteral("Cancelling…");
    // The tiny addition makes up for binary rounding before the floor: 0.29 * 100 comes out just
    // below 29 and would show as 28%. Without a progress value the model is still being prepared.
    const QString head = progress ? QString::number(qint64(std::floor(*progress * 100 + 1e-9))) + QStringLiteral("%")
                                  : QStringLiteral("Preparing model");
    const QString tail = remaining
                             ? QStringLiteral("About ") + breathScanDuration(*remaining) + QStringLiteral(" remaining")
                             : QStringLiteral("Estimating time remaining…");
    return head + QStringLiteral(" · ") + breathScanDuration(elapsed) + QStringLiteral(" elapsed · ") + tail;
}

} // namespace corvane
