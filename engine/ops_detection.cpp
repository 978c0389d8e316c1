// Detection, separation and background clips: the handlers of this area.

#include "engine/ops_detection.h"

#include "engine/handlers.h"
#include "engine/model/audio.h"
#include "engine/model/breath_scan.h"
#include "engine/model/clips_state.h"
#include "engine/model/clips_table.h"
#include "engine/model/detect_music.h"
#include "engine/model/editor_model.h"
#include "engine/model/speech_previews.h"
#include "engine/model/stems_worker.h"
#include "engine/model/store.h"
#include "engine/model_wire.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace corvane::engine {

namespace detection {

// The order matters: everything held for the previous recording is dropped first, so neither a
// restored state nor a new detector run mixes with it. Restoring and detecting are alternatives,
// and the saved state is tried first.
void afterOpen(Session &session, const std::optional<std::string> &musicDetectModelPath,
               const std::optional<std::string> &detectorStatePath)
{
    auto &editor = session.editor();
    // The breaths came with the project (or were dropped by the import).
    editor.clips().reset();
    editor.speech().reset();
    editor.stems().reset();
    editor.detectors().reset();
    model::forgetDetectorState(editor);
    // A successful restore returns at once and the detectors are not started. A failed one falls
    // through to the start below, which still depends on a model path.
    if (detectorStatePath) {
        try {
            model::restoreDetectorState(editor, *detectorStatePath);
            return;
        } catch (const std::exception &) {
            // A damaged detector state never blocks the opening: detect again when possible.
        }
    }
    // A missing path and an empty path both mean no detection. The path serves only as a switch
    // here; what `start` receives is the recording's primary audio path.
    if (musicDetectModelPath && !musicDetectModelPath->empty()) {
        editor.detectors().start(model_wire::run([&] { return editor.primaryAudioPath(); }));
    }
}

// Must be called while the session still holds the old recording, because the file and the
// recording id in the answer are both taken from the current editor.
std::optional<DetectorRunResult> drainBeforeReload(Session &session)
{
    auto &editor = session.editor();
    editor.detectors().quiesce(2000);
    // When there is no result to take, nothing is written and the reload goes on with an empty
    // answer.
    if (!editor.detectors().await())
        return std::nullopt;
    // The flag is false here and in `awaitDetectors`, which want the file for a run just taken;
    // `appendDetectorState` passes true, since a save wants it only after a change.
    const auto file = model_wire::run([&] { return model::writeDetectorState(editor, false); });
    if (!file)
        return std::nullopt;
    return DetectorRunResult{model_wire::wire<SavedFile>(*file), editor.recordingId()};
}

void appendDetectorState(Session &session, std::vector<SavedFile> &files)
{
    // When the model answers no file, the caller's list stays as it was. A ModelError while
    // writing leaves as an error reply instead of being skipped.
    if (const auto file = model_wire::run([&] { return model::writeDetectorState(session.editor(), true); }))
        files.push_back(model_wire::wire<SavedFile>(*file));
}

} // namespace detection

