/*
 * Caches what the timeline shows for its music clips: waveform slots and levels. The two kinds of
 * clip have separate storage but share the same templates, which the public methods call with
 * their kind. A refresh goes through the clips in turn, awaits a resolver and stores each answer;
 * `m_stored` then tells the owner. The object may end or a newer pass may start during an await,
 * so a pass checks a life watch and a generation number before it writes. Moves and zooming adapt
 * the cached slots without a fetch.
 */
#include "editor_ui/timeline/timeline_clip_data.h"

#include "corvane/app_logger.h"
#include "editor_ui/timeline/timeline_lanes.h"
#include "editor_ui/timeline/timeline_utils.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// Both limits are in seconds: a start that differs by no more than a microsecond has not moved,
// and a length that differs by a millisecond or more has changed.
constexpr double kSameStart = 1e-6;
constexpr double kSameLength = 0.001;

void warnClipPass(const char *what, const std::exception &error)
{
    AppLogger::warning(QStringLiteral("VideoTimeline: ") + QString::fromLatin1(what) + QStringLiteral(" failed"),
                       QString::fromUtf8(error.what()));
}

// What a failed pass names in the log, by the kind of clip it fetched for.
const char *clipPassName(ClipKind kind, bool level)
{
    if (kind == ClipKind::backgroundMusic)
        return level ? "background clip level" : "background clip waveform";
    return level ? "clip level" : "clip waveform";
}

// A clip's span on the timeline, in seconds.
std::pair<double, double> clipSpan(const VideoTimelineSeparatedMusicClip &clip) { return {clip.start, clip.end}; }
std::pair<double, double> clipSpan(const VideoTimelineBackgroundMusicClip &clip)
{
    return {clip.timelineStart, clip.timelineEnd};
}

// Noise clips share one level, which the lane holds apart from the clips'.
bool hasOwnLevel(const VideoTimelineSeparatedMusicClip &clip) { return !clip.isNoiseClip(); }
bool hasOwnLevel(const VideoTimelineBackgroundMusicClip &) { return true; }

// Drops the entries of clips that are no longer in the list.
template <typename Map, typename Clips>
void eraseAbsentClips(Map &byClipId, const Clips &clips)
{
    // A null list counts as an empty one, so everything is dropped.
    std::erase_if(byClipId, [&](const auto &entry) {
        return !clips || std::none_of(clips->begin(), clips->end(), [&](const auto &c) { return c.clipId == entry.first; });
    });
}

} // namespace

TimelineClipData::TimelineClipData(std::function<void()> stored)
    : m_stored(std::move(stored)), m_noiseLevel(std::make_unique<RealNotifier>(0.0))
{
    // The noise level exists for as long as this object does; neither `clear` nor pruning touches
    // it.
    watch(*m_noiseLevel);
}

// A label follows its level as soon as it changes (a popup writes live values).
void TimelineClipData::watch(RealNotifier &level)
{
    // The notifier is its own context object, so the connection ends with it. The life watch stops
    // the call once this object has begun to go.
    QObject::connect(&level, &ChangeNotifier::changed, &level, [alive = m_alive.watch(), this] {
        if (alive)
            notifyStored();
    });
}

// Runs before the members are destroyed, so a pass still waiting for its resolver finds out and
// returns without touching them.
TimelineClipData::~TimelineClipData() { m_alive.end(); }

void TimelineClipData::notifyStored()
{
    if (m_stored)
        m_stored();
}

void TimelineClipData::clear()
{
    // Raising the generations makes passes under way throw their next result away. Clearing the
    // levels destroys their notifiers, so pointers handed out earlier end here. `m_stored` is not
    // called.
    for (KindData *data : {&m_separated, &m_background}) {
        ++data->waveGeneration;
        ++data->levelGeneration;
        data->waves.clear();
        data->keys.clear();
        data->levels.clear();
    }
}

// --- either kind -------------------------------------------------------------------

