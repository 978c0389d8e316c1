/*
 * Plain arithmetic between seconds, pixels, heights and scroll offsets; it holds no state, so the
 * calls need no order. contentWidth feeds maxScrollOffset, which bounds the offsets panTarget
 * gives, and tracksHeight feeds heightFor, from which the whole height and the drag travel follow.
 * An empty optional from the follow and pan rules means the view stays where it is.
 */
#include "editor_ui/timeline/timeline_geometry.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

double TimelineGeometry::contentXToSeconds(double contentX, double pixelsPerSecond, double durationSeconds)
{
    // Written as a negation so that a NaN zoom also ends here, as zero does, before the division.
    if (!(pixelsPerSecond > 0))
        return 0;
    return std::clamp((contentX - originX) / pixelsPerSecond, 0.0, std::max(0.0, durationSeconds));
}

double TimelineGeometry::contentWidth(double viewportWidth, double durationSeconds, double pixelsPerSecond)
{
    // Short content is widened to the viewport, which makes maxScrollOffset 0: 5 s at 100 px/s
    // need 557 px, so a 1000 px view does not scroll.
    return std::max(viewportWidth, durationSeconds * pixelsPerSecond + originX + trailingInset);
}

double TimelineGeometry::maxScrollOffset(double viewportWidth, double durationSeconds, double pixelsPerSecond)
{
    return std::max(0.0, contentWidth(viewportWidth, durationSeconds, pixelsPerSecond) - viewportWidth);
}

double TimelineGeometry::tracksHeight(double progress, int clipLanes)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    return mediaTop * p + mediaHeight * p + clipLanes * (laneGap * p + laneHeight * p);
}

double TimelineGeometry::heightFor(double progress, int clipLanes)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    // The collapsed strip fades in as the rest shrinks: at p = 0.5 without clip lanes the height
    // is 5 + 68 + 8 + 8 = 89.
    return headroom * p + tracksHeight(p, clipLanes) + (1 - p) * collapsedStrip + scrollbarGutter * p;
}

double TimelineGeometry::contentHeightForProgress(double progress, bool hasSeparatedMusic, bool hasBackgroundNoise,
                                                  bool hasBackgroundMusic)
{
    return heightFor(progress, int(hasSeparatedMusic) + int(hasBackgroundNoise) + int(hasBackgroundMusic));
}

double TimelineGeometry::collapseDragTravel() { return contentHeightForProgress(1) - contentHeightForProgress(0); }

double TimelineGeometry::edgePanStrength(double localX, double viewportWidth)
{
    // The left edge is tested first, so it wins where a narrow viewport makes the two zones
    // overlap. At x = 12 the strength is 1 - 12/48 = 0.75.
    if (localX < edgePanZone)
        return 1 - std::clamp(localX / edgePanZone, 0.0, 1.0);
    if (localX > viewportWidth - edgePanZone)
        return 1 - std::clamp((viewportWidth - localX) / edgePanZone, 0.0, 1.0);
    return 0;
}

double TimelineGeometry::edgePanSpeed(double localX, double viewportWidth)
{
    if (localX < edgePanZone)
        return -edgePanMaxStep * (1 - std::clamp(localX / edgePanZone, 0.0, 1.0));
    if (localX > viewportWidth - edgePanZone)
        return edgePanMaxStep * (1 - std::clamp((viewportWidth - localX) / edgePanZone, 0.0, 1.0));
    return 0;
}

// Needs maxOffset >= 0, or the clamps get a reversed range; maxScrollOffset keeps to that. With w
// = 1000 and offset 500, a playhead at 1330 is past 1320, so the target is 1330 - 800 = 530.
std::optional<double> TimelineGeometry::followTarget(double c, double offset, double w, double maxOffset)
{
    double target;
    if (c < offset + followLowFraction * w)
        target = std::clamp(c - 0.2 * w, 0.0, maxOffset);
    else if (c > offset + followHighFraction * w)
        target = std::clamp(c - 0.8 * w, 0.0, maxOffset);
    else
        return std::nullopt;
    if (std::abs(target - offset) <= followMinStep)
        return std::nullopt;
    return target;
}

std::optional<double> TimelineGeometry::panTarget(double seconds, double fraction, double offset, double w,
                                                  double pps, double d)
{
    if (!(pps > 0) || !(d > 0))
        return std::nullopt;
    const double x = timeToContentX(seconds, pps);
    const double m = maxScrollOffset(w, d, pps);
    double target = std::clamp(x - w * fraction, 0.0, m);
    // Near the start the view goes fully to 0, so the inset shows too: with w = 1000, fraction
    // 0.35 and 100 px/s, second 3.5 would otherwise give 391 - 350 = 41.
    if (seconds <= w * fraction / pps)
        target = 0;
    else if (seconds >= d - w * fraction / pps)
        target = m;
    if (std::abs(target) < 0.5)
        target = 0;
    else if (std::abs(target - m) < 0.5)
        target = m;
    if (std::abs(target - offset) <= 1)
        return std::nullopt;
    return target;
}

RulerTickSteps rulerTickSteps(double pps)
{
    static constexpr RulerTickSteps steps[] = {{5, 1}, {10, 2}, {15, 3}, {30, 6}, {60, 12}, {120, 30}, {300, 60}};
    // At 20 px/s a major step needs 6.4 s, so (10, 2) is taken.
    if (pps > 0)
        for (const auto &s : steps)
            if (s.major >= 128 / pps)
                return s;
    return {300, 60};
}

} // namespace corvane::ui
