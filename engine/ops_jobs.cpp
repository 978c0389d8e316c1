// Audio jobs, probes and export: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

ops::cancelExportRender::Result cancelExportRender(Call &call, const ops::cancelExportRender::Args &)
{
    call.session().exportCancelRequested.store(true);
    return {};
}

ops::normalizeAudioToWorkingWav::Result normalizeAudioToWorkingWav(Call &, const ops::normalizeAudioToWorkingWav::Args &args)
{
    model_wire::run([&] { model::audio_jobs::normalizeAudioToWorkingWav(args.inputPath, args.outputPath, args.jobId); });
    return {};
}

ops::audioJobProgress::Result audioJobProgress(Call &, const ops::audioJobProgress::Args &args)
{
    return model_wire::wireOpt<AudioJobProgress>(model::audio_jobs::audioJobProgress(args.jobId));
}

ops::cancelAudioJob::Result cancelAudioJob(Call &, const ops::cancelAudioJob::Args &args)
{
    model::audio_jobs::cancelAudioJob(args.jobId);
    return {};
}

ops::forgetAudioJob::Result forgetAudioJob(Call &, const ops::forgetAudioJob::Args &args)
{
    model::audio_jobs::forgetAudioJob(args.jobId);
    return {};
}

ops::probeAudioMetadata::Result probeAudioMetadata(Call &, const ops::probeAudioMetadata::Args &args)
{
    return model_wire::wireOpt<AudioMetadata>(model::probeAudioMetadata(args.path));
}

ops::probeChannelActivity::Result probeChannelActivity(Call &, const ops::probeChannelActivity::Args &args)
{
    return model_wire::wireOpt<ChannelActivityInfo>(model::probeChannelActivity(args.path));
}

ops::probeVideoFps::Result probeVideoFps(Call &, const ops::probeVideoFps::Args &args)
{
    return model::probeVideoFps(args.path);
}

ops::transcodeToEditorWorkingWav::Result transcodeToEditorWorkingWav(Call &call, const ops::transcodeToEditorWorkingWav::Args &args)
{
    model_wire::run([&] { call.session().editor().transcodeToEditorWorkingWav(args.inputPath, args.outputPath); });
    return {};
}

ops::getImportProgress::Result getImportProgress(Call &call, const ops::getImportProgress::Args &)
{
    return call.session().editor().getImportProgress();
}

} // namespace corvane::engine::handlers

// normalizeAudioToWorkingWav: defined above
// audioJobProgress: defined above
// cancelAudioJob: defined above
// forgetAudioJob: defined above
// probeAudioMetadata: defined above
// probeChannelActivity: defined above
// probeVideoFps: defined above
// transcodeToEditorWorkingWav: defined above
// getImportProgress: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(exportNormalized)
CORVANE_ENGINE_NOT_IMPLEMENTED(getExportProgress)
// cancelExportRender: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(exportCutList)
CORVANE_ENGINE_NOT_IMPLEMENTED(exportSubtitles)
