// Effects and plug-in hosts: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

ops::cancelDereverbRender::Result cancelDereverbRender(Call &call, const ops::cancelDereverbRender::Args &)
{
    call.session().dereverbCancelRequested.store(true);
    return {};
}

ops::cancelPlosiveRepairRender::Result cancelPlosiveRepairRender(Call &call, const ops::cancelPlosiveRepairRender::Args &)
{
    call.session().plosiveRepairCancelRequested.store(true);
    return {};
}

} // namespace corvane::engine::handlers

// cancelDereverbRender: defined above
// cancelPlosiveRepairRender: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(getDereverbRenderProgress)
CORVANE_ENGINE_NOT_IMPLEMENTED(getEffectsState)
CORVANE_ENGINE_NOT_IMPLEMENTED(getPlosiveRepairRenderProgress)
CORVANE_ENGINE_NOT_IMPLEMENTED(initVstHostsManaged)
CORVANE_ENGINE_NOT_IMPLEMENTED(listVstParamsForHost)
CORVANE_ENGINE_NOT_IMPLEMENTED(preloadEnhancer)
CORVANE_ENGINE_NOT_IMPLEMENTED(setDereverbLevel)
CORVANE_ENGINE_NOT_IMPLEMENTED(setEnhancementModelPath)
CORVANE_ENGINE_NOT_IMPLEMENTED(setPlosiveRepairEnabled)
CORVANE_ENGINE_NOT_IMPLEMENTED(setVstBypassForHost)
CORVANE_ENGINE_NOT_IMPLEMENTED(setVstParamForHost)
