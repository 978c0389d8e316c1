/*
 * Turns the engine's timeline segments and clip records into the lists that the timeline's lanes
 * show. Speaker and music spans are filtered, sorted and then merged in one pass that compares a
 * span only with the last merged one, so the sort has to come first. Clips are converted one by
 * one in the engine's order without merging, and entries without length are dropped. Two thin
 * adapters at the end tie the load and the waveform lookup to the editor's engine handle.
 */
#include "editor_ui/timeline/timeline_loader.h"

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/engine/editor_engine_handle.h"

#include <algorithm>

namespace corvane::ui {

namespace {
// Seconds, inclusive: a pause of exactly 1.0 between two runs of one speaker still joins them.
constexpr double kSpeakerMergeGap = 1.0;
// Seconds, exclusive: a pause of exactly 2.0 keeps two music ranges apart.
constexpr double kMusicMergeGap = 2.0;

QString qs(const std::string &s) { return QString::fromStdString(s); }

std::optional<QString> qsOpt(const std::optional<std::string> &s)
{
    if (!s)
        return std::nullopt;
    return qs(*s);
}
} // namespace

QStringList timelineSpeakerIds(const std::vector<engine::ApiTimelineSegment> &segments)
{
    QStringList ids;
    for (const auto &segment : segments)
        for (const auto &span : segment.speakerSpans)
            if (span.speakerId)
                ids.append(qs(*span.speakerId));
    ids.sort();
    ids.removeDuplicates();
    return ids;
}

std::vector<VideoTimelineSpeakerSegment> buildTimelineSpeakerSegments(
    const std::vector<engine::ApiTimelineSegment> &segments, const TimelineSpeakerContacts &contacts,
    const TimelineSpeakerColorFn &colorForSpeaker, const QString &unknownSpeakerLabel)
{
    // Spans without an id share this key in the label cache; their contact stays null, so the
    // cached text is the unknown-speaker label.
    static const QString unknownKey = QStringLiteral("__unknown_speaker");
    QHash<QString, QString> labels; // one load's labels, by speaker id
    std::vector<VideoTimelineSpeakerSegment> spans;
    for (const auto &segment : segments) {
        if (segment.isImported)
            continue;
        for (const auto &span : segment.speakerSpans) {
            // The negated test also drops spans with a NaN bound, which would break the ordering
            // that the sort below relies on.
            if (!(span.end > span.start))
                continue;
            const std::optional<QString> id = qsOpt(span.speakerId);
            const SpeakerContact *contact = nullptr;
            if (id) {
                const auto it = contacts.constFind(*id);
                if (it != contacts.constEnd())
                    contact = &it.value();
            }
            const QString key = id.value_or(unknownKey);
            auto label = labels.constFind(key);
            if (label == labels.constEnd()) {
                // A name of blanks only trims to empty and falls back just as a missing contact
                // does.
                const QString name = contact ? contact->displayName.trimmed() : QString();
                label = labels.insert(key, name.isEmpty() ? unknownSpeakerLabel : name);
            }
            VideoTimelineSpeakerSegment out;
            out.lane = 0;
            out.speakerId = id;
            out.label = label.value();
            out.start = span.start;
            out.end = span.end;
            // Calling an empty std::function would throw, so without a colour function the span
            // gets an invalid QColor.
            out.color = colorForSpeaker ? colorForSpeaker(id, contact) : QColor();
            spans.push_back(std::move(out));
        }
    }
    // Sorted through indices: the spans themselves are moved only once.
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&spans](size_t ia, size_t ib) {
        const auto &a = spans[ia];
        const auto &b = spans[ib];
        if (a.lane != b.lane)
            return a.lane < b.lane;
        if (a.start != b.start)
            return a.start < b.start;
        return a.end < b.end;
    });
    std::vector<VideoTimelineSpeakerSegment> merged;
    merged.reserve(spans.size());
    for (const size_t index : order) {
        auto &span = spans[index];
        if (!merged.empty()) {
            auto &last = merged.back();
            // Another speaker in between keeps two runs apart. With A at 0-2 and 2.8-4, 2.8 <= 3.0
            // joins them to 0-4, but a B starting at 2.5 would leave three runs. The joined run
            // keeps the label and colour of its first span.
            if (last.speakerId == span.speakerId && span.start <= last.end + kSpeakerMergeGap) {
                // A span can lie inside the run: 0-10 followed by 2-4 must stay 0-10, hence the
                // max.
                last.end = std::max(last.end, span.end);
                continue;
            }
        }
        // Each index occurs once in the order, so a moved-from span is not read again.
        merged.push_back(std::move(span));
    }
    return merged;
}

