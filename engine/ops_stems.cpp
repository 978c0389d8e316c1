// Stems and generated speech: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

namespace corvane::engine::handlers {

ops::requestInpaintCancel::Result requestInpaintCancel(Call &call, const ops::requestInpaintCancel::Args &)
{
    call.session().inpaintCancelRequested.store(true);
    return {};
}

ops::requestStagingCancel::Result requestStagingCancel(Call &call, const ops::requestStagingCancel::Args &)
{
    call.session().stagingCancelRequested.store(true);
    return {};
}

// Keeps the speech service settings. Without a token the engine asks the
// application's token source for one right away; a failing source fails the
// configuration with the source's text.
ops::setTtsConfig::Result setTtsConfig(Call &call, const ops::setTtsConfig::Args &args)
{
    Session &session = call.session();
    Session::TtsConfig config;
    config.apiBaseUrl = args.apiBaseUrl;
    config.authToken = args.authToken;
    config.tokenSource = uintptr_t(args.tokenSource.reference);
    if (!config.authToken && config.tokenSource) {
        const auto answer = call.runtime().invokeCallback(config.tokenSource, std::chrono::seconds(30));
        WireReader reader(answer.data(), answer.size());
        const auto tag = reader.getRaw<uint8_t>();
        if (tag == kCallbackAnswerFailure) {
            std::string failure;
            wireRead(reader, failure);
            session.setTtsConfig(std::move(config));
            throw EngineFailure("token source failed: " + failure);
        }
        wireRead(reader, config.authToken);
    }
    session.setTtsConfig(std::move(config));
    return {};
}

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(computeInpaintStemWindows)
CORVANE_ENGINE_NOT_IMPLEMENTED(endInpaintingPreviewSession)
CORVANE_ENGINE_NOT_IMPLEMENTED(getAllInpaintingPreviews)
CORVANE_ENGINE_NOT_IMPLEMENTED(getStemCacheStatus)
CORVANE_ENGINE_NOT_IMPLEMENTED(getStemCoveredRanges)
CORVANE_ENGINE_NOT_IMPLEMENTED(playInpaintingPreviewVariant)
CORVANE_ENGINE_NOT_IMPLEMENTED(regenerateInpaintingPreviews)
// requestInpaintCancel: defined above
// requestStagingCancel: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(requestStemWindows)
CORVANE_ENGINE_NOT_IMPLEMENTED(selectInpaintingPreview)
CORVANE_ENGINE_NOT_IMPLEMENTED(setStemWorkerPaused)
// setTtsConfig: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(stemWindowsReady)
