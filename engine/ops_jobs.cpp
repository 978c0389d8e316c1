// Audio jobs, probes and export: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::engine::handlers {

namespace {

// Background audio jobs by id: progress counts that the synchronous job
// operations read without waiting for the job.
struct AudioJob {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancelRequested{false};
};

std::mutex &jobsMutex()
{
    static auto *m = new std::mutex;
    return *m;
}

std::map<std::string, std::shared_ptr<AudioJob>> &jobs()
{
    static auto *j = new std::map<std::string, std::shared_ptr<AudioJob>>;
    return *j;
}

std::shared_ptr<AudioJob> findJob(const std::string &id)
{
    std::lock_guard lock(jobsMutex());
    auto it = jobs().find(id);
    return it == jobs().end() ? nullptr : it->second;
}

} // namespace

ops::audioJobProgress::Result audioJobProgress(Call &, const ops::audioJobProgress::Args &args)
{
    auto job = findJob(args.jobId);
    if (!job)
        return std::nullopt;
    return AudioJobProgress{job->done.load(), job->total.load()};
}

ops::cancelAudioJob::Result cancelAudioJob(Call &, const ops::cancelAudioJob::Args &args)
{
    if (auto job = findJob(args.jobId))
        job->cancelRequested.store(true);
    return {};
}

ops::forgetAudioJob::Result forgetAudioJob(Call &, const ops::forgetAudioJob::Args &args)
{
    std::lock_guard lock(jobsMutex());
    jobs().erase(args.jobId);
    return {};
}

ops::cancelExportRender::Result cancelExportRender(Call &call, const ops::cancelExportRender::Args &)
{
    call.session().exportCancelRequested.store(true);
    return {};
}

} // namespace corvane::engine::handlers

CORVANE_ENGINE_NOT_IMPLEMENTED(normalizeAudioToWorkingWav)
// audioJobProgress: defined above
// cancelAudioJob: defined above
// forgetAudioJob: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(probeAudioMetadata)
CORVANE_ENGINE_NOT_IMPLEMENTED(probeChannelActivity)
CORVANE_ENGINE_NOT_IMPLEMENTED(probeVideoFps)
CORVANE_ENGINE_NOT_IMPLEMENTED(transcodeToEditorWorkingWav)
CORVANE_ENGINE_NOT_IMPLEMENTED(getImportProgress)
CORVANE_ENGINE_NOT_IMPLEMENTED(exportNormalized)
CORVANE_ENGINE_NOT_IMPLEMENTED(getExportProgress)
// cancelExportRender: defined above
CORVANE_ENGINE_NOT_IMPLEMENTED(exportCutList)
CORVANE_ENGINE_NOT_IMPLEMENTED(exportSubtitles)