std::vector<VideoTimelineMusicSegment> buildTimelineMusicSegments(
    const std::vector<engine::ApiTimelineSegment> &segments)
{
    std::vector<VideoTimelineMusicSegment> ranges;
    for (const auto &segment : segments)
        for (const auto &range : segment.musicRanges)
            if (range.end > range.start)
                ranges.push_back({range.start, range.end});
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    std::vector<VideoTimelineMusicSegment> merged;
    merged.reserve(ranges.size());
    for (const auto &range : ranges) {
        // Overlapping ranges give a negative gap and merge too. After 0-5, a range from 6.9 joins,
        // while one from 7.0 starts a new entry.
        if (!merged.empty() && range.start - merged.back().end < kMusicMergeGap) {
            merged.back().end = std::max(merged.back().end, range.end);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

std::vector<VideoTimelineSeparatedMusicClip> toTimelineSeparatedClips(
    const std::vector<engine::ApiSeparatedMusicClip> &clips)
{
    std::vector<VideoTimelineSeparatedMusicClip> out;
    // The braces fill the record by position, so the values must follow the order of its fields.
    for (const auto &c : clips)
        if (c.end > c.start)
            out.push_back({c.start, c.end, qs(c.clipId), double(c.gain), qint64(c.startStateIndex),
                           qint64(c.endStateIndex)});
    return out;
}

std::vector<VideoTimelineBackgroundMusicClip> toTimelineBackgroundClips(
    const std::vector<engine::ApiBackgroundClip> &clips)
{
    std::vector<VideoTimelineBackgroundMusicClip> out;
    for (const auto &c : clips)
        if (c.timelineEnd > c.timelineStart)
            out.push_back({c.timelineStart, c.timelineEnd, qs(c.clipId), double(c.gain), c.sourceIn, c.sourceOut});
    return out;
}

std::vector<VideoTimelineBackgroundNoiseClip> toTimelineNoiseClips(
    const std::vector<engine::ApiBackgroundNoiseClip> &clips)
{
    std::vector<VideoTimelineBackgroundNoiseClip> out;
    for (const auto &c : clips)
        if (c.end > c.start)
            out.push_back({c.start, c.end, qs(c.clipId)});
    return out;
}

QCoro::Task<TimelineLoadResult> loadTimelineData(EditorEngineHandle &handle, TimelineSpeakerColorFn colorForSpeaker,
                                                 TimelineContactsLoader loadContacts, const EditorStrings &strings)
{
    // The explicit template argument picks the generic loader instead of this overload. The handle
    // is passed on by reference and must outlive the task; the label is passed by value.
    co_return co_await loadTimelineData<EditorEngineHandle>(handle, std::move(colorForSpeaker), std::move(loadContacts),
                                                             strings.unknownSpeakerLabel);
}

TimelineWaveformResolver createWaveformResolver(std::shared_ptr<EditorEngineHandle> handle)
{
    return std::make_shared<const TimelineWaveformResolverFn>(
        [handle](double start, double end, int count) -> QCoro::Task<std::vector<TimelineWaveformSample>> {
            // A lambda's captures live in the closure, not in the coroutine frame, so this copy
            // has to be made before the first co_await: the resolver may be released while the
            // call is pending.
            const auto keep = handle; // the frame keeps the handle alive
            // A negative count becomes 0 first; converted directly, -1 would ask for 4294967295
            // buckets.
            const std::vector<engine::ApiWaveformBucket> buckets =
                co_await keep->getWaveformForTimelineRange(start, end, uint32_t(std::max(0, count)));
            std::vector<TimelineWaveformSample> samples;
            samples.reserve(buckets.size());
            for (const auto &b : buckets)
                samples.push_back({b.timelineSeconds, b.minAmplitude, b.maxAmplitude});
            co_return samples;
        });
}

} // namespace corvane::ui