template<typename Clip>
QCoro::Task<void> TimelineClipData::refreshWaveforms(ClipKind kind, TimelineList<Clip> clips, double pixelsPerSecond,
                                                     std::optional<qint64> coverage,
                                                     TimelineClipWaveformResolver resolve)
{
    KindData &data = kindData(kind);
    if (!clips || clips->empty()) {
        // The owner is told only if there was something to drop.
        if (!data.waves.empty()) {
            data.waves.clear();
            data.keys.clear();
            notifyStored();
        }
        co_return;
    }
    // Taken before the resolver is tested, so a call without a resolver still stops an older pass.
    const quint64 generation = ++data.waveGeneration;
    if (!resolve)
        co_return;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        const auto [start, end] = clipSpan(clip);
        // The count follows the clip's width on screen: 10 s at 50 px per second is 500 px. A clip
        // that gets no count is skipped and keeps what is cached.
        const std::optional<int> buckets = clipWaveformBucketCount((end - start) * pixelsPerSecond);
        if (!buckets || !(pixelsPerSecond > 0))
            continue;
        std::optional<WaveformKey> key;
        // With a coverage value, a clip is fetched again only if its bucket count or the coverage
        // has changed. Without one no key is stored and the clip is fetched on every pass.
        if (coverage) {
            key = WaveformKey{*buckets, *coverage};
            const auto known = data.keys.find(clip.clipId);
            if (data.waves.count(clip.clipId) && known != data.keys.end() && known->second == *key)
                continue;
        }
        std::vector<TimelineWaveformSlot> fetched;
        try {
            fetched = co_await resolve(clip.clipId, *buckets);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass(clipPassName(kind, false), error);
            // One failure ends the whole pass. Clips already done keep their new waveform, the
            // rest what they had.
            co_return;
        }
        // The order matters: `data` refers into this object and may be read only once the life
        // watch has passed.
        if (!alive || generation != data.waveGeneration)
            co_return;
        // A new vector replaces the old one, so whoever still holds the earlier pointer keeps an
        // unchanged waveform.
        data.waves[clip.clipId] = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(fetched));
        if (key)
            data.keys[clip.clipId] = *key;
        // Called per clip, so waveforms can appear one by one during a long pass.
        notifyStored();
    }
}

template<typename Clip>
QCoro::Task<void> TimelineClipData::refreshLevels(ClipKind kind, TimelineList<Clip> clips,
                                                  std::function<QCoro::Task<std::optional<double>>(Clip)> resolve)
{
    if (!clips || clips->empty() || !resolve)
        co_return;
    KindData &data = kindData(kind);
    const quint64 generation = ++data.levelGeneration;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        // Noise clips have no entry in `levels`; `separatedDbNotifier` gives them the shared
        // notifier instead.
        if (!hasOwnLevel(clip))
            continue;
        std::optional<double> db;
        try {
            db = co_await resolve(clip);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass(clipPassName(kind, true), error);
            co_return;
        }
        if (!alive || generation != data.levelGeneration)
            co_return;
        // No answer leaves the level as it was. `notifyStored` is not called here because the
        // connection made in `watch` does that when the notifier reports a change.
        if (db)
            levelSlot(kind, clip.clipId)->setValue(*db);
    }
}

// Creates the notifier at 0.0 on first request, so a label can hold it before the level is known.
// The map owns it: later calls return the same pointer until `clear` or pruning removes the entry.
RealNotifier *TimelineClipData::levelSlot(ClipKind kind, const QString &clipId)
{
    auto &slot = kindData(kind).levels[clipId];
    if (!slot) {
        slot = std::make_unique<RealNotifier>(0.0);
        watch(*slot);
    }
    return slot.get();
}

template<typename Clip>
void TimelineClipData::prune(ClipKind kind, const TimelineList<Clip> &clips)
{
    // Keys go together with the waveforms, so a clip that comes back is fetched again. Dropping a
    // level destroys its notifier, so nothing may still use that pointer.
    KindData &data = kindData(kind);
    eraseAbsentClips(data.levels, clips);
    eraseAbsentClips(data.waves, clips);
    eraseAbsentClips(data.keys, clips);
}

TimelineSlotsPtr TimelineClipData::waveform(ClipKind kind, const QString &clipId) const
{
    const KindData &data = kindData(kind);
    const auto it = data.waves.find(clipId);
    // Null means that no waveform is cached for this clip.
    return it == data.waves.end() ? nullptr : it->second;
}

// --- separated clips ---------------------------------------------------------------

QCoro::Task<void> TimelineClipData::refreshSeparatedWaveforms(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                                              double pixelsPerSecond, qint64 coverage,
                                                              TimelineClipWaveformResolver resolve)
{
    return refreshWaveforms(ClipKind::separatedMusic, std::move(clips), pixelsPerSecond, coverage, std::move(resolve));
}

QCoro::Task<void> TimelineClipData::refreshSeparatedDb(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                                       SeparatedClipDbResolver resolve)
{
    return refreshLevels(ClipKind::separatedMusic, std::move(clips), std::move(resolve));
}

