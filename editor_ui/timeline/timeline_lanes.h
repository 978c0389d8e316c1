#pragma once

// The pure rules of the timeline's lanes: where each lane sits, how speaker
// pills stretch, which clips are hidden where they would overlap on screen,
// how a background clip moves and trims, the clip waveform keys and the
// marks over the whole-mix waveform. Nothing here draws or keeps state.

#include "editor_ui/timeline/timeline_models.h"

#include <QRectF>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace corvane::ui {

// Tops and heights of the lanes for a collapse progress p (every length
// scales with p). Clip lanes follow the media lane in the order music,
// noise, background music, each only when present.
struct TimelineLaneStack {
    double progress = 1;
    bool musicLane = false;
    bool noiseLane = false;
    bool backgroundLane = false;

    double speakerTop() const { return 28 * progress; }
    double laneHeight() const { return 28 * progress; }
    double laneGap() const { return 4 * progress; }
    double clipTop() const { return 140 * progress; }
    double noiseTop() const { return clipTop() + (musicLane ? 32 * progress : 0); }
    double backgroundTop() const { return clipTop() + clipLaneCount() * 32 * progress; }
    int clipLaneCount() const { return int(musicLane) + int(noiseLane); }
    int occupiedLaneCount() const { return clipLaneCount() + int(backgroundLane); }
};

// "unassigned speaker" or "unknown speaker", in any capitals, blanks around.
bool isUnassignedSpeakerLabel(const QString &label);
// No speaker id, the unknown-speaker text as label, or an unassigned label.
bool isUnknownSpeakerSegment(const VideoTimelineSpeakerSegment &segment, const QString &unknownSpeakerLabel);

// One pill to draw: the segment's index, its content x and width.
struct SpeakerPillLayout {
    size_t index = 0;
    double left = 0;
    double width = 0;
    bool showsLabel = false;
};
inline constexpr double kSpeakerPillMinWidth = 3;
inline constexpr double kSpeakerLabelMinWidth = 60; // a label needs more than this

// Where a pill's label goes: inset 8 left and right, 3 top and 5 bottom. A
// pill that starts left of the visible part (content x `visibleLeft`) keeps
// its label at the visible left edge, as long as the label's minimum width
// of the pill is left after it.
QRectF speakerLabelRect(const QRectF &pill, double visibleLeft);

// The pills of the segments that reach into fromSec..toSec. A run too short
// to draw (under 7 px of time) is left out and the pill before it stretches
// over it, and over any gap, to 4 px before the next drawn pill.
std::vector<SpeakerPillLayout> layoutSpeakerPills(const std::vector<VideoTimelineSpeakerSegment> &segments,
                                                  double pixelsPerSecond, double fromSec, double toSec);

// A clip as the overlap culling sees it.
struct LaneClipSpan {
    QString clipId;
    double end = 0;
    double start = 0;
};

// The ids to hide so that clips of one lane never overlap on screen: the
// longest clip wins, then the earlier start, then the smaller id. Clips are
// at least 8 px wide on screen.
QSet<QString> overlapCulledLaneClipIds(const std::vector<LaneClipSpan> &clips, double pixelsPerSecond);

// The hidden clips of both lanes: music and noise clips are culled apart.
QSet<QString> hiddenSeparatedClipIds(const std::vector<VideoTimelineSeparatedMusicClip> &clips,
                                     double pixelsPerSecond);

// The order-sensitive hash of the separated clips (id, start and end in ms)
// and of the stem-covered ranges; equal inputs give equal values.
qint64 separatedClipSignature(const std::vector<VideoTimelineSeparatedMusicClip> &clips);
qint64 coverageSignature(const std::vector<TimelineSecondsRange> &ranges);

// One bucket per 2 px, 1 to 4096; none unless the width is finite and positive.
std::optional<int> clipWaveformBucketCount(double widthPx);

// The noise pattern shown for a noise clip whose waveform has not arrived.
std::vector<TimelineWaveformSlot> placeholderNoiseWaveformSlots(double end, double start, double widthPx,
                                                                double pixelsPerSecond);

// A displayed span of a clip.
struct TimelineClipSpan {
    double end = 0;
    double start = 0;
    bool operator==(const TimelineClipSpan &) const = default;
};
using TimelineMovePreview = std::map<QString, TimelineClipSpan>;

// Every live clip's span after moving `clipId` to `proposedStart`: clips
// keep their order and lengths, neighbours are pushed along in a chain, the
// chain stays within 0..limit. Empty when the clip is not a live clip.
TimelineMovePreview resolveBackgroundMusicMovePreview(const std::vector<VideoTimelineBackgroundMusicClip> &clips,
                                                      const QString &clipId, double proposedStart, double limit);

// 1 plus the other live clips whose overlap with start..end exceeds 90 % of
// the shorter length; 1 for an empty span.
int overlapStackCount(const std::vector<VideoTimelineBackgroundMusicClip> &clips, const QString &clipId,
                      double start, double end);

// A trim only shortens a clip, to 0.1 s at least.
inline constexpr double kMinimumTrimSeconds = 0.1;
// The displayed span after moving a trim handle by dt seconds from the
// current preview (the committed span when there is none).
TimelineClipSpan backgroundTrimUpdate(const VideoTimelineBackgroundMusicClip &clip, bool leftHandle,
                                      std::optional<TimelineClipSpan> preview, double dt);

// What a finished trim sends; none when the span did not change.
struct BackgroundTrimCommit {
    double sourceInSeconds = 0;
    double sourceOutSeconds = 0;
    double timelineStartSeconds = 0;
    bool operator==(const BackgroundTrimCommit &) const = default;
};
std::optional<BackgroundTrimCommit> backgroundTrimCommit(const VideoTimelineBackgroundMusicClip &clip,
                                                         bool leftHandle, TimelineClipSpan shown);

// The veils of one detected-music segment: split around a selection that
// overlaps it, whole otherwise. Empty veils are left out.
std::vector<TimelineSecondsRange> musicVeilRanges(const VideoTimelineMusicSegment &segment,
                                                  const std::optional<TimelineSecondsRange> &selection);

// The selection pill's content x and width: at least 4 px, none when the
// selection is empty.
struct TimelinePillSpan {
    double x = 0;
    double width = 0;
};
std::optional<TimelinePillSpan> selectionPillSpan(const TimelineMsRange &selection, double pixelsPerSecond);

} // namespace corvane::ui
