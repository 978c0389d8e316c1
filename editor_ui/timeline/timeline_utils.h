#pragma once

#include "editor_ui/timeline/timeline_models.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace corvane::ui {

// The whole-mix waveform source: buckets of the edited timeline between two
// times. Engine errors reach the caller as exceptions.
using TimelineWaveformResolverFn =
    std::function<QCoro::Task<std::vector<TimelineWaveformSample>>(double startTimelineSec, double endTimelineSec,
                                                                   int bucketCount)>;
// Held by pointer: a new resolver object is a change of input, the same
// object is not.
using TimelineWaveformResolver = std::shared_ptr<const TimelineWaveformResolverFn>;

// Fits cached slots to a new bucket count over start..end (note the order of
// the last two arguments): each output slot takes the least min, greatest
// max and first status of the source slots it covers, at least one of them.
std::vector<TimelineWaveformSlot> resampleWaveformSlots(const std::vector<TimelineWaveformSlot> &slotList,
                                                        int bucketCount, double endSeconds, double startSeconds);

// The length the timeline shows: the greatest of the duration, 0 and the end
// of every background-music clip.
double timelineEffectiveDurationSeconds(const std::vector<VideoTimelineBackgroundMusicClip> &clips,
                                        double durationSeconds);
double timelineEffectiveDurationSeconds(const TimelineList<VideoTimelineBackgroundMusicClip> &clips,
                                        double durationSeconds);

} // namespace corvane::ui
