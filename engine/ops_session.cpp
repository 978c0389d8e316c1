// Session, loading and saving: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(importRecording)
CORVANE_ENGINE_NOT_IMPLEMENTED(reloadFromImport)
CORVANE_ENGINE_NOT_IMPLEMENTED(loadProject)
CORVANE_ENGINE_NOT_IMPLEMENTED(reloadProject)
CORVANE_ENGINE_NOT_IMPLEMENTED(saveProject)
CORVANE_ENGINE_NOT_IMPLEMENTED(hasUnsavedProjectChanges)
CORVANE_ENGINE_NOT_IMPLEMENTED(quiesceDetectors)
CORVANE_ENGINE_NOT_IMPLEMENTED(stopStemWorkerAndClose)
CORVANE_ENGINE_NOT_IMPLEMENTED(executeAssistantTool)
CORVANE_ENGINE_NOT_IMPLEMENTED(updateSpeakerDisplayNames)
