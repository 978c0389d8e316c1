// Session, loading and saving: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"
#include "engine/ops_detection.h"
#include "engine/model/detect_music.h"
#include "engine/model/stems_worker.h"

namespace corvane::engine::handlers {

namespace {

// The import and reload-from-import operations carry the same fields.
template<typename Args>
model::ImportRequest importRequest(const Args &args)
{
    // Fields are copied by name, so every Args type used here must have all five members or the
    // instantiation does not compile. A field added to the request has to exist in the arguments
    // of both operations.
    model::ImportRequest r;
    r.audioPath = args.audioPath;
    r.transcriptPath = args.transcriptPath;
    r.projectDir = args.projectDir;
    r.audioFileId = args.audioFileId;
    r.recordingId = args.recordingId;
    return r;
}

// Likewise the load and reload-project operations.
template<typename Args>
model::LoadRequest loadRequest(const Args &args)
{
    // detectorStatePath travels twice: inside this request for the model, and again as a separate
    // argument to detection::afterOpen in both handlers that use this template.
    model::LoadRequest r;
    r.projectPath = args.projectPath;
    r.audioPath = args.audioPath;
    r.projectDir = args.projectDir;
    r.sessionAudioPaths = args.sessionAudioPaths;
    r.sessionUnitsPaths = args.sessionUnitsPaths;
    r.workingStatePath = args.workingStatePath;
    r.namedStatesPath = args.namedStatesPath;
    r.detectorStatePath = args.detectorStatePath;
    r.audioFileId = args.audioFileId;
    r.recordingId = args.recordingId;
    return r;
}

} // namespace

ops::importRecording::Result importRecording(Call &, const ops::importRecording::Args &args)
{
    // Created outside the try so that the catch block can still see the pointer. On success
    // nothing here releases the session: its pointer leaves in the HandleResult, and the receiver
    // of that handle holds it from then on.
    Session *session = Session::create();
    try {
        const model::ImportRequest r = importRequest(args);
        const auto files = model_wire::run([&] { return session->editor().importRecording(r); });
        // Runs only once the import has succeeded, on a session that already has its recording. A
        // fresh import has no saved detector state to name, hence nullopt.
        detection::afterOpen(*session, args.musicDetectModelPath, std::nullopt);
        return ImportRecordingResult{HandleResult{session->pointer(), session->sizeHint()}, model_wire::wireAll<SavedFile>(files)};
    } catch (...) {
        // The caller gets no handle when this fails, so this is the last place that knows the
        // pointer. The bare throw passes on the same exception, whether it came from building the
        // request, the import, afterOpen or the wire conversion.
        session->release();
        throw;
    }
}

ops::reloadFromImport::Result reloadFromImport(Call &call, const ops::reloadFromImport::Args &args)
{
    // The request is complete before the open session is touched, so a failure while copying the
    // arguments leaves playback and detectors as they were.
    const model::ImportRequest r = importRequest(args);
    auto &editor = call.session().editor();
    // The order matters: audio stops first, then the detectors are drained, and only then is the
    // content they work on replaced. The session itself is kept, so the caller's handle stays the
    // same and no new HandleResult is returned.
    editor.stopAudio();
    auto drained = detection::drainBeforeReload(call.session());
    const auto files = model_wire::run([&] { return editor.importRecording(r); });
    detection::afterOpen(call.session(), args.musicDetectModelPath, std::nullopt);
    // The result of the drain was taken before the import and is moved into the reply beside the
    // saved files, since it belongs to the content that has just been replaced.
    return ReloadImportResult{model_wire::wireAll<SavedFile>(files), std::move(drained)};
}

ops::loadProject::Result loadProject(Call &, const ops::loadProject::Args &args)
{
    // Built before the session exists, so an exception here has nothing to release.
    const model::LoadRequest r = loadRequest(args);
    Session *session = Session::create();
    try {
        model_wire::run([&] { session->editor().loadProject(r); });
        // Unlike the import, a project can come with detector state, so its path is handed on
        // together with the music model path.
        detection::afterOpen(*session, args.musicDetectModelPath, args.detectorStatePath);
        return HandleResult{session->pointer(), session->sizeHint()};
    } catch (...) {
        session->release();
        throw;
    }
}

ops::reloadProject::Result reloadProject(Call &call, const ops::reloadProject::Args &args)
{
    const model::LoadRequest r = loadRequest(args);
    auto &editor = call.session().editor();
    editor.stopAudio();
    // Must precede loadProject, as in reloadFromImport. Here the drained result is the whole
    // reply, because the load gives this handler no file list.
    auto drained = detection::drainBeforeReload(call.session());
    model_wire::run([&] { editor.loadProject(r); });
    // No music model path is passed on a reload; only the detector state path comes from the
    // arguments.
    detection::afterOpen(call.session(), std::nullopt, args.detectorStatePath);
    return drained;
}

ops::saveProject::Result saveProject(Call &call, const ops::saveProject::Args &)
{
    // Left non-const because the next line hands the list to appendDetectorState by name before it
    // is returned. The model's save comes first, so when it throws, the detector step is not
    // reached.
    auto files = model_wire::wireAll<SavedFile>(model_wire::run([&] { return call.session().editor().saveProject(); }));
    detection::appendDetectorState(call.session(), files);
    return files;
}

ops::hasUnsavedProjectChanges::Result hasUnsavedProjectChanges(Call &call, const ops::hasUnsavedProjectChanges::Args &)
{
    return model_wire::run([&] { return call.session().editor().hasUnsavedProjectChanges(); });
}

ops::quiesceDetectors::Result quiesceDetectors(Call &call, const ops::quiesceDetectors::Args &args)
{
    return call.session().editor().detectors().quiesce(args.timeoutMs);
}

// Sets the same switch as setStemWorkerPaused with true; nothing is joined or destroyed here, and
// passing false to that operation lifts the pause again.
ops::stopStemWorkerAndClose::Result stopStemWorkerAndClose(Call &call, const ops::stopStemWorkerAndClose::Args &)
{
    // The session stays usable: the worker only stops filling until the next opening.
    call.session().editor().stems().setPaused(true);
    return {};
}

ops::updateSpeakerDisplayNames::Result updateSpeakerDisplayNames(Call &call, const ops::updateSpeakerDisplayNames::Args &args)
{
    return model_wire::run([&] { return call.session().editor().updateSpeakerDisplayNames(args.namesJson); });
}

} // namespace corvane::engine::handlers

// importRecording: defined above
// reloadFromImport: defined above
// loadProject: defined above
// reloadProject: defined above
// saveProject: defined above
// hasUnsavedProjectChanges: defined above
// quiesceDetectors: defined above
// stopStemWorkerAndClose: defined above
// executeAssistantTool: defined in ops_assistant.cpp
// updateSpeakerDisplayNames: defined above
