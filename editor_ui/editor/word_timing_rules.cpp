/*
 * Decides which neighbours of a word count and derives ranges, handle positions, pixels and
 * waveform bars from that. previousBand and nextBand are the gate: the window, the glue tests, the
 * handle limits and the live bounds all go through them. Ranges are whole milliseconds, while
 * viewports and waveform slots use seconds. Nothing is stored between calls, so a caller must pass
 * the same viewport and start second to the functions whose results it combines.
 */
#include "editor_ui/editor/word_timing_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane::ui::word_timing {

std::optional<MsRange> previousBand(const WordTimingSpan &span)
{
    // A neighbour whose end lies before its start is treated as absent.
    if (!span.previous || span.previous->endMs < span.previous->startMs)
        return std::nullopt;
    // A negative gap is an overlap. With the word at 1000, a previous end of 1040 gives -40 and
    // counts, while 1060 gives -60 and does not.
    const int gap = span.startMs - span.previous->endMs;
    if (gap < -kBandToleranceMs || gap > kWindowReachMs)
        return std::nullopt;
    return MsRange{span.previous->startMs, span.previous->endMs};
}

std::optional<MsRange> nextBand(const WordTimingSpan &span)
{
    if (!span.next || span.next->endMs < span.next->startMs)
        return std::nullopt;
    // Mirror of previousBand, measured from the word's end to the neighbour's start.
    const int gap = span.next->startMs - span.endMs;
    if (gap < -kBandToleranceMs || gap > kWindowReachMs)
        return std::nullopt;
    return MsRange{span.next->startMs, span.next->endMs};
}

bool previousGlued(const WordTimingSpan &span)
{
    // Both edges must agree within the tolerance: the neighbour's start with minStartMs and its
    // end with the word's start. Without minStartMs the answer is false.
    const auto band = previousBand(span);
    return band && span.minStartMs && std::abs(band->startMs - *span.minStartMs) <= kBandToleranceMs
           && std::abs(span.startMs - band->endMs) <= kBandToleranceMs;
}

bool nextGlued(const WordTimingSpan &span)
{
    const auto band = nextBand(span);
    return band && span.maxEndMs && std::abs(band->endMs - *span.maxEndMs) <= kBandToleranceMs
           && std::abs(band->startMs - span.endMs) <= kBandToleranceMs;
}

MsRange windowFor(const WordTimingSpan &span)
{
    const int s = span.startMs;
    const int e = span.endMs;
    const auto prev = previousBand(span);
    const auto next = nextBand(span);
    // The reach caps how far limits and neighbours widen the window. For a word at 5000, a low of
    // 4600 gives a start of 4450, but a low of 1000 is raised to 2000 and gives 1850.
    const int low = std::min({s, span.minStartMs.value_or(s), prev ? prev->startMs : s});
    const int start = std::max(0, std::max(low, s - kWindowReachMs) - kWindowMarginMs);
    const int high = std::max({e, span.maxEndMs.value_or(e), next ? next->endMs : e});
    // At least start + 1, so the window is never empty.
    const int end = std::max(std::min(e + kWindowReachMs, high) + kWindowMarginMs, start + 1);
    return {start, end};
}

int clampHandle(const WordTimingSpan &span, MsRange window, MsRange current, WordTimingHandle handle, int value)
{
    // std::clamp needs its bounds in order, hence the max on the upper one.
    const int v = std::clamp(value, window.startMs, std::max(window.startMs, window.endMs));
    if (handle == WordTimingHandle::targetStart) {
        // An explicit limit beats the neighbour's band, and the window edge is the last resort.
        int lower = window.startMs;
        if (span.minStartMs)
            lower = *span.minStartMs;
        else if (const auto band = previousBand(span))
            lower = band->startMs;
        // The minimum length is applied last: with the end at 1400, a request for 1395 lands on
        // 1390.
        return std::min(std::max(v, lower), current.endMs - kMinWordMs);
    }
    int upper = window.endMs;
    if (span.maxEndMs)
        upper = *span.maxEndMs;
    else if (const auto band = nextBand(span))
        upper = band->endMs;
    // Here the upper limit is applied last, after the minimum length.
    return std::min(std::max(v, current.startMs + kMinWordMs), upper);
}

bool gainChanged(double gainDb, double initialGainDb)
{
    return std::abs(gainDb - initialGainDb) > kGainEpsilonDb;
}

FixWordTimingResult buildResult(MsRange current, MsRange initial, double gainDb, double initialGainDb)
{
    return {current.startMs, current.endMs, current != initial, gainDb, gainChanged(gainDb, initialGainDb)};
}

double gainMeterLevel(double gainDb, double minGainDb, double maxGainDb)
{
    // The floor avoids dividing by zero when both ends of the range are equal.
    const double range = std::max(maxGainDb - minGainDb, 0.000001);
    return std::clamp((gainDb - minGainDb) / range, 0.0, 1.0);
}

int resumeOffsetMs(double playheadProgress, int lengthMs)
{
    return int(std::lround(std::clamp(playheadProgress, 0.0, 1.0) * lengthMs));
}

int bucketCount(double stripWidth)
{
    return std::clamp(int(std::floor(stripWidth)), kMinBuckets, kMaxBuckets);
}

