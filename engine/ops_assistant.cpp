// The assistant's engine tools (session area).

#include "engine/handlers.h"
#include "engine/model/assistant_tools.h"
#include "engine/model/editor_model.h"

namespace corvane::engine::handlers {

ops::executeAssistantTool::Result executeAssistantTool(Call &call, const ops::executeAssistantTool::Args &args)
{
    Session &session = call.session();
    // A cancel request belongs to the staging that runs when it arrives.
    session.stagingCancelRequested.store(false);
    return model::executeAssistantTool(session.editor(), args.requestJson, session.stagingCancelRequested);
}

} // namespace corvane::engine::handlers
