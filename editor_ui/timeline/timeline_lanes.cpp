/*
 * Computes what the timeline's lanes draw and how their clips move and trim, from model lists and
 * a zoom in pixels per second. The functions keep no state and change no clip: they return
 * indices, spans, id sets or signatures for the caller to use. Clips and segments whose end is not
 * after their start are left out of layout, culling, moves and stack counts. A trim takes two
 * steps, as backgroundTrimUpdate yields the span to show during the drag and backgroundTrimCommit
 * turns the last shown span into new source and timeline values.
 */
#include "editor_ui/timeline/timeline_lanes.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// Has the same value as TimelineGeometry::originX and must stay equal to it, or pills drift away
// from whatever is placed with timeToContentX.
constexpr double kLaneOrigin = 41; // content x of time 0
constexpr double kMinClipWidth = 8;
constexpr quint64 kSignatureSeed = 0x811C9DC5u;
constexpr quint64 kSignaturePrime = 16777619u;
constexpr quint64 kSignatureMask = 0x7FFFFFFFu;
constexpr double kStackShare = 0.9;

// Also false when either time is NaN.
bool isLive(double start, double end) { return end > start; }

// Mixes one value into a running 31-bit hash by xor and multiplication. Masking before the
// multiplication keeps the product below 2^56, so it cannot overflow, and the result stays
// non-negative as a qint64.
quint64 signatureStep(quint64 h, qint64 value)
{
    h = ((h ^ quint64(value)) & kSignatureMask) * kSignaturePrime;
    return h & kSignatureMask;
}

// Times that round to the same millisecond give the same signature, so tiny floating-point noise
// mostly goes unnoticed.
qint64 millis(double seconds) { return qint64(std::llround(seconds * 1000)); }

// The noise placeholder's amplitude pattern, in 28ths of the lane.
constexpr int kNoisePattern[64] = {2,  10, 12, 12, 2,  10, 6,  2,  12, 16, 12, 16, 16, 10, 14, 10,
                                   10, 14, 10, 14, 14, 10, 8,  8,  10, 10, 10, 12, 6,  6,  2,  6,
                                   6,  6,  6,  6,  12, 10, 12, 8,  6,  10, 12, 16, 12, 16, 16, 10,
                                   14, 10, 10, 14, 10, 14, 14, 10, 8,  8,  10, 10, 10, 12, 6,  6};

struct LiveBackgroundClip {
    QString clipId;
    double start = 0;
    double end = 0;
};

std::vector<LiveBackgroundClip> liveBackgroundClips(const std::vector<VideoTimelineBackgroundMusicClip> &clips)
{
    std::vector<LiveBackgroundClip> live;
    for (const auto &c : clips)
        if (isLive(c.timelineStart, c.timelineEnd))
            live.push_back({c.clipId, c.timelineStart, c.timelineEnd});
    return live;
}

} // namespace

bool isUnassignedSpeakerLabel(const QString &label)
{
    const QString l = label.trimmed().toLower();
    return l == QLatin1String("unassigned speaker") || l == QLatin1String("unknown speaker");
}

// A segment counts as unknown without a speaker id, with the caller's own label for unknown
// speakers, or with one of the two fixed English labels.
bool isUnknownSpeakerSegment(const VideoTimelineSpeakerSegment &segment, const QString &unknownSpeakerLabel)
{
    return !segment.speakerId || segment.label.trimmed() == unknownSpeakerLabel.trimmed() ||
           isUnassignedSpeakerLabel(segment.label);
}

