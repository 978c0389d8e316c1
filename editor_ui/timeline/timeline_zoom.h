#pragma once

namespace corvane::ui {

// Zoom bounds in pixels per second.
struct TimelineZoomBounds {
    double min = 1;
    double max = 100;
    bool operator==(const TimelineZoomBounds &) const = default;
};

inline constexpr double kTimelineZoomInFactor = 1.25;
inline constexpr double kTimelineZoomOutFactor = 0.8;

// At the minimum the whole recording, or its first hour, fills the width;
// the maximum is 100 px per second unless the minimum is already larger.
TimelineZoomBounds timelineZoomBounds(double viewportWidth, double durationSeconds);

// A recording opens showing its first five minutes across the width, or all
// of it when shorter, within the bounds.
double initialTimelineZoom(TimelineZoomBounds bounds, double durationSeconds, double viewportWidth);

// One step of the zoom buttons and the wheel, within the bounds.
double timelineZoomIn(double pixelsPerSecond, TimelineZoomBounds bounds);
double timelineZoomOut(double pixelsPerSecond, TimelineZoomBounds bounds);

} // namespace corvane::ui
