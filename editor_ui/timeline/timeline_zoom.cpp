/*
 * Turns a viewport width and a duration into zoom limits in pixels per second, and keeps the
 * opening zoom and each later step inside them.
 */
#include "editor_ui/timeline/timeline_zoom.h"

#include <algorithm>

namespace corvane::ui {

TimelineZoomBounds timelineZoomBounds(double viewportWidth, double durationSeconds)
{
    if (!(viewportWidth > 0) || !(durationSeconds > 0))
        return {1, 100};
    // 900 px over two hours gives 900 / 3600 = 0.25; 1000 px over 5 s gives 200, which then is the
    // maximum too.
    const double min = viewportWidth / std::min(durationSeconds, 3600.0);
    return {min, std::max(min, 100.0)};
}

double initialTimelineZoom(TimelineZoomBounds bounds, double durationSeconds, double viewportWidth)
{
    const double zoom = viewportWidth / std::min(durationSeconds, 300.0);
    return std::clamp(zoom, bounds.min, bounds.max);
}

double timelineZoomIn(double pixelsPerSecond, TimelineZoomBounds bounds)
{
    return std::clamp(pixelsPerSecond * kTimelineZoomInFactor, bounds.min, bounds.max);
}

double timelineZoomOut(double pixelsPerSecond, TimelineZoomBounds bounds)
{
    return std::clamp(pixelsPerSecond * kTimelineZoomOutFactor, bounds.min, bounds.max);
}

} // namespace corvane::ui