namespace handlers {

namespace {

// Shared by the three waveform handlers at the end, which differ only in where the buckets come
// from.
std::vector<ApiWaveformBucket> wireBuckets(const std::vector<model::ApiWaveformBucket> &list)
{
    return model_wire::wireAll<ApiWaveformBucket>(list);
}

// A committed clip change: the project has changed.
template <typename F> void commitClipChange(Session &session, F &&change)
{
    // The change runs first, and the project is marked only if it did not throw, so a refused edit
    // leaves the project's changed state alone.
    model_wire::run(std::forward<F>(change));
    session.editor().markChanged();
}

} // namespace

ops::awaitDetectors::Result awaitDetectors(Call &call, const ops::awaitDetectors::Args &)
{
    auto &editor = call.session().editor();
    // An empty answer has two causes: no result to take, or a result for which no state file was
    // written.
    if (!editor.detectors().await())
        return std::nullopt;
    // Marked before the file is written, so the project counts as changed even when the write
    // gives no file or throws.
    editor.markChanged();
    const auto file = model_wire::run([&] { return model::writeDetectorState(editor, false); });
    if (!file)
        return std::nullopt;
    return DetectorRunResult{model_wire::wire<SavedFile>(*file), editor.recordingId()};
}

ops::musicDetectionPending::Result musicDetectionPending(Call &call, const ops::musicDetectionPending::Args &)
{
    return call.session().editor().detectors().pending();
}

ops::getMusicDetectionProgress::Result getMusicDetectionProgress(Call &call,
                                                                 const ops::getMusicDetectionProgress::Args &)
{
    return call.session().editor().detectors().progress();
}

ops::getNoiseReport::Result getNoiseReport(Call &call, const ops::getNoiseReport::Args &)
{
    // `auto` makes a copy of the optional report, so the fields read below do not depend on the
    // detectors' own storage.
    const auto noise = call.session().editor().detectors().results().noise;
    if (!noise)
        return std::nullopt;
    // Filled by position, so the order must match the declaration of ApiNoiseReport.
    return ApiNoiseReport{noise->hasNoise, noise->floorDb, noise->speechDb, noise->snrDb,
                          noise->method,   noise->summary, noise->verdict};
}

ops::hasBackgroundNoise::Result hasBackgroundNoise(Call &call, const ops::hasBackgroundNoise::Args &)
{
    const auto noise = call.session().editor().detectors().results().noise;
    // A missing report answers false just like a report without noise. Callers that must tell the
    // two apart need `getNoiseReport`.
    return noise && noise->hasNoise;
}

ops::authorMusicSeparation::Result authorMusicSeparation(Call &call, const ops::authorMusicSeparation::Args &args)
{
    auto &editor = call.session().editor();
    const auto found = editor.detectors().results();
    // Authoring again over clips that exist (as every opening does) changes nothing.
    uint32_t added = 0;
    // Two counts come back: `n` goes to the caller, while `added` decides whether the project
    // changed. With `n` at 3 and `added` at 0 the answer is 3 and the project stays unmarked.
    const uint32_t n = editor.clips().authorMusic(editor, found, args.startStateIndex, args.endStateIndex, &added);
    if (added > 0)
        editor.markChanged();
    return AuthoringResult{n};
}

ops::authorNoiseSeparation::Result authorNoiseSeparation(Call &call, const ops::authorNoiseSeparation::Args &args)
{
    auto &editor = call.session().editor();
    const auto found = editor.detectors().results();
    // Unlike the music handler there is no separate count of additions: the number answered also
    // decides whether the project is marked.
    const uint32_t n = editor.clips().authorNoise(editor, found, args.startStateIndex, args.endStateIndex);
    if (n > 0)
        editor.markChanged();
    return AuthoringResult{n};
}

ops::getMusicClips::Result getMusicClips(Call &call, const ops::getMusicClips::Args &)
{
    auto &editor = call.session().editor();
    std::vector<ApiSeparatedMusicClip> out;
    for (const auto &c : editor.clips().musicClips(editor))
        out.push_back(ApiSeparatedMusicClip{c.start, c.end, c.clipId, c.gainDb, c.startStateIndex, c.endStateIndex});
    return out;
}

ops::getBackgroundNoiseClips::Result getBackgroundNoiseClips(Call &call, const ops::getBackgroundNoiseClips::Args &)
{
    auto &editor = call.session().editor();
    std::vector<ApiBackgroundNoiseClip> out;
    for (const auto &c : editor.clips().noiseClips(editor))
        out.push_back(ApiBackgroundNoiseClip{c.clipId, c.start, c.end});
    return out;
}

ops::getBackgroundMusicClips::Result getBackgroundMusicClips(Call &call, const ops::getBackgroundMusicClips::Args &)
{
    // These clips are read from the clip table alone; the separated music and noise clips above
    // also need the editor.
    std::vector<ApiBackgroundClip> out;
    for (const auto &c : call.session().editor().clips().backgroundClips())
        out.push_back(ApiBackgroundClip{c.clipId, c.label, c.timelineStart, c.timelineEnd, c.sourceIn, c.sourceOut,
                                        c.gainDb});
    return out;
}

ops::getClipGainDb::Result getClipGainDb(Call &call, const ops::getClipGainDb::Args &args)
{
    // The lookup runs inside `run`, so a ModelError for the given id reaches the caller as an
    // error reply.
    return model_wire::run([&] { return call.session().editor().clips().clipGainDb(args.clipId); });
}

ops::setClipGainDb::Result setClipGainDb(Call &call, const ops::setClipGainDb::Args &args)
{
    Session &s = call.session();
    // The last argument tells the model whether the change is live. False goes together with
    // `commitClipChange`, which marks the project; the live handler below passes true and skips
    // the marking.
    commitClipChange(s, [&] { s.editor().clips().setClipGainDb(args.clipId, args.gainDb, false); });
    return {};
}

ops::setClipGainDbLive::Result setClipGainDbLive(Call &call, const ops::setClipGainDbLive::Args &args)
{
    // Live values do not mark the project, however many arrive. A caller that wants the final
    // value to count as a project change must finish with the committed setter. The other pairs of
    // setters in this area follow the same rule.
    model_wire::run([&] { call.session().editor().clips().setClipGainDb(args.clipId, args.gainDb, true); });
    return {};
}

ops::setAllMusicClipsGainDb::Result setAllMusicClipsGainDb(Call &call, const ops::setAllMusicClipsGainDb::Args &args)
{
    Session &s = call.session();
    // One call covers all music clips, so the project is marked once, and not at all if the model
    // throws.
    commitClipChange(s, [&] { s.editor().clips().setAllMusicGainDb(args.gainDb, false); });
    return {};
}

ops::setAllMusicClipsGainDbLive::Result setAllMusicClipsGainDbLive(Call &call,
                                                                   const ops::setAllMusicClipsGainDbLive::Args &args)
{
    model_wire::run([&] { call.session().editor().clips().setAllMusicGainDb(args.gainDb, true); });
    return {};
}

ops::removeClip::Result removeClip(Call &call, const ops::removeClip::Args &args)
{
    Session &s = call.session();
    commitClipChange(s, [&] { s.editor().clips().removeClip(args.clipId); });
    return {};
}

ops::getBackgroundNoiseGlobalDb::Result getBackgroundNoiseGlobalDb(Call &call,
                                                                   const ops::getBackgroundNoiseGlobalDb::Args &)
{
    return call.session().editor().clips().noiseGlobalDb();
}

ops::setBackgroundNoiseGlobalDb::Result setBackgroundNoiseGlobalDb(Call &call,
                                                                   const ops::setBackgroundNoiseGlobalDb::Args &args)
{
    Session &s = call.session();
    // Commits one gain for the background noise as a whole, with no clip id;
    // `getBackgroundNoiseGlobalDb` reads it back from the same clip table.
    commitClipChange(s, [&] { s.editor().clips().setNoiseGlobalDb(args.gainDb, false); });
    return {};
}

ops::setBackgroundNoiseGlobalDbLive::Result
setBackgroundNoiseGlobalDbLive(Call &call, const ops::setBackgroundNoiseGlobalDbLive::Args &args)
{
    model_wire::run([&] { call.session().editor().clips().setNoiseGlobalDb(args.gainDb, true); });
    return {};
}

// The picked file is converted into the project folder (the application
// deletes its own copy after the call) and registered as session audio.
ops::importBackgroundMusicClip::Result importBackgroundMusicClip(Call &call,
                                                                 const ops::importBackgroundMusicClip::Args &args)
{
    auto &editor = call.session().editor();
    // All steps share one `run`, so a ModelError from any of them becomes an error reply. The
    // project is marked last, after the clip exists.
    return model_wire::run([&] {
        std::string dir = editor.projectDir();
        std::error_code ec;
        // A session without a project folder gets its working file in the system's temporary
        // folder.
        if (dir.empty())
            dir = fs::temp_directory_path(ec).string();
        // A fresh uuid in the name keeps repeated imports of the same file from writing over each
        // other.
        const std::string working = (fs::path(dir) / ("incoming-" + model::newUuid() + ".wav")).string();
        // Left at its defaults: this handler neither follows the progress of the conversion nor
        // offers a way to cancel it.
        model::ConversionControl control;
        model::convertToWorkingWav(args.path, working, control);
        // Registration needs the finished WAV, and the clip below needs the audio id it returns,
        // so these steps cannot be reordered. The length is not used.
        const auto [audioId, length] = editor.addSessionAudio(working);
        (void)length;
        const std::string id = editor.clips().importBackground(working, audioId, args.timelineStartSec, args.label);
        editor.markChanged();
        return id;
    });
}

ops::duplicateBackgroundClip::Result duplicateBackgroundClip(Call &call, const ops::duplicateBackgroundClip::Args &args)
{
    Session &s = call.session();
    // Declared outside the lambda because `commitClipChange` returns nothing. If the duplication
    // throws, the handler leaves before answering, so an empty id is never returned that way.
    std::string id;
    commitClipChange(s, [&] { id = s.editor().clips().duplicateBackground(args.clipId); });
    return id;
}

ops::removeBackgroundClip::Result removeBackgroundClip(Call &call, const ops::removeBackgroundClip::Args &args)
{
    Session &s = call.session();
    commitClipChange(s, [&] { s.editor().clips().removeBackground(args.clipId); });
    return {};
}

ops::repositionBackgroundClip::Result repositionBackgroundClip(Call &call,
                                                               const ops::repositionBackgroundClip::Args &args)
{
    Session &s = call.session();
    // Only the place on the timeline is passed; the source range is left to
    // `setBackgroundClipTrim`.
    commitClipChange(s, [&] { s.editor().clips().repositionBackground(args.clipId, args.timelineStartSec); });
    return {};
}

ops::setBackgroundClipTrim::Result setBackgroundClipTrim(Call &call, const ops::setBackgroundClipTrim::Args &args)
{
    Session &s = call.session();
    commitClipChange(s, [&] {
        // The source range and the timeline start travel in one call, because trimming the front
        // of a clip can also move where it begins. The project is marked once for all three.
        s.editor().clips().setBackgroundTrim(args.clipId, args.sourceInSeconds, args.sourceOutSeconds,
                                             args.timelineStartSeconds);
    });
    return {};
}

ops::getBackgroundClipGainDb::Result getBackgroundClipGainDb(Call &call, const ops::getBackgroundClipGainDb::Args &args)
{
    return model_wire::run([&] { return call.session().editor().clips().backgroundGainDb(args.clipId); });
}

ops::setBackgroundClipGainDb::Result setBackgroundClipGainDb(Call &call, const ops::setBackgroundClipGainDb::Args &args)
{
    Session &s = call.session();
    // Background clips have their own gain calls, apart from `setClipGainDb`, so an id from
    // `getBackgroundMusicClips` belongs here.
    commitClipChange(s, [&] { s.editor().clips().setBackgroundGainDb(args.clipId, args.gainDb, false); });
    return {};
}

ops::setBackgroundClipGainDbLive::Result setBackgroundClipGainDbLive(Call &call,
                                                                     const ops::setBackgroundClipGainDbLive::Args &args)
{
    model_wire::run([&] { call.session().editor().clips().setBackgroundGainDb(args.clipId, args.gainDb, true); });
    return {};
}

ops::getBackgroundMusicWaveformForClip::Result
getBackgroundMusicWaveformForClip(Call &call, const ops::getBackgroundMusicWaveformForClip::Args &args)
{
    // The model call runs inside `run`, and its buckets are converted afterwards. The bucket count
    // is passed on as received.
    return wireBuckets(model_wire::run(
        [&] { return call.session().editor().clips().backgroundWaveform(args.clipId, args.bucketCount); }));
}

ops::getSeparatedMusicWaveformForClip::Result
getSeparatedMusicWaveformForClip(Call &call, const ops::getSeparatedMusicWaveformForClip::Args &args)
{
    auto &editor = call.session().editor();
    // Takes the editor as well as the id, unlike the background clips, whose waveform comes from
    // the clip table alone.
    return wireBuckets(
        model_wire::run([&] { return editor.clips().separatedWaveform(editor, args.clipId, args.bucketCount); }));
}

ops::getBackgroundNoiseWaveformForClip::Result
getBackgroundNoiseWaveformForClip(Call &call, const ops::getBackgroundNoiseWaveformForClip::Args &args)
{
    auto &editor = call.session().editor();
    return wireBuckets(
        model_wire::run([&] { return editor.clips().noiseWaveform(editor, args.clipId, args.bucketCount); }));
}

} // namespace handlers

} // namespace corvane::engine
