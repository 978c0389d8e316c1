/*
 * Forwards playback, timeline, clip and waveform requests from the editor UI's engine interface to
 * one shared engine session handle. Each request is a coroutine of the same shape: copy the
 * session pointer, start the matching call on it, then await that call and pass on its result.
 * Nothing is cached, checked or converted on the way, apart from text ids, which go from QString
 * to std::string. A failure of the awaited call comes out where the caller awaits the returned
 * task.
 */
#include "app/bridge/vesk_editor_engine_handle.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"

namespace corvane {

// Every call keeps the engine handle alive in its frame until it has answered.

ui::EditorEngineHandlePtr VeskEditorEngineHandle::wrap(engine::VeskEditorHandlePtr handle)
{
    // The request methods dereference the session pointer without a check, so an empty one is
    // turned into a null wrapper here and callers have just that one pointer to test.
    if (!handle)
        return nullptr;
    return std::make_shared<VeskEditorEngineHandle>(std::move(handle));
}

QCoro::Task<void> VeskEditorEngineHandle::playAudio()
{
    // QCoro tasks start eagerly, so this copy is taken before the caller gets its task back. After
    // it the coroutine no longer touches `this`, and the wrapper may be destroyed while the call
    // is still awaited.
    const auto h = m_handle;
    // Declared after `h` and so destroyed before it: the session outlives the task that runs on
    // it, also when the await throws.
    auto call = h->playAudio();
    co_await std::move(call);
}

QCoro::Task<void> VeskEditorEngineHandle::pauseAudio()
{
    const auto h = m_handle;
    auto call = h->pauseAudio();
    co_await std::move(call);
}

QCoro::Task<void> VeskEditorEngineHandle::seekAudio(double positionSeconds)
{
    const auto h = m_handle;
    // The position goes on in seconds as given; negative values or ones past the end are not
    // clamped here.
    auto call = h->seekAudio(positionSeconds);
    co_await std::move(call);
}

QCoro::Task<void> VeskEditorEngineHandle::setPlaybackSpeed(double speed)
{
    const auto h = m_handle;
    auto call = h->setPlaybackSpeed(speed);
    co_await std::move(call);
}

QCoro::Task<engine::PlaybackFlags> VeskEditorEngineHandle::getPlaybackState()
{
    const auto h = m_handle;
    auto call = h->getPlaybackState();
    // The value is handed straight through; an exception from the await skips the return and is
    // stored in this task for its awaiter.
    co_return co_await std::move(call);
}

QCoro::Task<double> VeskEditorEngineHandle::getPlaybackPosition()
{
    const auto h = m_handle;
    auto call = h->getPlaybackPosition();
    co_return co_await std::move(call);
}

QCoro::Task<engine::PlaybackSnapshot> VeskEditorEngineHandle::playbackSnapshot()
{
    const auto h = m_handle;
    auto call = h->playbackSnapshot();
    co_return co_await std::move(call);
}

QCoro::Task<double> VeskEditorEngineHandle::getTotalDuration()
{
    const auto h = m_handle;
    auto call = h->getTotalDuration();
    co_return co_await std::move(call);
}

// An empty optional is passed on as it is, so callers must handle a position that yields no index.
QCoro::Task<std::optional<uint64_t>> VeskEditorEngineHandle::getUnitIndexAtPosition(double positionSeconds)
{
    const auto h = m_handle;
    auto call = h->getUnitIndexAtPosition(positionSeconds);
    co_return co_await std::move(call);
}

// `seconds` is a position on the timeline, as the parameter's name in the class declaration says,
// and not one inside a source video.
QCoro::Task<std::optional<engine::VideoSourcePosition>> VeskEditorEngineHandle::resolveVideoPosition(double seconds)
{
    const auto h = m_handle;
    auto call = h->resolveVideoPosition(seconds);
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiTimelineSegment>> VeskEditorEngineHandle::getPlayerTimeline()
{
    const auto h = m_handle;
    auto call = h->getPlayerTimeline();
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiWaveformBucket>>
VeskEditorEngineHandle::getWaveformForTimelineRange(double startTimelineSec, double endTimelineSec,
                                                    uint32_t bucketCount)
{
    const auto h = m_handle;
    // Neither the order of the two bounds nor a zero bucket count is checked before the call.
    auto call = h->getWaveformForTimelineRange(startTimelineSec, endTimelineSec, bucketCount);
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::StemWindow>> VeskEditorEngineHandle::getStemCoveredRanges()
{
    const auto h = m_handle;
    auto call = h->getStemCoveredRanges();
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> VeskEditorEngineHandle::getMusicClips()
{
    const auto h = m_handle;
    auto call = h->getMusicClips();
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiBackgroundClip>> VeskEditorEngineHandle::getBackgroundMusicClips()
{
    const auto h = m_handle;
    auto call = h->getBackgroundMusicClips();
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> VeskEditorEngineHandle::getBackgroundNoiseClips()
{
    const auto h = m_handle;
    auto call = h->getBackgroundNoiseClips();
    co_return co_await std::move(call);
}

QCoro::Task<double> VeskEditorEngineHandle::getMusicDetectionProgress()
{
    const auto h = m_handle;
    auto call = h->getMusicDetectionProgress();
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiWaveformBucket>>
VeskEditorEngineHandle::getSeparatedMusicWaveformForClip(QString clipId, uint32_t bucketCount)
{
    const auto h = m_handle;
    // `clipId` is taken by value, so the coroutine frame holds its own copy. It is converted to
    // UTF-8 before the first suspension.
    auto call = h->getSeparatedMusicWaveformForClip(clipId.toStdString(), bucketCount);
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiWaveformBucket>>
VeskEditorEngineHandle::getBackgroundMusicWaveformForClip(QString clipId, uint32_t bucketCount)
{
    const auto h = m_handle;
    auto call = h->getBackgroundMusicWaveformForClip(clipId.toStdString(), bucketCount);
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiWaveformBucket>>
VeskEditorEngineHandle::getBackgroundNoiseWaveformForClip(QString clipId, uint32_t bucketCount)
{
    const auto h = m_handle;
    auto call = h->getBackgroundNoiseWaveformForClip(clipId.toStdString(), bucketCount);
    co_return co_await std::move(call);
}

QCoro::Task<void> VeskEditorEngineHandle::setSpeakerSpatialLive(QString speakerId, double angle)
{
    const auto h = m_handle;
    auto call = h->setSpeakerSpatialLive(speakerId.toStdString(), angle);
    co_await std::move(call);
}

} // namespace corvane
