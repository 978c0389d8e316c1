#pragma once

// The editor view's arithmetic around its timeline: the zoom stepper's
// percent, the collapse handle's drag and where it settles, which lanes the
// timeline area makes room for, and the probe points of a music separation.

#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/timeline/timeline_zoom.h"

#include <utility>

namespace corvane::ui {

// The zoom's place between the bounds, 0..100 on a logarithmic scale; 0 when
// the bounds leave no room.
double editorTimelineZoomPercent(double zoom, TimelineZoomBounds bounds);

// Collapse progress (1 expanded) while the handle is dragged: dragging up
// expands, a full collapse takes `travel` px.
double editorCollapseDragValue(double startValue, double startY, double currentY, double travel);
// Where the timeline settles: a fling faster than 250 px/s decides (up
// expands, down collapses), otherwise the nearer end.
double editorCollapseSettleTarget(double value, double velocityY);
// A tap on the handle toggles.
double editorCollapseTapTarget(double value);

// The clip lanes the timeline area has to make room for.
struct EditorTimelineLaneFlags {
    bool separatedMusic = false;
    bool backgroundNoise = false;
    bool backgroundMusic = false;
    bool operator==(const EditorTimelineLaneFlags &) const = default;
};
EditorTimelineLaneFlags editorTimelineLaneFlags(const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
                                                const TimelineList<VideoTimelineMusicSegment> &detectedMusic,
                                                const TimelineList<VideoTimelineBackgroundNoiseClip> &noise,
                                                bool hasBackgroundNoise,
                                                const TimelineList<VideoTimelineBackgroundMusicClip> &background);

// The music clips followed by the noise clips in the music clips' form
// (same span and id, gain 1.0, both state indices 0).
TimelineList<VideoTimelineSeparatedMusicClip> editorSeparatedAndNoiseClips(
    const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
    const TimelineList<VideoTimelineBackgroundNoiseClip> &noise);

// The two timeline positions whose words bound a detected music span: its
// start, and 1 ms before its end (never before the start).
std::pair<double, double> editorMusicSeparationProbes(double start, double end);

} // namespace corvane::ui
