#include "editor_ui/timeline/timeline_clip_data.h"

#include "corvane/app_logger.h"
#include "editor_ui/timeline/timeline_lanes.h"
#include "editor_ui/timeline/timeline_utils.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

constexpr double kSameStart = 1e-6;
constexpr double kSameLength = 0.001;

void warnClipPass(const char *what, const std::exception &error)
{
    AppLogger::warning(QStringLiteral("VideoTimeline: ") + QString::fromLatin1(what) + QStringLiteral(" failed"),
                       QString::fromUtf8(error.what()));
}

// Drops the entries of clips that are no longer in the list.
template <typename Map, typename Clips>
void eraseAbsentClips(Map &byClipId, const Clips &clips)
{
    std::erase_if(byClipId, [&](const auto &entry) {
        return !clips || std::none_of(clips->begin(), clips->end(), [&](const auto &c) { return c.clipId == entry.first; });
    });
}

} // namespace

TimelineClipData::TimelineClipData(std::function<void()> stored)
    : m_stored(std::move(stored)), m_noiseLevel(std::make_unique<RealNotifier>(0.0))
{
    watch(*m_noiseLevel);
}

// A label follows its level as soon as it changes (a popup writes live values).
void TimelineClipData::watch(RealNotifier &level)
{
    QObject::connect(&level, &ChangeNotifier::changed, &level, [alive = m_alive.watch(), this] {
        if (alive)
            notifyStored();
    });
}

TimelineClipData::~TimelineClipData() { m_alive.end(); }

void TimelineClipData::notifyStored()
{
    if (m_stored)
        m_stored();
}

void TimelineClipData::clear()
{
    ++m_separatedWaveGeneration;
    ++m_separatedDbGeneration;
    ++m_backgroundWaveGeneration;
    ++m_backgroundDbGeneration;
    m_separatedWaves.clear();
    m_separatedKeys.clear();
    m_backgroundWaves.clear();
    m_musicDb.clear();
    m_backgroundDb.clear();
}

// --- separated clips ---------------------------------------------------------------

QCoro::Task<void> TimelineClipData::refreshSeparatedWaveforms(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                                              double pixelsPerSecond, qint64 coverage,
                                                              TimelineClipWaveformResolver resolve)
{
    if (!clips || clips->empty()) {
        if (!m_separatedWaves.empty()) {
            m_separatedWaves.clear();
            m_separatedKeys.clear();
            notifyStored();
        }
        co_return;
    }
    const quint64 generation = ++m_separatedWaveGeneration;
    if (!resolve)
        co_return;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        const std::optional<int> buckets = clipWaveformBucketCount((clip.end - clip.start) * pixelsPerSecond);
        if (!buckets || !(pixelsPerSecond > 0))
            continue;
        const WaveformKey key{*buckets, coverage};
        const auto known = m_separatedKeys.find(clip.clipId);
        if (m_separatedWaves.count(clip.clipId) && known != m_separatedKeys.end() && known->second == key)
            continue;
        std::vector<TimelineWaveformSlot> fetched;
        try {
            fetched = co_await resolve(clip.clipId, *buckets);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass("clip waveform", error);
            co_return;
        }
        if (!alive || generation != m_separatedWaveGeneration)
            co_return;
        m_separatedWaves[clip.clipId] = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(fetched));
        m_separatedKeys[clip.clipId] = key;
        notifyStored();
    }
}

QCoro::Task<void> TimelineClipData::refreshSeparatedDb(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                                       SeparatedClipDbResolver resolve)
{
    if (!clips || clips->empty() || !resolve)
        co_return;
    const quint64 generation = ++m_separatedDbGeneration;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        if (clip.isNoiseClip())
            continue;
        std::optional<double> db;
        try {
            db = co_await resolve(clip);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass("clip level", error);
            co_return;
        }
        if (!alive || generation != m_separatedDbGeneration)
            co_return;
        if (db)
            separatedDbNotifier(clip)->setValue(*db);
    }
}

RealNotifier *TimelineClipData::separatedDbNotifier(const VideoTimelineSeparatedMusicClip &clip)
{
    if (clip.isNoiseClip())
        return m_noiseLevel.get();
    return levelSlot(m_musicDb, clip.clipId);
}

RealNotifier *TimelineClipData::levelSlot(std::map<QString, std::unique_ptr<RealNotifier>> &levels,
                                          const QString &clipId)
{
    auto &slot = levels[clipId];
    if (!slot) {
        slot = std::make_unique<RealNotifier>(0.0);
        watch(*slot);
    }
    return slot.get();
}

void TimelineClipData::pruneSeparated(const TimelineList<VideoTimelineSeparatedMusicClip> &clips)
{
    eraseAbsentClips(m_musicDb, clips);
    eraseAbsentClips(m_separatedWaves, clips);
    eraseAbsentClips(m_separatedKeys, clips);
}

