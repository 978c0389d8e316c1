// Breaths: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

ops::cancelBreathScan::Result cancelBreathScan(Call &call, const ops::cancelBreathScan::Args &args)
{
    if (args.generation)
        call.session().breathScanCancelledGeneration.store(*args.generation);
    return {};
}

ops::getBreathScanGeneration::Result getBreathScanGeneration(Call &call, const ops::getBreathScanGeneration::Args &)
{
    return call.session().breathScanGeneration.load();
}

ops::getBreathScanProgress::Result getBreathScanProgress(Call &call, const ops::getBreathScanProgress::Args &)
{
    return call.session().breathScanProgress.load();
}

} // namespace corvane::engine::handlers

// cancelBreathScan: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(getBreathReduction)
// getBreathScanGeneration: defined above
// getBreathScanProgress: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(getBreaths)
CORVANE_ENGINE_NOT_IMPLEMENTED(resetBreathData)
CORVANE_ENGINE_NOT_IMPLEMENTED(scanBreaths)
CORVANE_ENGINE_NOT_IMPLEMENTED(setBreathReduction)
CORVANE_ENGINE_NOT_IMPLEMENTED(treatBreath)
