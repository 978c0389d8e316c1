// Playback, timeline and word timing: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

// Passes transport, timeline, waveform and per-unit timing or gain operations to the editor of the
// call's session. Editor calls run inside model_wire::run, apart from the wait for waveform peaks,
// which goes through the runtime's whileBlocked before the peaks are read. Plain results are
// returned as they come; structured ones are converted by model_wire::wire, or by wireAll for
// lists, after run has returned. The handlers keep no state, so whatever carries over from one
// operation to the next lives in the session or its editor.
ops::playAudio::Result playAudio(Call &call, const ops::playAudio::Args &)
{
    model_wire::run([&] { call.session().editor().playAudio(); });
    return {};
}

ops::pauseAudio::Result pauseAudio(Call &call, const ops::pauseAudio::Args &)
{
    model_wire::run([&] { call.session().editor().pauseAudio(); });
    return {};
}

ops::stopAudio::Result stopAudio(Call &call, const ops::stopAudio::Args &)
{
    model_wire::run([&] { call.session().editor().stopAudio(); });
    return {};
}

ops::seekAudio::Result seekAudio(Call &call, const ops::seekAudio::Args &args)
{
    model_wire::run([&] { call.session().editor().seekAudio(args.position); });
    return {};
}

ops::setPlaybackSpeed::Result setPlaybackSpeed(Call &call, const ops::setPlaybackSpeed::Args &args)
{
    model_wire::run([&] { call.session().editor().setPlaybackSpeed(args.speed); });
    return {};
}

// Even this plain query goes through model_wire::run, so a failure in the editor takes the same
// route as one from the transport commands above.
ops::getPlaybackState::Result getPlaybackState(Call &call, const ops::getPlaybackState::Args &)
{
    return model_wire::run([&] { return call.session().editor().getPlaybackState(); });
}

ops::getPlaybackPosition::Result getPlaybackPosition(Call &call, const ops::getPlaybackPosition::Args &)
{
    return model_wire::run([&] { return call.session().editor().getPlaybackPosition(); });
}

ops::playbackSnapshot::Result playbackSnapshot(Call &call, const ops::playbackSnapshot::Args &)
{
    // One editor call produces the whole answer. A client that pairs getPlaybackState with
    // getPlaybackPosition makes two calls instead, and playback may move on between them. The
    // inner run finishes first, so the conversion by wire happens outside it.
    return model_wire::wire<PlaybackSnapshot>(model_wire::run([&] { return call.session().editor().playbackSnapshot(); }));
}

ops::getTotalDuration::Result getTotalDuration(Call &call, const ops::getTotalDuration::Args &)
{
    return model_wire::run([&] { return call.session().editor().getTotalDuration(); });
}

// Goes from a position in seconds to a unit index; getUnitCumulativeStartTime goes the other way,
// from a state index to a time.
ops::getUnitIndexAtPosition::Result getUnitIndexAtPosition(Call &call, const ops::getUnitIndexAtPosition::Args &args)
{
    return model_wire::run([&] { return call.session().editor().getUnitIndexAtPosition(args.positionSeconds); });
}

ops::getUnitCumulativeStartTime::Result getUnitCumulativeStartTime(Call &call, const ops::getUnitCumulativeStartTime::Args &args)
{
    return model_wire::run([&] { return call.session().editor().getUnitCumulativeStartTime(args.stateIndex); });
}

ops::resolveVideoPosition::Result resolveVideoPosition(Call &call, const ops::resolveVideoPosition::Args &)
{
    // The returned session is dropped, but the lookup still takes place, so anything session()
    // does, throwing included, happens here as it does in the other handlers.
    call.session();
    return std::nullopt; // recordings opened in this engine carry no source video
}

ops::getPlayerTimeline::Result getPlayerTimeline(Call &call, const ops::getPlayerTimeline::Args &)
{
    // The editor returns the list as a whole from inside run, and wireAll then converts it to API
    // segments.
    return model_wire::wireAll<ApiTimelineSegment>(model_wire::run([&] { return call.session().editor().getPlayerTimeline(); }));
}

ops::getWaveformForTimelineRange::Result getWaveformForTimelineRange(Call &call, const ops::getWaveformForTimelineRange::Args &args)
{
    // A recording opened moments ago may still be building its peaks.
    call.runtime().whileBlocked([&] { call.session().editor().waitForPeaks(); });
    // Reached only after whileBlocked has returned; moving the read ahead of the wait could meet
    // peaks that are still being built. The range is in timeline seconds, whereas
    // getSourceWaveformForUnit names a unit and takes its own start and end.
    return model_wire::wireAll<ApiWaveformBucket>(model_wire::run([&] { return call.session().editor().getWaveformForTimelineRange(args.startTimelineSec, args.endTimelineSec, args.bucketCount); }));
}

// Looks the unit up by unitId, while the neighbouring unit handlers take a stateIndex. The two are
// different keys, so a caller must not pass one for the other.
ops::getUnitInfo::Result getUnitInfo(Call &call, const ops::getUnitInfo::Args &args)
{
    return model_wire::wire<VeskUnitInfo>(model_wire::run([&] { return call.session().editor().getUnitInfo(args.unitId); }));
}

