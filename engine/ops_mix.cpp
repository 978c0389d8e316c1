// Mix levels and spatial placement: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(setMasterGainDb)
CORVANE_ENGINE_NOT_IMPLEMENTED(getMasterGainDb)
CORVANE_ENGINE_NOT_IMPLEMENTED(setSpeakerGainLive)
CORVANE_ENGINE_NOT_IMPLEMENTED(setSpeakerGain)
CORVANE_ENGINE_NOT_IMPLEMENTED(getSpeakerGain)
CORVANE_ENGINE_NOT_IMPLEMENTED(setSpeakerSpatialLive)
CORVANE_ENGINE_NOT_IMPLEMENTED(setSpeakerSpatial)
CORVANE_ENGINE_NOT_IMPLEMENTED(getSpeakerSpatial)
CORVANE_ENGINE_NOT_IMPLEMENTED(setSpatialEnabled)
CORVANE_ENGINE_NOT_IMPLEMENTED(isSpatialEnabled)
CORVANE_ENGINE_NOT_IMPLEMENTED(canEnableSpatial)
CORVANE_ENGINE_NOT_IMPLEMENTED(getSpeakerAmplitudes)
CORVANE_ENGINE_NOT_IMPLEMENTED(analyzeSpeakerLevels)
CORVANE_ENGINE_NOT_IMPLEMENTED(applyLoudnessCorrection)