TimelineSlotsPtr TimelineClipData::separatedWaveform(const QString &clipId) const
{
    const auto it = m_separatedWaves.find(clipId);
    return it == m_separatedWaves.end() ? nullptr : it->second;
}

// --- background clips --------------------------------------------------------------

QCoro::Task<void> TimelineClipData::refreshBackgroundWaveforms(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                                               double pixelsPerSecond,
                                                               TimelineClipWaveformResolver resolve)
{
    if (!clips || clips->empty()) {
        if (!m_backgroundWaves.empty()) {
            m_backgroundWaves.clear();
            notifyStored();
        }
        co_return;
    }
    const quint64 generation = ++m_backgroundWaveGeneration;
    if (!resolve)
        co_return;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        const std::optional<int> buckets =
            clipWaveformBucketCount((clip.timelineEnd - clip.timelineStart) * pixelsPerSecond);
        if (!buckets || !(pixelsPerSecond > 0))
            continue;
        std::vector<TimelineWaveformSlot> fetched;
        try {
            fetched = co_await resolve(clip.clipId, *buckets);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass("background clip waveform", error);
            co_return;
        }
        if (!alive || generation != m_backgroundWaveGeneration)
            co_return;
        m_backgroundWaves[clip.clipId] = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(fetched));
        notifyStored();
    }
}

QCoro::Task<void> TimelineClipData::refreshBackgroundDb(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                                        BackgroundClipDbResolver resolve)
{
    if (!clips || clips->empty() || !resolve)
        co_return;
    const quint64 generation = ++m_backgroundDbGeneration;
    const LifeWatch alive = m_alive.watch();
    for (const auto &clip : *clips) {
        std::optional<double> db;
        try {
            db = co_await resolve(clip);
        } catch (const std::exception &error) {
            if (alive)
                warnClipPass("background clip level", error);
            co_return;
        }
        if (!alive || generation != m_backgroundDbGeneration)
            co_return;
        if (db)
            backgroundDbNotifier(clip.clipId)->setValue(*db);
    }
}

RealNotifier *TimelineClipData::backgroundDbNotifier(const QString &clipId)
{
    return levelSlot(m_backgroundDb, clipId);
}

void TimelineClipData::pruneBackground(const TimelineList<VideoTimelineBackgroundMusicClip> &clips)
{
    eraseAbsentClips(m_backgroundDb, clips);
    eraseAbsentClips(m_backgroundWaves, clips);
}

TimelineSlotsPtr TimelineClipData::backgroundWaveform(const QString &clipId) const
{
    const auto it = m_backgroundWaves.find(clipId);
    return it == m_backgroundWaves.end() ? nullptr : it->second;
}

void TimelineClipData::shiftBackgroundWaveforms(const TimelineList<VideoTimelineBackgroundMusicClip> &before,
                                                const TimelineList<VideoTimelineBackgroundMusicClip> &after)
{
    if (!before || !after)
        return;
    for (const auto &clip : *after) {
        const auto old = std::find_if(before->begin(), before->end(),
                                      [&](const auto &c) { return c.clipId == clip.clipId; });
        if (old == before->end())
            continue;
        const double shift = clip.timelineStart - old->timelineStart;
        const double lengthChange =
            std::abs((clip.timelineEnd - clip.timelineStart) - (old->timelineEnd - old->timelineStart));
        const auto cached = m_backgroundWaves.find(clip.clipId);
        if (std::abs(shift) <= kSameStart || lengthChange >= kSameLength || cached == m_backgroundWaves.end() ||
            !cached->second || cached->second->empty())
            continue;
        std::vector<TimelineWaveformSlot> moved = *cached->second;
        for (auto &slot : moved)
            slot.seconds += shift;
        cached->second = std::make_shared<const std::vector<TimelineWaveformSlot>>(std::move(moved));
    }
}

void TimelineClipData::rescaleForZoom(const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
                                      const TimelineList<VideoTimelineBackgroundMusicClip> &background,
                                      double pixelsPerSecond)
{
    const auto rescale = [&](std::map<QString, TimelineSlotsPtr> &cache, const QString &id, double start,
                             double end) {
        const auto it = cache.find(id);
        if (it == cache.end() || !it->second || it->second->empty())
            return;
        const std::optional<int> n = clipWaveformBucketCount((end - start) * pixelsPerSecond);
        if (!n || size_t(*n) == it->second->size())
            return;
        it->second =
            std::make_shared<const std::vector<TimelineWaveformSlot>>(resampleWaveformSlots(*it->second, *n, end, start));
    };
    if (separated)
        for (const auto &c : *separated)
            rescale(m_separatedWaves, c.clipId, c.start, c.end);
    if (background)
        for (const auto &c : *background)
            rescale(m_backgroundWaves, c.clipId, c.timelineStart, c.timelineEnd);
}

} // namespace corvane::ui
