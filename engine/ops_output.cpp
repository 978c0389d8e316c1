// Audio output and diagnostics: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

ops::installPanicHook::Result installPanicHook(Call &call, const ops::installPanicHook::Args &)
{
    call.runtime().installPanicHook();
    return {};
}

ops::takeLastPanic::Result takeLastPanic(Call &call, const ops::takeLastPanic::Args &)
{
    return call.runtime().takeLastPanic();
}

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(audioOutputStatus)
CORVANE_ENGINE_NOT_IMPLEMENTED(setAudioOutputDevice)
CORVANE_ENGINE_NOT_IMPLEMENTED(setAudioOutputFollowSystem)
CORVANE_ENGINE_NOT_IMPLEMENTED(setAudioOutputLevel)
CORVANE_ENGINE_NOT_IMPLEMENTED(setAudioOutputLevels)
// installPanicHook: defined above
// takeLastPanic: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(storageVolumeUsage)
