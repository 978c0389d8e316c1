#pragma once

// How time maps to pixels on the timeline, its heights, and the pure rules of
// following, panning and edge panning. The content starts with a 41 px inset
// before time 0 and ends 16 px after the last second.

#include <optional>

namespace corvane::ui {

struct TimelineGeometry {
    static constexpr double originX = 41;
    static constexpr double trailingInset = 16;
    static constexpr double headroom = 10;
    static constexpr double rulerHeight = 20;
    static constexpr double speakerTop = 28;
    static constexpr double laneHeight = 28;
    static constexpr double laneGap = 4;
    static constexpr double mediaTop = 60;
    static constexpr double mediaHeight = 76;
    static constexpr double clipTop = 140; // media top + media height + gap
    static constexpr double collapsedStrip = 16;
    static constexpr double scrollbarGutter = 16;
    static constexpr double collapsedThreshold = 0.001;

    static constexpr double edgePanZone = 48;
    static constexpr double edgePanMaxStep = 14;
    static constexpr int edgePanIntervalMs = 16;
    static constexpr double followLowFraction = 0.18;
    static constexpr double followHighFraction = 0.82;
    static constexpr double followMinStep = 6;
    static constexpr double syncFraction = 0.35;
    static constexpr double jumpSeconds = 0.12;

    static double timeToContentX(double seconds, double pixelsPerSecond)
    {
        return seconds * pixelsPerSecond + originX;
    }
    // Clamped to 0..duration.
    static double contentXToSeconds(double contentX, double pixelsPerSecond, double durationSeconds);
    static double contentWidth(double viewportWidth, double durationSeconds, double pixelsPerSecond);
    static double maxScrollOffset(double viewportWidth, double durationSeconds, double pixelsPerSecond);

    // Tracks height for a collapse progress p and n clip lanes present.
    static double tracksHeight(double progress, int clipLanes);
    // The whole timeline's height: 162 + 32 n expanded, 16 collapsed.
    static double contentHeightForProgress(double progress, bool hasSeparatedMusic = false,
                                           bool hasBackgroundNoise = false, bool hasBackgroundMusic = false);
    static double heightFor(double progress, int clipLanes);
    // The drag distance of a full collapse: 146.
    static double collapseDragTravel();

    // Edge-pan strength 0..1 at a local x (1 at and beyond an edge).
    static double edgePanStrength(double localX, double viewportWidth);
    // The scroll step of one edge-pan tick: negative near the left edge.
    static double edgePanSpeed(double localX, double viewportWidth);

    // Follow while playing: the new offset, or nothing when the playhead's
    // centre stays within 18..82 % of the width or the step is 6 px or less.
    static std::optional<double> followTarget(double playheadCenterX, double offset, double viewportWidth,
                                              double maxOffset);

    // The offset that puts `seconds` at `fraction` of the width; nothing when
    // the view is within 1 px of it already.
    static std::optional<double> panTarget(double seconds, double fraction, double offset, double viewportWidth,
                                           double pixelsPerSecond, double durationSeconds);
};

// Major and minor ruler steps in seconds.
struct RulerTickSteps {
    double major = 0;
    double minor = 0;
    bool operator==(const RulerTickSteps &) const = default;
};

// The first pair whose major step is at least 128 px wide; (300, 60) else.
RulerTickSteps rulerTickSteps(double pixelsPerSecond);

} // namespace corvane::ui