// Pills come out ordered by lane and then start, each with the index of its segment in the input
// list. A pill starts 2 px after its segment and is 4 px narrower, then stretches over a following
// gap: at 10 px/s a segment 0 to 10 s has left 43 and width 96, and if the next drawn one starts
// at 12 s (x = 161) the width grows to 159 - 43 = 116.
std::vector<SpeakerPillLayout> layoutSpeakerPills(const std::vector<VideoTimelineSpeakerSegment> &segments,
                                                  double pixelsPerSecond, double fromSec, double toSec)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < segments.size(); ++i)
        if (isLive(segments[i].start, segments[i].end))
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return segments[a].lane != segments[b].lane ? segments[a].lane < segments[b].lane
                                                    : segments[a].start < segments[b].start;
    });
    const auto widthOf = [&](size_t i) { return (segments[i].end - segments[i].start) * pixelsPerSecond - 4; };
    const auto x = [&](double t) { return t * pixelsPerSecond + kLaneOrigin; };

    std::vector<SpeakerPillLayout> pills;
    std::optional<double> nextDrawnStart;
    std::optional<int> nextLane;
    // Walk backwards so each segment knows the next drawn start of its lane.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const VideoTimelineSpeakerSegment &s = segments[*it];
        // The first segment met in a lane going backwards is its last one and has no neighbour to
        // stretch to.
        if (nextLane != s.lane)
            nextDrawnStart.reset();
        nextLane = s.lane;
        double w = widthOf(*it);
        const bool drawable = w >= kSpeakerPillMinWidth;
        if (drawable && s.end >= fromSec && s.start <= toSec) {
            const double left = x(s.start) + 2;
            // The maximum keeps a pill at its own width when the next segment starts before this
            // one ends.
            if (nextDrawnStart)
                w = std::max(w, (x(*nextDrawnStart) - 2) - left);
            pills.push_back({*it, left, w, w > kSpeakerLabelMinWidth});
        }
        // Set even for segments outside the visible range, so a pill's width does not change as
        // its neighbour scrolls in or out. Segments too narrow to draw are skipped, and the pill
        // before them stretches across.
        if (drawable)
            nextDrawnStart = s.start;
    }
    std::reverse(pills.begin(), pills.end());
    return pills;
}

// Keeps the label in view while its pill is partly scrolled off to the left. The label's left edge
// follows visibleLeft but stops kSpeakerLabelMinWidth before the pill's right end; for a pill
// narrower than that it stays at the pill's own left.
QRectF speakerLabelRect(const QRectF &pill, double visibleLeft)
{
    const double left = std::max(pill.left(), std::min(visibleLeft, pill.right() - kSpeakerLabelMinWidth));
    return QRectF(left, pill.top(), pill.right() - left, pill.height()).adjusted(8, 3, -8, -5);
}

// Goes from the longest clip to the shortest and hides a clip that overlaps one already kept.
// Spans are widened to 8 px first, so clips apart in time can still collide: at 10 px/s, 2.0-2.2 s
// covers 20..28 px and 2.5-2.8 s covers 25..33 px, and the shorter first one is hidden.
QSet<QString> overlapCulledLaneClipIds(const std::vector<LaneClipSpan> &clips, double pixelsPerSecond)
{
    QSet<QString> hidden;
    if (!(pixelsPerSecond > 0))
        return hidden;
    std::vector<const LaneClipSpan *> live;
    for (const auto &c : clips)
        if (isLive(c.start, c.end))
            live.push_back(&c);
    // Start and id break ties, so that clips of equal length do not swap visibility when the input
    // order changes.
    std::sort(live.begin(), live.end(), [](const LaneClipSpan *a, const LaneClipSpan *b) {
        const double la = a->end - a->start, lb = b->end - b->start;
        if (la != lb)
            return la > lb;
        if (a->start != b->start)
            return a->start < b->start;
        return a->clipId < b->clipId;
    });
    std::vector<std::pair<double, double>> kept;
    for (const LaneClipSpan *c : live) {
        const double left = c->start * pixelsPerSecond;
        const double right = left + std::max(kMinClipWidth, (c->end - c->start) * pixelsPerSecond);
        // Strict comparisons let clips that merely touch both stay. Hidden clips are not in the
        // list, so they hide nothing themselves.
        const bool overlaps = std::any_of(kept.begin(), kept.end(),
                                          [&](const auto &k) { return left < k.second && right > k.first; });
        if (overlaps)
            hidden.insert(c->clipId);
        else
            kept.emplace_back(left, right);
    }
    return hidden;
}

QSet<QString> hiddenSeparatedClipIds(const std::vector<VideoTimelineSeparatedMusicClip> &clips,
                                     double pixelsPerSecond)
{
    std::vector<LaneClipSpan> music, noise;
    for (const auto &c : clips)
        (c.isNoiseClip() ? noise : music).push_back({c.clipId, c.end, c.start});
    // Music and noise are culled apart, so a noise clip cannot hide a music clip or the reverse.
    QSet<QString> hidden = overlapCulledLaneClipIds(music, pixelsPerSecond);
    hidden.unite(overlapCulledLaneClipIds(noise, pixelsPerSecond));
    return hidden;
}

// Covers id, start and end in list order: a reordered list generally gives another value, while a
// change to another field goes unnoticed. An empty list gives the seed. Different lists can
// collide, so equality is a strong hint and not a proof.
qint64 separatedClipSignature(const std::vector<VideoTimelineSeparatedMusicClip> &clips)
{
    quint64 h = kSignatureSeed;
    for (const auto &c : clips) {
        h = signatureStep(h, qint64(qHash(c.clipId) & kSignatureMask));
        h = signatureStep(h, millis(c.start));
        h = signatureStep(h, millis(c.end));
    }
    return qint64(h);
}

