/*
 * Fits waveform slots to a new bucket count by merging or repeating them, and works out the length
 * to show once background-music clips are counted in.
 */
#include "editor_ui/timeline/timeline_utils.h"

#include <algorithm>

namespace corvane::ui {

std::vector<TimelineWaveformSlot> resampleWaveformSlots(const std::vector<TimelineWaveformSlot> &slotList,
                                                        int bucketCount, double endSeconds, double startSeconds)
{
    std::vector<TimelineWaveformSlot> out;
    // Written as a negated comparison, so a NaN time also gives an empty result.
    if (slotList.empty() || bucketCount < 1 || !(endSeconds > startSeconds))
        return out;
    const qint64 n = qint64(slotList.size());
    const double step = (endSeconds - startSeconds) / bucketCount;
    out.reserve(size_t(bucketCount));
    for (qint64 i = 0; i < bucketCount; ++i) {
        const qint64 from = i * n / bucketCount;
        // Each bucket covers at least one slot: 5 slots in 2 buckets give 0..1 and 2..4, while 2
        // slots in 4 buckets give slots 0, 0, 1, 1.
        const qint64 to = std::max(from + 1, (i + 1) * n / bucketCount);
        TimelineWaveformSlot slot = slotList[size_t(from)];
        for (qint64 k = from + 1; k < to && k < n; ++k) {
            slot.min = std::min(slot.min, slotList[size_t(k)].min);
            slot.max = std::max(slot.max, slotList[size_t(k)].max);
        }
        slot.seconds = startSeconds + double(i) * step;
        out.push_back(slot);
    }
    return out;
}

double timelineEffectiveDurationSeconds(const std::vector<VideoTimelineBackgroundMusicClip> &clips,
                                        double durationSeconds)
{
    // A negative or NaN duration counts as 0.
    double d = std::max(0.0, durationSeconds);
    for (const auto &clip : clips)
        d = std::max(d, clip.timelineEnd);
    return d;
}

double timelineEffectiveDurationSeconds(const TimelineList<VideoTimelineBackgroundMusicClip> &clips,
                                        double durationSeconds)
{
    static const std::vector<VideoTimelineBackgroundMusicClip> none;
    return timelineEffectiveDurationSeconds(clips ? *clips : none, durationSeconds);
}

} // namespace corvane::ui
