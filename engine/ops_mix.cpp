// Mix levels and spatial placement: the handlers of this area. The mix lives
// in the session's editing model (its MixBoard), per composition.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

// Adapts the mix operations of a call to the editing model of its session, holding no state of its
// own. The committing setters, the level analysis and the loudness correction go through
// model_wire::run, while the getters and the live setters call the editor directly. Where the
// model's result has another shape than the API type, the handler repacks it field by field after
// the model call has returned.
ops::setMasterGainDb::Result setMasterGainDb(Call &call, const ops::setMasterGainDb::Args &args)
{
    model_wire::run([&] { call.session().editor().setMasterGainDb(args.gainDb); });
    return {};
}

ops::getMasterGainDb::Result getMasterGainDb(Call &call, const ops::getMasterGainDb::Args &)
{
    return call.session().editor().getMasterGainDb();
}

// Unlike setSpeakerGain this does not pass through model_wire::run and returns no message, so an
// exception from the editor leaves the handler without run seeing it.
ops::setSpeakerGainLive::Result setSpeakerGainLive(Call &call, const ops::setSpeakerGainLive::Args &args)
{
    call.session().editor().setSpeakerGainLive(args.speaker, args.gainDb);
    return {};
}

ops::setSpeakerGain::Result setSpeakerGain(Call &call, const ops::setSpeakerGain::Args &args)
{
    model_wire::run([&] { call.session().editor().setSpeakerGain(args.speaker, args.gainDb); });
    // Built only once run has returned, so a throw yields no message. The number is the requested
    // gain, not one read back, and std::to_string writes six decimals: speaker "A" at -3.5 gives
    // "Set A gain to -3.500000 dB".
    return "Set " + args.speaker + " gain to " + std::to_string(args.gainDb) + " dB";
}

ops::getSpeakerGain::Result getSpeakerGain(Call &call, const ops::getSpeakerGain::Args &args)
{
    return call.session().editor().getSpeakerGain(args.speaker);
}

ops::setSpeakerSpatialLive::Result setSpeakerSpatialLive(Call &call, const ops::setSpeakerSpatialLive::Args &args)
{
    call.session().editor().setSpeakerSpatialLive(args.speaker, args.position);
    return {};
}

ops::setSpeakerSpatial::Result setSpeakerSpatial(Call &call, const ops::setSpeakerSpatial::Args &args)
{
    model_wire::run([&] { call.session().editor().setSpeakerSpatial(args.speaker, args.position); });
    return "Placed " + args.speaker + " at " + std::to_string(args.position) + " degrees";
}

ops::getSpeakerSpatial::Result getSpeakerSpatial(Call &call, const ops::getSpeakerSpatial::Args &args)
{
    // Only the position comes from the model; the second member is left without a value on each
    // call.
    return ApiSpatialParams{call.session().editor().getSpeakerSpatial(args.speaker), std::nullopt};
}

ops::setSpatialEnabled::Result setSpatialEnabled(Call &call, const ops::setSpatialEnabled::Args &args)
{
    model_wire::run([&] { call.session().editor().setSpatialEnabled(args.enabled); });
    return {};
}

ops::isSpatialEnabled::Result isSpatialEnabled(Call &call, const ops::isSpatialEnabled::Args &)
{
    return call.session().editor().isSpatialEnabled();
}

ops::canEnableSpatial::Result canEnableSpatial(Call &call, const ops::canEnableSpatial::Args &)
{
    return call.session().editor().canEnableSpatial();
}

ops::getSpeakerAmplitudes::Result getSpeakerAmplitudes(Call &call, const ops::getSpeakerAmplitudes::Args &)
{
    std::vector<ApiSpeakerAmplitude> out;
    // Entries keep the order in which the model's container iterates, and an empty container gives
    // an empty list.
    for (const auto &[speaker, level] : call.session().editor().getSpeakerAmplitudes())
        out.push_back(ApiSpeakerAmplitude{speaker, level});
    return out;
}

ops::analyzeSpeakerLevels::Result analyzeSpeakerLevels(Call &call, const ops::analyzeSpeakerLevels::Args &)
{
    const auto report = model_wire::run([&] { return call.session().editor().analyzeSpeakerLevels(); });
    ApiAutoLevelReport out;
    // The generic names hide the meaning: value1 carries the overall loudness and value2 the
    // target, so swapping them would still compile.
    out.value1 = report.overallLufs;
    out.value2 = report.targetLufs;
    // The initialiser is positional, so its order must follow the member order of
    // ApiSpeakerLevelSuggestion. Suggestions with a skipReason are passed on too, not filtered
    // out.
    for (const auto &s : report.suggestions)
        out.suggestions.push_back(ApiSpeakerLevelSuggestion{s.speakerId, s.measuredLufs, s.targetLufs, s.seconds,
                                                            s.currentGainDb, s.suggestedGainDb, s.skipReason});
    return out;
}

ops::applyLoudnessCorrection::Result applyLoudnessCorrection(Call &call, const ops::applyLoudnessCorrection::Args &args)
{
    // Both state indexes go to the editor unchanged; whether the end index is included is for the
    // model to decide.
    const auto result = model_wire::run(
        [&] { return call.session().editor().applyLoudnessCorrection(args.startStateIndex, args.endStateIndex); });
    ApiAutoMixResult out;
    out.groupIds = result.groupIds;
    for (const auto &e : result.edits)
        out.edits.push_back(ApiLoudnessEdit{e.unitId, e.gainDb, e.text});
    return out;
}

} // namespace corvane::engine::handlers