RealNotifier *TimelineClipData::separatedDbNotifier(const VideoTimelineSeparatedMusicClip &clip)
{
    return hasOwnLevel(clip) ? levelSlot(ClipKind::separatedMusic, clip.clipId) : m_noiseLevel.get();
}

void TimelineClipData::pruneSeparated(const TimelineList<VideoTimelineSeparatedMusicClip> &clips)
{
    prune(ClipKind::separatedMusic, clips);
}

TimelineSlotsPtr TimelineClipData::separatedWaveform(const QString &clipId) const
{
    return waveform(ClipKind::separatedMusic, clipId);
}

// --- background clips --------------------------------------------------------------

QCoro::Task<void> TimelineClipData::refreshBackgroundWaveforms(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                                               double pixelsPerSecond,
                                                               TimelineClipWaveformResolver resolve)
{
    // Background clips pass no coverage, so the cache never spares them a fetch.
    return refreshWaveforms(ClipKind::backgroundMusic, std::move(clips), pixelsPerSecond, std::nullopt,
                            std::move(resolve));
}

QCoro::Task<void> TimelineClipData::refreshBackgroundDb(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                                        BackgroundClipDbResolver resolve)
{
    return refreshLevels(ClipKind::backgroundMusic, std::move(clips), std::move(resolve));
}

RealNotifier *TimelineClipData::backgroundDbNotifier(const QString &clipId)
{
    return levelSlot(ClipKind::backgroundMusic, clipId);
}

void TimelineClipData::pruneBackground(const TimelineList<VideoTimelineBackgroundMusicClip> &clips)
{
    prune(ClipKind::backgroundMusic, clips);
}

TimelineSlotsPtr TimelineClipData::backgroundWaveform(const QString &clipId) const
{
    return waveform(ClipKind::backgroundMusic, clipId);
}

// Lets cached waveforms follow clips that were moved without a change of length. Slots hold
// timeline seconds, so each moves by the same amount: a clip going from 10–14 s to 12–16 s shifts
// by 2, and a slot at 10.5 becomes 12.5.
void TimelineClipData::shiftBackgroundWaveforms(const TimelineList<VideoTimelineBackgroundMusicClip> &before,
                                                const TimelineList<VideoTimelineBackgroundMusicClip> &after)
{
    if (!before || !after)
        return;
    auto &waves = m_background.waves;
    for (const auto &clip : *after) {
        const auto old = std::find_if(before->begin(), before->end(),
                                      [&](const auto &c) { return c.clipId == clip.clipId; });
        if (old == before->end())
            continue;
        const double shift = clip.timelineStart - old->timelineStart;
        const double lengthChange =
            std::abs((clip.timelineEnd - clip.timelineStart) - (old->timelineEnd - old->timelineStart));
        const auto cached = waves.find(clip.clipId);
        // A trim from 10–14 s to 11–14 s changes the length by 1 and is left alone, since a plain
        // shift would not fit the new span.
        if (std::abs(shift) <= kSameStart || lengthChange >= kSameLength || cached == waves.end() ||
            !cached->second || cached->second->empty())
            continue;
        // The cached vector is const and may be shared, so the shift is made on a copy.
        std::vector<TimelineWaveformSlot> moved = *cached->second;
        for (auto &slot : moved)
            slot.seconds += shift;
        cached->second = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(moved));
    }
}

// Resamples cached slots to the bucket count of the new zoom, so waveforms fit at once, before any
// resolver answers. It does not call `m_stored`.
void TimelineClipData::rescaleForZoom(const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
                                      const TimelineList<VideoTimelineBackgroundMusicClip> &background,
                                      double pixelsPerSecond)
{
    const auto rescale = [&](ClipKind kind, const auto &clips) {
        if (!clips)
            return;
        auto &cache = kindData(kind).waves;
        for (const auto &clip : *clips) {
            const auto it = cache.find(clip.clipId);
            if (it == cache.end() || !it->second || it->second->empty())
                continue;
            const auto [start, end] = clipSpan(clip);
            const std::optional<int> n = clipWaveformBucketCount((end - start) * pixelsPerSecond);
            // Zoom steps that leave the bucket count the same cost no resampling.
            if (!n || size_t(*n) == it->second->size())
                continue;
            // The stored key keeps the count of the last fetch, so a refresh at a different count
            // still fetches new data. Note that the clip's end is passed before its start.
            it->second = std::make_shared<const std::vector<TimelineWaveformSlot>>(
                resampleWaveformSlots(*it->second, *n, end, start));
        }
    };
    rescale(ClipKind::separatedMusic, separated);
    rescale(ClipKind::backgroundMusic, background);
}

} // namespace corvane::ui
