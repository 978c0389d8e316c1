// Playback, timeline and word timing: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

ops::stopAudio::Result stopAudio(Call &call, const ops::stopAudio::Args &)
{
    Session &session = call.session();
    session.playing.store(false);
    session.paused.store(false);
    return {};
}

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(playAudio)
CORVANE_ENGINE_NOT_IMPLEMENTED(pauseAudio)
// stopAudio: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(seekAudio)
CORVANE_ENGINE_NOT_IMPLEMENTED(setPlaybackSpeed)
CORVANE_ENGINE_NOT_IMPLEMENTED(getPlaybackState)
CORVANE_ENGINE_NOT_IMPLEMENTED(getPlaybackPosition)
CORVANE_ENGINE_NOT_IMPLEMENTED(playbackSnapshot)
CORVANE_ENGINE_NOT_IMPLEMENTED(getTotalDuration)
CORVANE_ENGINE_NOT_IMPLEMENTED(getUnitIndexAtPosition)
CORVANE_ENGINE_NOT_IMPLEMENTED(getUnitCumulativeStartTime)
CORVANE_ENGINE_NOT_IMPLEMENTED(resolveVideoPosition)
CORVANE_ENGINE_NOT_IMPLEMENTED(getPlayerTimeline)
CORVANE_ENGINE_NOT_IMPLEMENTED(getWaveformForTimelineRange)
CORVANE_ENGINE_NOT_IMPLEMENTED(getUnitInfo)
CORVANE_ENGINE_NOT_IMPLEMENTED(getRecalibrationBounds)
CORVANE_ENGINE_NOT_IMPLEMENTED(getSourceWaveformForUnit)
CORVANE_ENGINE_NOT_IMPLEMENTED(setTargetWordPreviewRange)
CORVANE_ENGINE_NOT_IMPLEMENTED(clearTargetWordPreview)
CORVANE_ENGINE_NOT_IMPLEMENTED(recalibrateTargetWord)
CORVANE_ENGINE_NOT_IMPLEMENTED(setUnitGainDbLive)
CORVANE_ENGINE_NOT_IMPLEMENTED(setUnitGainDb)
CORVANE_ENGINE_NOT_IMPLEMENTED(clearUnitGainPreview)
CORVANE_ENGINE_NOT_IMPLEMENTED(getUnitChannelConfig)
CORVANE_ENGINE_NOT_IMPLEMENTED(setUnitChannelGain)
