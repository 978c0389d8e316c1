// Audio jobs, probes and export: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/faults.h"
#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

#include <cmath>

namespace corvane::engine::handlers {

ops::cancelExportRender::Result cancelExportRender(Call &call, const ops::cancelExportRender::Args &)
{
    call.session().exportCancelRequested.store(true);
    return {};
}

namespace {

// A test hold of the job ("job:..." in the fault the call was dispatched
// with), if any, with the frame a stalled job stops at.
std::optional<std::pair<model::audio_jobs::JobHold, uint64_t>> heldJob(const Call &call)
{
    const Fault *fault = call.fault();
    if (!fault || fault->kind != Fault::Kind::Job)
        return std::nullopt;
    using model::audio_jobs::JobHold;
    if (fault->text == "never-starts")
        return std::pair(JobHold::neverStarts, fault->frames);
    if (fault->text == "stalls")
        return std::pair(JobHold::stalls, fault->frames);
    if (fault->text == "crawls")
        return std::pair(JobHold::crawls, fault->frames);
    return std::nullopt;
}

} // namespace

ops::normalizeAudioToWorkingWav::Result normalizeAudioToWorkingWav(Call &call, const ops::normalizeAudioToWorkingWav::Args &args)
{
    if (const auto hold = heldJob(call)) {
        model_wire::run([&] { model::audio_jobs::holdAudioJob(args.jobId, hold->first, hold->second); });
        return {};
    }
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

void acceptExport(Session &session)
{
    session.exportCancelRequested.store(false);
    session.editor().resetExportProgress();
}

// The cancel flag and progress were cleared when the job was accepted
// (acceptExport), so a cancel sent while it waited for a worker holds.
ops::exportNormalized::Result exportNormalized(Call &call, const ops::exportNormalized::Args &args)
{
    Session &session = call.session();
    model::ExportRequest request;
    request.outputPath = args.outputPath;
    request.format = args.format;
    request.sampleRate = args.sampleRate;
    request.bitDepth = args.bitDepth;
    request.bitrateKbps = args.bitrateKbps;
    request.targetLufs = args.targetLufs;
    request.normalize = args.normalize;
    if (std::isfinite(args.secondLevelDb) && args.secondLevelDb < 0)
        request.peakCeilingDb = args.secondLevelDb;
    std::optional<std::pair<uint64_t, uint64_t>> clip;
    if (args.clipRangeMs)
        clip = std::pair(std::get<0>(*args.clipRangeMs), std::get<1>(*args.clipRangeMs));
    const auto out = model_wire::run(
        [&] { return session.editor().exportNormalized(args.commitId, clip, request, session.exportCancelRequested); });
    return NormalizedExportSource{out.path,      out.durationSeconds, out.sampleRate, out.channels, out.bitDepth,
                                  out.measuredLufs, out.gainDb,       out.targetLufs, out.peakDb,   0.0};
}

ops::getExportProgress::Result getExportProgress(Call &call, const ops::getExportProgress::Args &)
{
    return call.session().editor().exportProgress();
}

ops::exportCutList::Result exportCutList(Call &call, const ops::exportCutList::Args &args)
{
    const auto out = model_wire::run([&] {
        return call.session().editor().exportCutList(args.commitId, args.fps, args.videoPath, args.audioFileName,
                                                     args.otioPath);
    });
    return CutListExportResult{out.path, out.clipCount, out.gapCount, out.durationSeconds};
}

ops::exportSubtitles::Result exportSubtitles(Call &call, const ops::exportSubtitles::Args &args)
{
    std::map<std::string, std::string> colours;
    for (const auto &[speaker, colour] : args.speakerColors.entries())
        colours[speaker] = colour;
    return model_wire::run([&] {
        return call.session().editor().exportSubtitles(args.commitId, args.format, args.outputPath, args.wordsOnScreen,
                                                       colours);
    });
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
// exportNormalized: defined above
// getExportProgress: defined above
// cancelExportRender: defined above
// exportCutList: defined above
// exportSubtitles: defined above