qint64 coverageSignature(const std::vector<TimelineSecondsRange> &ranges)
{
    quint64 h = kSignatureSeed;
    for (const auto &r : ranges) {
        h = signatureStep(h, millis(r.startSec));
        h = signatureStep(h, millis(r.endSec));
    }
    return qint64(h);
}

std::optional<int> clipWaveformBucketCount(double widthPx)
{
    if (!std::isfinite(widthPx) || widthPx <= 0)
        return std::nullopt;
    // One bucket per 2 px: 301 px give 151, a sliver of 0.5 px still gives 1, and 10000 px stop at
    // 4096.
    return int(std::clamp<double>(std::round(widthPx / 2), 1, 4096));
}

// Builds evenly spaced slots from a repeating pattern of 64 amplitudes, mirrored around zero, to
// stand in for a noise clip's waveform.
std::vector<TimelineWaveformSlot> placeholderNoiseWaveformSlots(double end, double start, double widthPx,
                                                                double pixelsPerSecond)
{
    std::vector<TimelineWaveformSlot> out;
    if (widthPx <= 0 || pixelsPerSecond <= 0 || end - start <= 0)
        return out;
    // Slots lie 3 px apart but at least 0.02 s: at 300 px/s, 3 px would be 0.01 s, so 0.02 s is
    // used and 2 s of clip need 101 slots instead of the 201 that 600 px would allow.
    const double step = std::max(0.02, 3 / pixelsPerSecond);
    const double count = std::min(std::ceil(widthPx / 3) + 1, std::ceil((end - start) / step) + 1);
    out.reserve(size_t(count));
    for (int i = 0; i < int(count); ++i) {
        const double a = std::clamp(kNoisePattern[i % 64] / 28.0, 0.0, 1.0);
        out.push_back({start + i * step, -a, a, TimelineWaveformStatus::ready});
    }
    return out;
}

// Returns new spans for the live clips, keyed by id, with the dragged clip near proposedStart and
// the others pushed aside; clips keep their lengths and order. An unknown or empty clip gives an
// empty result. Spans are written end first.
TimelineMovePreview resolveBackgroundMusicMovePreview(const std::vector<VideoTimelineBackgroundMusicClip> &clips,
                                                      const QString &clipId, double proposedStart, double limit)
{
    std::vector<LiveBackgroundClip> live = liveBackgroundClips(clips);
    std::sort(live.begin(), live.end(), [](const auto &a, const auto &b) {
        return a.start != b.start ? a.start < b.start : a.clipId < b.clipId;
    });
    const auto found = std::find_if(live.begin(), live.end(), [&](const auto &c) { return c.clipId == clipId; });
    TimelineMovePreview result;
    if (found == live.end())
        return result;
    const size_t i = size_t(found - live.begin());
    const size_t n = live.size();
    std::vector<double> len(n);
    for (size_t k = 0; k < n; ++k) {
        len[k] = std::max(live[k].end - live[k].start, 0.0);
        result[live[k].clipId] = {live[k].end, live[k].start};
    }
    const double a = proposedStart;
    if (a >= live[i].start) {
        // Moving right, the clip cannot start before its left neighbour's end, and room for it and
        // its followers is kept before the limit. With A 0-4, B 5-8, C 10-12 and limit 20,
        // dragging B to 9 gives B 9-12 and pushes C to 12-14.
        const double lower = i == 0 ? 0.0 : live[i - 1].end;
        double rest = 0;
        for (size_t k = i; k < n; ++k)
            rest += len[k];
        // If the remaining clips do not fit before the limit, the range shrinks to the lower
        // bound, which keeps the clamp valid.
        const double upper = std::max(lower, limit - rest);
        double previousEnd = 0;
        for (size_t k = i; k < n; ++k) {
            const double s = k == i ? std::clamp(a, lower, upper) : std::max(live[k].start, previousEnd);
            result[live[k].clipId] = {s + len[k], s};
            previousEnd = s + len[k];
        }
    } else {
        // Moving left, the clips before it can be packed against 0 but no further, so their total
        // length is the lowest start. In the same example, dragging C to 3 stops at 4 + 3 = 7: C
        // becomes 7-9, B 4-7, and A stays.
        double lower = 0;
        for (size_t k = 0; k < i; ++k)
            lower += len[k];
        const double next = i + 1 < n ? live[i + 1].start : limit;
        const double s = std::clamp(a, lower, std::max(lower, next - len[i]));
        result[live[i].clipId] = {s + len[i], s};
        double nextStart = s;
        for (size_t k = i; k-- > 0;) {
            const double e = std::min(live[k].end, nextStart);
            result[live[k].clipId] = {e, e - len[k]};
            nextStart = e - len[k];
        }
    }
    return result;
}

