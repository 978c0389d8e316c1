#pragma once

// The per-clip data of the timeline's clip lanes: each clip's waveform,
// fetched at one bucket per 2 px and resampled at once on a zoom change, and
// each clip's level in dB as a notifier its label follows. Refresh passes
// run one fetch at a time; a newer pass (or the owner's end) makes an older
// one drop what it receives.

#include "corvane/notifier.h"
#include "editor_ui/timeline/clip_kind.h"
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
    struct WaveformKey {
        int buckets = 0;
        qint64 coverage = 0;
        bool operator==(const WaveformKey &) const = default;
    };
    // What the lanes of one kind of clip keep: waveforms (with the key each
    // was fetched for, where the lane keeps one), levels, and the newest
    // refresh pass of each.
    struct KindData {
        std::map<QString, TimelineSlotsPtr> waves;
        std::map<QString, WaveformKey> keys;
        quint64 waveGeneration = 0;
        std::map<QString, std::unique_ptr<RealNotifier>> levels;
        quint64 levelGeneration = 0;
    };
    KindData &kindData(ClipKind kind) { return kind == ClipKind::backgroundMusic ? m_background : m_separated; }
    const KindData &kindData(ClipKind kind) const
    {
        return kind == ClipKind::backgroundMusic ? m_background : m_separated;
    }
    // With a coverage, a clip whose cached waveform was fetched for the same
    // bucket count and coverage is not fetched again.
    template<typename Clip>
    QCoro::Task<void> refreshWaveforms(ClipKind kind, TimelineList<Clip> clips, double pixelsPerSecond,
                                       std::optional<qint64> coverage, TimelineClipWaveformResolver resolve);
    template<typename Clip>
    QCoro::Task<void> refreshLevels(ClipKind kind, TimelineList<Clip> clips,
                                    std::function<QCoro::Task<std::optional<double>>(Clip)> resolve);
    template<typename Clip>
    void prune(ClipKind kind, const TimelineList<Clip> &clips);
    TimelineSlotsPtr waveform(ClipKind kind, const QString &clipId) const;
    RealNotifier *levelSlot(ClipKind kind, const QString &clipId);
    void notifyStored();
    void watch(RealNotifier &level);

    std::function<void()> m_stored;
    LifeToken m_alive;
    KindData m_separated;
    KindData m_background;
    // The noise clips on the separated lane share this one level.
    std::unique_ptr<RealNotifier> m_noiseLevel;
};

} // namespace corvane::ui
