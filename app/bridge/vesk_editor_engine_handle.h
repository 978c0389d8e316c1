/*
 * Declares the adapter that lets code written against the UI's engine interface drive an engine
 * session. Callers normally obtain it through the static factory, which refuses an empty session,
 * and then await the tasks its overrides return. The adapter shares ownership of the session, so
 * the session lives at least as long as the adapter and any request still running.
 */
#pragma once

// The editor views' engine handle over one open engine session.

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "editor_ui/engine/editor_engine_handle.h"

namespace corvane {

class CORVANE_APP_EXPORT VeskEditorEngineHandle final : public ui::EditorEngineHandle {
public:
    // Stores the pointer unchecked; it must not be null, because every override dereferences it.
    // Use wrap() when the session may be missing.
    explicit VeskEditorEngineHandle(engine::VeskEditorHandlePtr handle) : m_handle(std::move(handle)) {}

    // None for no engine session.
    static ui::EditorEngineHandlePtr wrap(engine::VeskEditorHandlePtr handle);
    // Returns a reference to the member, valid only while this object lives; copy the pointer to
    // keep the session longer.
    const engine::VeskEditorHandlePtr &handle() const { return m_handle; }

    QCoro::Task<void> playAudio() override;
    QCoro::Task<void> pauseAudio() override;
    QCoro::Task<void> seekAudio(double positionSeconds) override;
    QCoro::Task<void> setPlaybackSpeed(double speed) override;
    QCoro::Task<engine::PlaybackFlags> getPlaybackState() override;
    QCoro::Task<double> getPlaybackPosition() override;
    QCoro::Task<engine::PlaybackSnapshot> playbackSnapshot() override;
    QCoro::Task<double> getTotalDuration() override;
    QCoro::Task<std::optional<uint64_t>> getUnitIndexAtPosition(double positionSeconds) override;
    QCoro::Task<std::optional<engine::VideoSourcePosition>> resolveVideoPosition(double timelineSeconds) override;
    QCoro::Task<std::vector<engine::ApiTimelineSegment>> getPlayerTimeline() override;
    QCoro::Task<std::vector<engine::ApiWaveformBucket>>
    getWaveformForTimelineRange(double startTimelineSec, double endTimelineSec, uint32_t bucketCount) override;
    QCoro::Task<std::vector<engine::StemWindow>> getStemCoveredRanges() override;
    QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> getMusicClips() override;
    QCoro::Task<std::vector<engine::ApiBackgroundClip>> getBackgroundMusicClips() override;
    QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips() override;
    QCoro::Task<double> getMusicDetectionProgress() override;
    // The three per-clip waveform requests take the id by value, since a reference parameter could
    // dangle once the coroutine suspends.
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSeparatedMusicWaveformForClip(QString clipId,
                                                                                        uint32_t bucketCount) override;
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundMusicWaveformForClip(QString clipId,
                                                                                         uint32_t bucketCount) override;
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundNoiseWaveformForClip(QString clipId,
                                                                                         uint32_t bucketCount) override;
    QCoro::Task<void> setSpeakerSpatialLive(QString speakerId, double angle) override;

private:
    // Set once by the constructor and not reassigned by any method; each request takes its own
    // shared copy.
    engine::VeskEditorHandlePtr m_handle;
};

} // namespace corvane