// Counts the clip itself, so the result is at least 1. The clip is measured at the given start and
// end, not at its stored place, which suits a drag in progress.
int overlapStackCount(const std::vector<VideoTimelineBackgroundMusicClip> &clips, const QString &clipId,
                      double start, double end)
{
    if (end - start <= 0)
        return 1;
    int count = 1;
    for (const auto &c : liveBackgroundClips(clips)) {
        if (c.clipId == clipId)
            continue;
        const double overlap = std::min(end, c.end) - std::max(start, c.start);
        const double shorter = std::min(end - start, c.end - c.start);
        // The overlap is compared with the shorter of the two: for a range 0-10, a clip 1-5 counts
        // (4 of 4 s), while 5-15 does not (5 of 10 s).
        if (overlap > 0 && overlap / shorter > kStackShare)
            ++count;
    }
    return count;
}

// Adds dt to the span shown so far, or to the clip's own when there is no preview, so dt is the
// step since the last update. Trimming goes inward only: for a clip 2-10 with a preview end of 9,
// a dt of 2 stops at 10. The opposite end is taken from the clip.
TimelineClipSpan backgroundTrimUpdate(const VideoTimelineBackgroundMusicClip &clip, bool leftHandle,
                                      std::optional<TimelineClipSpan> preview, double dt)
{
    const double from = preview ? preview->start : clip.timelineStart;
    const double to = preview ? preview->end : clip.timelineEnd;
    if (leftHandle)
        return {clip.timelineEnd,
                std::clamp(from + dt, clip.timelineStart,
                           std::max(clip.timelineStart, clip.timelineEnd - kMinimumTrimSeconds))};
    return {std::clamp(to + dt, std::min(clip.timelineEnd, clip.timelineStart + kMinimumTrimSeconds), clip.timelineEnd),
            clip.timelineStart};
}

// Moves the source point by as many seconds as the timeline edge moved. For a clip 2-10 playing
// source 5-13, a shown start of 4.5 gives source 7.5-13 at 4.5, and a shown end of 9 gives source
// 5-12 at 2. Nothing is returned when the edge did not really move.
std::optional<BackgroundTrimCommit> backgroundTrimCommit(const VideoTimelineBackgroundMusicClip &clip,
                                                         bool leftHandle, TimelineClipSpan shown)
{
    constexpr double kSame = 1e-9;
    if (leftHandle) {
        if (std::abs(shown.start - clip.timelineStart) <= kSame)
            return std::nullopt;
        return BackgroundTrimCommit{clip.sourceIn + (shown.start - clip.timelineStart), clip.sourceOut, shown.start};
    }
    if (std::abs(shown.end - clip.timelineEnd) <= kSame)
        return std::nullopt;
    return BackgroundTrimCommit{clip.sourceIn, clip.sourceOut - (clip.timelineEnd - shown.end), clip.timelineStart};
}

// Returns the parts of the segment outside the selection: for 0-10 and a selection 3-5, that is
// 0-3 and 5-10. A selection covering the segment leaves no range, and one that is absent or merely
// touches it leaves the whole segment.
std::vector<TimelineSecondsRange> musicVeilRanges(const VideoTimelineMusicSegment &segment,
                                                  const std::optional<TimelineSecondsRange> &selection)
{
    std::vector<TimelineSecondsRange> out;
    const auto add = [&](double startSec, double endSec) {
        if (endSec > startSec)
            out.push_back({endSec, startSec});
    };
    if (selection && segment.start < selection->endSec && segment.end > selection->startSec) {
        if (segment.start < selection->startSec)
            add(segment.start, selection->startSec);
        if (segment.end > selection->endSec)
            add(selection->endSec, segment.end);
    } else {
        add(segment.start, segment.end);
    }
    return out;
}

std::optional<TimelinePillSpan> selectionPillSpan(const TimelineMsRange &selection, double pixelsPerSecond)
{
    const double w = (selection.endMs - selection.startMs) / 1000.0 * pixelsPerSecond;
    // An empty or reversed selection, or a zoom of 0, has no pill. A tiny one is widened to 4 px:
    // 10 ms at 100 px/s would be just 1 px.
    if (!(w > 0))
        return std::nullopt;
    return TimelinePillSpan{selection.startMs / 1000.0 * pixelsPerSecond + kLaneOrigin, std::max(w, 4.0)};
}

} // namespace corvane::ui