std::vector<TimelineWaveformSlot> slotsFromBuckets(const std::vector<WaveformBucket> &buckets, double startSec)
{
    std::vector<TimelineWaveformSlot> made;
    made.reserve(buckets.size());
    // Times become relative to startSec. columnForSlot adds a start second back, so it must be
    // given the same one.
    for (const WaveformBucket &b : buckets)
        made.push_back({b.timelineSeconds - startSec, b.minAmplitude, b.maxAmplitude, TimelineWaveformStatus::ready});
    return made;
}

Viewport panViewport(MsRange from, MsRange to, double t, double bodyWidth, double fallbackPixelsPerSecond)
{
    const double oldSpan = (from.endMs - from.startMs) / 1000.0;
    const double newSpan = (to.endMs - to.startMs) / 1000.0;
    // The shown duration is interpolated, not the scale. Going from 2 s to 1 s over 300 px, t =
    // 0.5 shows 1.5 s at 200 px per second.
    const double span = oldSpan + (newSpan - oldSpan) * t;
    const double pps = span > 0 ? bodyWidth / span : fallbackPixelsPerSecond;
    const double start = (from.startMs + (to.startMs - from.startMs) * t) / 1000.0;
    return {pps, start};
}

double msToPx(const Viewport &v, double ms)
{
    return (ms / 1000.0 - v.startSecond) * v.pixelsPerSecond;
}

int pxToMs(const Viewport &v, double x)
{
    // Without a positive scale every x maps to the viewport's start.
    if (v.pixelsPerSecond <= 0)
        return int(std::lround(v.startSecond * 1000));
    return int(std::lround((v.startSecond + x / v.pixelsPerSecond) * 1000));
}

MsRange lerpRange(MsRange from, MsRange to, double t)
{
    return {int(std::lround(from.startMs + (to.startMs - from.startMs) * t)),
            int(std::lround(from.endMs + (to.endMs - from.endMs) * t))};
}

std::optional<MsRange> liveBoundsForPrevious(const WordTimingSpan &span, int targetStartMs)
{
    const auto band = previousBand(span);
    if (!band)
        return std::nullopt;
    // A glued neighbour follows the word both ways, an unglued one can only be cut. For a previous
    // band 600..1000 and a target start of 1200, glued gives 600..1200 and unglued 600..1000. Glue
    // is judged from the span, so moving the target alone does not break it.
    const int end = previousGlued(span) ? targetStartMs : std::min(band->endMs, targetStartMs);
    if (band->startMs < end)
        return MsRange{band->startMs, end};
    return std::nullopt;
}

std::optional<MsRange> liveBoundsForNext(const WordTimingSpan &span, int targetEndMs)
{
    const auto band = nextBand(span);
    if (!band)
        return std::nullopt;
    const int start = nextGlued(span) ? targetEndMs : std::max(band->startMs, targetEndMs);
    if (start < band->endMs)
        return MsRange{start, band->endMs};
    return std::nullopt;
}

int columnForSlot(double slotsStartSecond, double slotSeconds, const Viewport &v)
{
    // Floor, not truncation, keeps a slot just left of the strip out of column 0: -1 px gives -1.
    return int(std::floor((slotsStartSecond + slotSeconds - v.startSecond) * v.pixelsPerSecond / kColumnPx));
}

std::vector<WaveformColumn> waveformColumns(const WaveformBarsInput &in, double width)
{
    const Viewport &v = in.viewport;
    if (v.pixelsPerSecond <= 0 || width <= 0)
        return {};
    const int n = int(std::floor(width / kColumnPx));
    std::vector<WaveformColumn> columns(std::max(n, 0));
    if (in.slotList) {
        for (const TimelineWaveformSlot &slot : *in.slotList) {
            const int i = columnForSlot(in.slotsStartSecond, slot.seconds, v);
            if (i < 0 || i >= n)
                continue;
            WaveformColumn &c = columns[i];
            if (!c.hasSlots) {
                // The first slot replaces the zero defaults, so a column holding only 0.1..0.4
                // keeps 0.1 as its minimum.
                c = {true, slot.max, slot.min, {}};
            } else {
                c.max = std::max(c.max, slot.max);
                c.min = std::min(c.min, slot.min);
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        // The colour is sampled 1 px into the column, the middle of the 2 px bar the strip draws.
        const double m = v.startSecond + (kColumnPx * i + 1) / v.pixelsPerSecond;
        QColor color = in.otherColor;
        // The word is tested before the neighbours and so wins overlaps. Ranges are half-open, so
        // touching ranges never both claim a point.
        if (in.wordStartSec <= m && m < in.wordEndSec) {
            color = (in.playheadSec && m > *in.playheadSec) ? in.otherColor : in.wordColor;
        } else {
            for (const auto &[start, end] : in.neighborRangesSec) {
                if (start <= m && m < end) {
                    color = in.neighborColor;
                    break;
                }
            }
        }
        // Set after the merge, which resets the colour when a column gets its first slot.
        columns[i].color = color;
    }
    return columns;
}

std::pair<double, double> barExtent(const WaveformColumn &column, double height)
{
    const double mid = height / 2;
    if (column.hasSlots) {
        // Full amplitude reaches 45% of the height: at 48 px, a maximum of 0.5 puts the top at 24
        // - 10.8 = 13.2.
        const double top = mid - std::clamp(column.max, -1.0, 1.0) * 0.45 * height;
        const double bottom = mid - std::clamp(column.min, -1.0, 1.0) * 0.45 * height;
        if (bottom - top >= 2)
            return {top, bottom};
    }
    // Silent or empty columns still get a centred 2 px mark.
    return {mid - 1, mid + 1};
}

} // namespace corvane::ui::word_timing
