/*
 * Calculations that keep no state: callers pass in plain values and get back a number, a pair, a
 * set of flags or a new list, with awkward input such as an empty zoom range or a zero travel met
 * by a fixed or clamped result.
 */
#include "editor_ui/editor/editor_timeline_rules.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

double editorTimelineZoomPercent(double zoom, TimelineZoomBounds bounds)
{
    const double ratio = bounds.max / bounds.min;
    if (!std::isfinite(ratio) || ratio <= 1)
        return 0;
    // With bounds 1 to 100, a zoom of 10 gives 100 * log 10 / log 100 = 50. A zoom of 0 gives
    // minus infinity, which the next check turns into 0.
    const double percent = 100.0 * std::log(zoom / bounds.min) / std::log(ratio);
    if (!std::isfinite(percent))
        return 0;
    return std::clamp(percent, 0.0, 100.0);
}

double editorCollapseDragValue(double startValue, double startY, double currentY, double travel)
{
    // Written as a negation so that a NaN travel lands here too.
    if (!(travel > 0))
        return std::clamp(startValue, 0.0, 1.0);
    return std::clamp(startValue + (startY - currentY) / travel, 0.0, 1.0);
}

double editorCollapseSettleTarget(double value, double velocityY)
{
    if (velocityY < -250)
        return 1;
    if (velocityY > 250)
        return 0;
    // A velocity of exactly 250 either way leaves the choice to the position, and 0.5 counts as
    // expanded.
    return value >= 0.5 ? 1 : 0;
}

double editorCollapseTapTarget(double value)
{
    return value >= 0.5 ? 0 : 1;
}

EditorTimelineLaneFlags editorTimelineLaneFlags(const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
                                                const TimelineList<VideoTimelineMusicSegment> &detectedMusic,
                                                const TimelineList<VideoTimelineBackgroundNoiseClip> &noise,
                                                bool hasBackgroundNoise,
                                                const TimelineList<VideoTimelineBackgroundMusicClip> &background)
{
    // A null list counts as empty.
    const auto any = [](const auto &list) { return list && !list->empty(); };
    return {any(separated) || any(detectedMusic), any(noise) || hasBackgroundNoise, any(background)};
}

TimelineList<VideoTimelineSeparatedMusicClip> editorSeparatedAndNoiseClips(
    const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
    const TimelineList<VideoTimelineBackgroundNoiseClip> &noise)
{
    std::vector<VideoTimelineSeparatedMusicClip> all;
    if (separated)
        all = *separated;
    if (noise) {
        for (const VideoTimelineBackgroundNoiseClip &n : *noise) {
            VideoTimelineSeparatedMusicClip clip;
            clip.start = n.start;
            clip.end = n.end;
            clip.clipId = n.clipId;
            clip.gainDb = 1.0;
            all.push_back(std::move(clip));
        }
    }
    return makeTimelineList(std::move(all));
}

std::pair<double, double> editorMusicSeparationProbes(double start, double end)
{
    // The max keeps the upper limit from falling below the lower one, as std::clamp requires: 2 to
    // 5 gives 4.999, 2 to 2.0005 gives 2.
    const double last = std::clamp(end - 0.001, start, std::max(start, end));
    return {start, last};
}

} // namespace corvane::ui
