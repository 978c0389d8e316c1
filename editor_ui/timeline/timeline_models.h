#pragma once

// The timeline's records. Every record is immutable once built; lists travel
// as shared pointers to const vectors, so a view notices new lane data by a
// different list object, never by comparing contents.

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

template<typename T>
using TimelineList = std::shared_ptr<const std::vector<T>>;

template<typename T>
TimelineList<T> makeTimelineList(std::vector<T> items)
{
    return std::make_shared<const std::vector<T>>(std::move(items));
}

// One run of one speaker on the speaker lane.
struct VideoTimelineSpeakerSegment {
    int lane = 0;
    std::optional<QString> speakerId; // absent: speech no speaker was assigned to
    QString label;
    double start = 0;
    double end = 0;
    QColor color;
};

// A span where the engine detected music.
struct VideoTimelineMusicSegment {
    double start = 0;
    double end = 0;
};

// Music the engine separated out of the speech track. Background-noise
// clips travel in the same form with an id beginning "bgn_", gain 1.0 and
// both state indices 0.
struct VideoTimelineSeparatedMusicClip {
    double start = 0;
    double end = 0;
    QString clipId;
    double gainDb = 0;
    qint64 startStateIndex = 0;
    qint64 endStateIndex = 0;

    bool isNoiseClip() const { return clipId.startsWith(QStringLiteral("bgn_")); }
};

// A music file placed under the recording, with its trim in the source.
struct VideoTimelineBackgroundMusicClip {
    double timelineStart = 0;
    double timelineEnd = 0;
    QString clipId;
    double gainDb = 0;
    double sourceIn = 0;
    double sourceOut = 0;
};

// A noise clip produced by noise separation (id begins "bgn_").
struct VideoTimelineBackgroundNoiseClip {
    double start = 0;
    double end = 0;
    QString clipId;
};

// One clip of a move of background-music clips: its new start.
struct TimelineBackgroundClipMove {
    QString clipId;
    double timelineStartSeconds = 0;
    bool operator==(const TimelineBackgroundClipMove &) const = default;
};

// A stretch of audio imported into the recording.
struct VideoTimelineImportedSegment {
    double start = 0;
    double end = 0;
};

// What loadTimelineData returns, lists in this order.
struct TimelineLoadResult {
    TimelineList<VideoTimelineSpeakerSegment> speakerSegments;
    TimelineList<VideoTimelineMusicSegment> musicSegments;
    TimelineList<VideoTimelineSeparatedMusicClip> separatedMusicClips;
    TimelineList<VideoTimelineBackgroundMusicClip> backgroundMusicClips;
    TimelineList<VideoTimelineBackgroundNoiseClip> backgroundNoiseClips;
};

// One bucket as a waveform resolver returns it.
struct TimelineWaveformSample {
    double timelineSeconds = 0;
    double minAmplitude = 0;
    double maxAmplitude = 0;
};

enum class TimelineWaveformStatus { ready, failed };

// One bucket as caches and painters hold it. A failed bucket is a
// placeholder the engine did not deliver; its min and max are 0.
struct TimelineWaveformSlot {
    double seconds = 0;
    double min = 0;
    double max = 0;
    TimelineWaveformStatus status = TimelineWaveformStatus::ready;
};

// A time range in seconds (stem coverage, music ranges, a selection).
struct TimelineSecondsRange {
    double endSec = 0;
    double startSec = 0;
    bool operator==(const TimelineSecondsRange &) const = default;
};

// A time range in milliseconds (the transcript's selected words).
struct TimelineMsRange {
    int endMs = 0;
    int startMs = 0;
    bool operator==(const TimelineMsRange &) const = default;
};

} // namespace corvane::ui