ops::getRecalibrationBounds::Result getRecalibrationBounds(Call &call, const ops::getRecalibrationBounds::Args &args)
{
    return model_wire::wire<RecalibrationBounds>(model_wire::run([&] { return call.session().editor().getRecalibrationBounds(args.stateIndex); }));
}

ops::getSourceWaveformForUnit::Result getSourceWaveformForUnit(Call &call, const ops::getSourceWaveformForUnit::Args &args)
{
    // The same wait as in getWaveformForTimelineRange, needed because this read also depends on
    // finished peaks. It stands outside model_wire::run, so an exception thrown while waiting does
    // not pass through run.
    call.runtime().whileBlocked([&] { call.session().editor().waitForPeaks(); });
    return model_wire::wireAll<ApiWaveformBucket>(model_wire::run([&] { return call.session().editor().getSourceWaveformForUnit(args.stateIndex, args.startSec, args.endSec, args.bucketCount); }));
}

// Hands back the editor's own result, unlike clearTargetWordPreview, which returns an empty one.
// The preview stays with the editor, so clearing it is a separate operation that needs no index.
ops::setTargetWordPreviewRange::Result setTargetWordPreviewRange(Call &call, const ops::setTargetWordPreviewRange::Args &args)
{
    return model_wire::run([&] { return call.session().editor().setTargetWordPreviewRange(args.stateIndex, args.startSec, args.endSec); });
}

ops::clearTargetWordPreview::Result clearTargetWordPreview(Call &call, const ops::clearTargetWordPreview::Args &)
{
    model_wire::run([&] { call.session().editor().clearTargetWordPreview(); });
    return {};
}

// The new start and end reach the editor as sent. This handler does not consult
// getRecalibrationBounds itself, so applying limits is left to the editor, and the outcome it
// returns is what the caller has to go by.
ops::recalibrateTargetWord::Result recalibrateTargetWord(Call &call, const ops::recalibrateTargetWord::Args &args)
{
    return model_wire::wire<RecalibrationOutcome>(model_wire::run([&] { return call.session().editor().recalibrateTargetWord(args.stateIndex, args.newStartSec, args.newEndSec); }));
}

// Unlike setSpeakerGainLive among the mix handlers, this live setter does go through
// model_wire::run.
ops::setUnitGainDbLive::Result setUnitGainDbLive(Call &call, const ops::setUnitGainDbLive::Args &args)
{
    model_wire::run([&] { call.session().editor().setUnitGainDbLive(args.stateIndex, args.gainDb); });
    return {};
}

// Sends just the index and the gain. Nothing in this handler calls clearUnitGainPreview or
// requires an earlier setUnitGainDbLive; any link between the three is kept by the editor.
ops::setUnitGainDb::Result setUnitGainDb(Call &call, const ops::setUnitGainDb::Args &args)
{
    model_wire::run([&] { call.session().editor().setUnitGainDb(args.stateIndex, args.gainDb); });
    return {};
}

ops::clearUnitGainPreview::Result clearUnitGainPreview(Call &call, const ops::clearUnitGainPreview::Args &args)
{
    model_wire::run([&] { call.session().editor().clearUnitGainPreview(args.stateIndex); });
    return {};
}

ops::getUnitChannelConfig::Result getUnitChannelConfig(Call &call, const ops::getUnitChannelConfig::Args &args)
{
    return model_wire::wire<ChannelConfigInfo>(model_wire::run([&] { return call.session().editor().getUnitChannelConfig(args.stateIndex); }));
}

// Takes a pair of state indexes where setUnitGainDb takes one, plus the channel. All four values
// are forwarded untouched, so the order of the indexes and the channel number are judged by the
// editor, whose result is returned as it is.
ops::setUnitChannelGain::Result setUnitChannelGain(Call &call, const ops::setUnitChannelGain::Args &args)
{
    return model_wire::run([&] { return call.session().editor().setUnitChannelGain(args.startStateIndex, args.endStateIndex, args.channel, args.gainDb); });
}

} // namespace corvane::engine::handlers

// playAudio: defined above
// pauseAudio: defined above
// stopAudio: defined above
// seekAudio: defined above
// setPlaybackSpeed: defined above
// getPlaybackState: defined above
// getPlaybackPosition: defined above
// playbackSnapshot: defined above
// getTotalDuration: defined above
// getUnitIndexAtPosition: defined above
// getUnitCumulativeStartTime: defined above
// resolveVideoPosition: defined above
// getPlayerTimeline: defined above
// getWaveformForTimelineRange: defined above
// getUnitInfo: defined above
// getRecalibrationBounds: defined above
// getSourceWaveformForUnit: defined above
// setTargetWordPreviewRange: defined above
// clearTargetWordPreview: defined above
// recalibrateTargetWord: defined above
// setUnitGainDbLive: defined above
// setUnitGainDb: defined above
// clearUnitGainPreview: defined above
// getUnitChannelConfig: defined above
// setUnitChannelGain: defined above
