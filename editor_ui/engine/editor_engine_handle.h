#pragma once

// The engine operations the editor views call on the open engine session:
// playback, the edited timeline and its waveforms, the music and noise
// layers, and live spatial placement. Records come from engine_abi. Every
// operation fails (throws) with the engine's error text.

#include "engine_abi/records.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class EditorEngineHandle {
public:
    virtual ~EditorEngineHandle() = default;

    // ---- playback ----
    virtual QCoro::Task<void> playAudio() = 0;
    virtual QCoro::Task<void> pauseAudio() = 0;
    virtual QCoro::Task<void> seekAudio(double positionSeconds) = 0;
    virtual QCoro::Task<void> setPlaybackSpeed(double speed) = 0;
    // (isPlaying, isPaused)
    virtual QCoro::Task<engine::PlaybackFlags> getPlaybackState() = 0;
    virtual QCoro::Task<double> getPlaybackPosition() = 0;
    virtual QCoro::Task<engine::PlaybackSnapshot> playbackSnapshot() = 0;
    virtual QCoro::Task<double> getTotalDuration() = 0;
    // The state index of the unit under that timeline time, or none.
    virtual QCoro::Task<std::optional<uint64_t>> getUnitIndexAtPosition(double positionSeconds) = 0;
    virtual QCoro::Task<std::optional<engine::VideoSourcePosition>> resolveVideoPosition(double timelineSeconds) = 0;

    // ---- the edited timeline ----
    virtual QCoro::Task<std::vector<engine::ApiTimelineSegment>> getPlayerTimeline() = 0;
    virtual QCoro::Task<std::vector<engine::ApiWaveformBucket>>
    getWaveformForTimelineRange(double startTimelineSec, double endTimelineSec, uint32_t bucketCount) = 0;
    virtual QCoro::Task<std::vector<engine::StemWindow>> getStemCoveredRanges() = 0;

    // ---- music and noise layers ----
    virtual QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> getMusicClips() = 0;
    virtual QCoro::Task<std::vector<engine::ApiBackgroundClip>> getBackgroundMusicClips() = 0;
    virtual QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips() = 0;
    // Audio-analysis progress, 0 to 1.
    virtual QCoro::Task<double> getMusicDetectionProgress() = 0;
    virtual QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSeparatedMusicWaveformForClip(QString clipId,
                                                                                                uint32_t bucketCount) = 0;
    virtual QCoro::Task<std::vector<engine::ApiWaveformBucket>>
    getBackgroundMusicWaveformForClip(QString clipId, uint32_t bucketCount) = 0;
    virtual QCoro::Task<std::vector<engine::ApiWaveformBucket>>
    getBackgroundNoiseWaveformForClip(QString clipId, uint32_t bucketCount) = 0;

    // ---- mix ----
    // Applies a speaker's angle (degrees) to the playing mix at once, uncommitted.
    virtual QCoro::Task<void> setSpeakerSpatialLive(QString speakerId, double angle) = 0;
};

using EditorEngineHandlePtr = std::shared_ptr<EditorEngineHandle>;

} // namespace corvane::ui
