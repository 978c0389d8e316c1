#pragma once

// The per-clip data of the timeline's clip lanes: each clip's waveform,
// fetched at one bucket per 2 px and resampled at once on a zoom change, and
// each clip's level in dB as a notifier its label follows. Refresh passes
// run one fetch at a time; a newer pass (or the owner's end) makes an older
// one drop what it receives.

#include "corvane/notifier.h"
#include "editor_ui/timeline/timeline_models.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

// A clip's waveform in that many buckets, in timeline seconds.
using TimelineClipWaveformResolver =
    std::function<QCoro::Task<std::vector<TimelineWaveformSlot>>(QString clipId, int bucketCount)>;
// A clip's level in dB; none when the engine no longer knows the clip.
using SeparatedClipDbResolver = std::function<QCoro::Task<std::optional<double>>(VideoTimelineSeparatedMusicClip)>;
using BackgroundClipDbResolver =
    std::function<QCoro::Task<std::optional<double>>(VideoTimelineBackgroundMusicClip)>;

using TimelineSlotsPtr = std::shared_ptr<const std::vector<TimelineWaveformSlot>>;

class TimelineClipData {
public:
    // `stored` runs after every result that was kept (the owner repaints).
    explicit TimelineClipData(std::function<void()> stored);
    ~TimelineClipData();
    TimelineClipData(const TimelineClipData &) = delete;
    TimelineClipData &operator=(const TimelineClipData &) = delete;

    // Separated music and noise clips.
    QCoro::Task<void> refreshSeparatedWaveforms(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                                double pixelsPerSecond, qint64 coverage,
                                                TimelineClipWaveformResolver resolve);
    QCoro::Task<void> refreshSeparatedDb(TimelineList<VideoTimelineSeparatedMusicClip> clips,
                                         SeparatedClipDbResolver resolve);
    // The noise clips share one level; every music clip has its own.
    RealNotifier *separatedDbNotifier(const VideoTimelineSeparatedMusicClip &clip);
    RealNotifier &noiseLevel() { return *m_noiseLevel; }
    void pruneSeparated(const TimelineList<VideoTimelineSeparatedMusicClip> &clips);
    TimelineSlotsPtr separatedWaveform(const QString &clipId) const;

    // Background-music clips (every pass fetches every clip again).
    QCoro::Task<void> refreshBackgroundWaveforms(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                                 double pixelsPerSecond, TimelineClipWaveformResolver resolve);
    QCoro::Task<void> refreshBackgroundDb(TimelineList<VideoTimelineBackgroundMusicClip> clips,
                                          BackgroundClipDbResolver resolve);
    RealNotifier *backgroundDbNotifier(const QString &clipId);
    void pruneBackground(const TimelineList<VideoTimelineBackgroundMusicClip> &clips);
    TimelineSlotsPtr backgroundWaveform(const QString &clipId) const;
    // A clip that moved without changing length keeps its cached waveform
    // under it until the new one arrives.
    void shiftBackgroundWaveforms(const TimelineList<VideoTimelineBackgroundMusicClip> &before,
                                  const TimelineList<VideoTimelineBackgroundMusicClip> &after);

    // Fits every cached waveform to the bucket count of a new zoom.
    void rescaleForZoom(const TimelineList<VideoTimelineSeparatedMusicClip> &separated,
                        const TimelineList<VideoTimelineBackgroundMusicClip> &background, double pixelsPerSecond);

    // Drops every waveform and level; passes still running store nothing.
    void clear();

private:
    RealNotifier *levelSlot(std::map<QString, std::unique_ptr<RealNotifier>> &levels, const QString &clipId);
    struct WaveformKey {
        int buckets = 0;
        qint64 coverage = 0;
        bool operator==(const WaveformKey &) const = default;
    };
    void notifyStored();
    void watch(RealNotifier &level);

    std::function<void()> m_stored;
    LifeToken m_alive;

    std::map<QString, TimelineSlotsPtr> m_separatedWaves;
    std::map<QString, WaveformKey> m_separatedKeys;
    quint64 m_separatedWaveGeneration = 0;
    std::map<QString, std::unique_ptr<RealNotifier>> m_musicDb;
    std::unique_ptr<RealNotifier> m_noiseLevel;
    quint64 m_separatedDbGeneration = 0;

    std::map<QString, TimelineSlotsPtr> m_backgroundWaves;
    quint64 m_backgroundWaveGeneration = 0;
    std::map<QString, std::unique_ptr<RealNotifier>> m_backgroundDb;
    quint64 m_backgroundDbGeneration = 0;
};

} // namespace corvane::ui
