// Effects and plug-in hosts: the handlers of this area. The stand-in hosts,
// the effect settings and the source-effect renders live in the session's
// editing model (its EffectsRack). Renders run on the worker that serves the
// call; their cancel requests arrive on the caller's thread through the
// session's flags.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

ops::cancelDereverbRender::Result cancelDereverbRender(Call &call, const ops::cancelDereverbRender::Args &)
{
    // Only raises a flag and returns without waiting for the render to end. With no render running
    // it has no lasting effect, because `setDereverbLevel` clears the flag before it starts.
    call.session().dereverbCancelRequested.store(true);
    return {};
}

ops::cancelPlosiveRepairRender::Result cancelPlosiveRepairRender(Call &call, const ops::cancelPlosiveRepairRender::Args &)
{
    // A flag of its own, so cancelling the plosive repair does not stop a dereverb render, and the
    // other way round.
    call.session().plosiveRepairCancelRequested.store(true);
    return {};
}

ops::getDereverbRenderProgress::Result getDereverbRenderProgress(Call &call, const ops::getDereverbRenderProgress::Args &)
{
    return call.session().editor().dereverbProgress();
}

ops::getPlosiveRepairRenderProgress::Result getPlosiveRepairRenderProgress(Call &call,
                                                                           const ops::getPlosiveRepairRenderProgress::Args &)
{
    return call.session().editor().plosiveRepairProgress();
}

ops::getEffectsState::Result getEffectsState(Call &call, const ops::getEffectsState::Args &)
{
    const auto s = model_wire::run([&] { return call.session().editor().getEffectsState(); });
    // Thirteen values filled by position. Several neighbours are numbered rather than named, so
    // check the order against EffectsStateDto whenever either side changes.
    return EffectsStateDto{s.vantelEnabled, s.value2, s.exciterRaw, s.deepFloorRaw, s.value5,
                           s.clampelEnabled, s.value7, s.value8,     s.value9,       s.value10,
                           s.clampelRaw,     s.dereverbLevel, s.plosiveRepairEnabled};
}

ops::initVstHostsManaged::Result initVstHostsManaged(Call &call, const ops::initVstHostsManaged::Args &args)
{
    const auto hosts = model_wire::run([&] { return call.session().editor().initVstHosts(args.bundlePaths); });
    std::vector<VstHostInfo> out;
    // The two zeros are constants, not values read from the host. The hosts keep the order in
    // which the model returned them.
    for (const auto &h : hosts)
        out.push_back(VstHostInfo{h.name, h.path, h.sampleRate, h.parameterCount, 0, 0, h.ready});
    return out;
}

ops::listVstParamsForHost::Result listVstParamsForHost(Call &call, const ops::listVstParamsForHost::Args &args)
{
    // The host index goes to the model as received; a ModelError becomes an error reply before any
    // parameter is converted.
    const auto params = model_wire::run([&] { return call.session().editor().listVstParams(args.hostIndex); });
    std::vector<VstParameterInfo> out;
    for (const auto &p : params)
        out.push_back(VstParameterInfo{p.index, p.name, p.value, p.minimum, p.maximum, p.label, p.defaultValue});
    return out;
}

ops::preloadEnhancer::Result preloadEnhancer(Call &call, const ops::preloadEnhancer::Args &)
{
    // Nothing is loaded here, so a successful reply does not show that the model file exists or
    // can be read.
    call.session(); // the enhancement model is read when an effect needs it
    return {};
}

ops::setEnhancementModelPath::Result setEnhancementModelPath(Call &call, const ops::setEnhancementModelPath::Args &args)
{
    call.session().editor().setEnhancementModelPath(args.modelPath);
    return {};
}

ops::setDereverbLevel::Result setDereverbLevel(Call &call, const ops::setDereverbLevel::Args &args)
{
    Session &session = call.session();
    // Cleared before the render starts; otherwise a cancel left over from an earlier render would
    // stop this one too. A cancel that comes in before this line is therefore dropped, and one
    // that comes later applies to this render.
    session.dereverbCancelRequested.store(false);
    // The model gets the same flag that `cancelDereverbRender` raises, which is how a request from
    // another thread reaches a render under way.
    model_wire::run([&] { session.editor().setDereverbLevel(args.level, session.dereverbCancelRequested); });
    return {};
}

ops::setPlosiveRepairEnabled::Result setPlosiveRepairEnabled(Call &call, const ops::setPlosiveRepairEnabled::Args &args)
{
    Session &session = call.session();
    // The same order as for the dereverb: clear the old request, then render. Switching the repair
    // off takes this path too, so it also drops a waiting cancel.
    session.plosiveRepairCancelRequested.store(false);
    model_wire::run([&] { session.editor().setPlosiveRepairEnabled(args.enabled, session.plosiveRepairCancelRequested); });
    return {};
}

ops::setVstBypassForHost::Result setVstBypassForHost(Call &call, const ops::setVstBypassForHost::Args &args)
{
    model_wire::run([&] { call.session().editor().setVstBypass(args.hostIndex, args.bypass); });
    return {};
}

ops::setVstParamForHost::Result setVstParamForHost(Call &call, const ops::setVstParamForHost::Args &args)
{
    // Host index, parameter index and value are passed on unchecked by the handler; whatever the
    // model refuses with a ModelError comes back as an error reply.
    model_wire::run([&] { call.session().editor().setVstParam(args.hostIndex, args.paramIndex, args.value); });
    return {};
}

} // namespace corvane::engine::handlers
