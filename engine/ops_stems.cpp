// Stems and generated speech: the handlers of this area, and the correction
// that regenerates speech (replaceSentences of the transcript area).

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model/speech_previews.h"
#include "engine/model/stems_worker.h"
#include "engine/model_wire.h"

#include <cmath>

namespace corvane::engine::handlers {

namespace {

// Asks the application's token source for a current token; absent when it
// has none. A failing source fails with its text.
std::optional<std::string> askToken(Runtime &runtime, uintptr_t source)
{
    // Blocks the calling thread for up to 30 seconds. invokeCallback throws an EngineFailure for
    // an unknown reference, a missing listener, a timeout or an empty answer, so at least one byte
    // is there to read below.
    const auto answer = runtime.invokeCallback(source, std::chrono::seconds(30));
    WireReader reader(answer.data(), answer.size());
    // The tag byte has to be read first, as it decides what follows: a string with the failure
    // text, or an optional string with the token.
    const auto tag = reader.getRaw<uint8_t>();
    if (tag == kCallbackAnswerFailure) {
        std::string failure;
        wireRead(reader, failure);
        throw EngineFailure("token source failed: " + failure);
    }
    std::optional<std::string> token;
    // An absent token is a valid answer and is returned as nullopt; only the failure tag turns
    // into an exception.
    wireRead(reader, token);
    return token;
}

// Builds the settings for one speech operation from a copy of the session's TTS configuration. A
// later setTtsConfig therefore does not change the address or token of an operation already under
// way.
model::SpeechConfig speechConfig(Call &call)
{
    const Session::TtsConfig tts = call.session().ttsConfig();
    model::SpeechConfig config;
    config.apiBaseUrl = tts.apiBaseUrl;
    config.token = tts.authToken;
    if (tts.tokenSource) {
        // The lambda keeps the runtime's address and the reference by value, because tts is a
        // local that is gone when this function returns. Each call of freshToken asks the
        // application again and can block or throw as askToken does.
        Runtime *runtime = &call.runtime();
        const uintptr_t source = tts.tokenSource;
        config.freshToken = [runtime, source] { return askToken(*runtime, source); };
    }
    return config;
}

// Every correction or regeneration starts without an old cancel request.
std::function<bool()> inpaintCancel(Session &session)
{
    // The reset happens when this function is called, not when the check is first polled: a cancel
    // stored before this line is dropped, one stored after it is seen by the next poll.
    session.inpaintCancelRequested.store(false);
    // Refers to the session without owning it, so the check must not be used after the session is
    // gone. The flag is one per session, shared by replaceSentences and
    // regenerateInpaintingPreviews.
    return [&session] { return session.inpaintCancelRequested.load(); };
}

TtsPreviewStateDto toWire(const model::PreviewState &p) { return TtsPreviewStateDto{p.groupId, p.count, p.selected}; }

StemWindow toWire(const model::StemSpan &s) { return StemWindow{s.start, s.end}; }

} // namespace

ops::requestInpaintCancel::Result requestInpaintCancel(Call &call, const ops::requestInpaintCancel::Args &)
{
    // Only raises the flag and returns at once; the running operation notices when it next polls
    // its check. The flag stays up until the next inpaintCancel call lowers it.
    call.session().inpaintCancelRequested.store(true);
    return {};
}

ops::requestStagingCancel::Result requestStagingCancel(Call &call, const ops::requestStagingCancel::Args &)
{
    // A separate flag from the one above: the check made by inpaintCancel does not read it, so a
    // staging cancel does not stop a correction.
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
    // A token given in the arguments wins and the source is not asked. A reference of zero counts
    // as no source.
    if (!config.authToken && config.tokenSource) {
        try {
            config.authToken = askToken(call.runtime(), config.tokenSource);
        } catch (...) {
            // The settings are stored even though the token request failed. The source reference
            // is kept with them, so speechConfig can still install freshToken and a later
            // operation can ask again.
            session.setTtsConfig(std::move(config));
            throw;
        }
    }
    session.setTtsConfig(std::move(config));
    return {};
}

ops::replaceSentences::Result replaceSentences(Call &call, const ops::replaceSentences::Args &args)
{
    Session &session = call.session();
    const auto config = speechConfig(call);
    // Placed after the configuration is read and just before the work, so that the window in which
    // a new cancel request would be wiped ends before the model starts.
    const auto cancelled = inpaintCancel(session);
    auto &editor = session.editor();
    return model_wire::run([&] {
        return editor.speech().replaceSentences(editor, config, args.startStateIndex, args.endStateIndex, args.text,
                                                cancelled);
    });
}

ops::regenerateInpaintingPreviews::Result regenerateInpaintingPreviews(Call &call,
                                                                       const ops::regenerateInpaintingPreviews::Args &args)
{
    Session &session = call.session();
    const auto config = speechConfig(call);
    const auto cancelled = inpaintCancel(session);
    auto &editor = session.editor();
    return toWire(model_wire::run([&] { return editor.speech().regenerate(editor, config, args.groupId, cancelled); }));
}

ops::selectInpaintingPreview::Result selectInpaintingPreview(Call &call, const ops::selectInpaintingPreview::Args &args)
{
    auto &editor = call.session().editor();
    // Takes neither speech settings nor a cancel check, unlike regenerate: it works on the group
    // and index alone.
    return toWire(model_wire::run([&] { return editor.speech().select(editor, args.groupId, args.index); }));
}

ops::playInpaintingPreviewVariant::Result playInpaintingPreviewVariant(Call &call,
                                                                       const ops::playInpaintingPreviewVariant::Args &args)
{
    auto &editor = call.session().editor();
    const auto [start, end] =
        model_wire::run([&] { return editor.speech().play(editor, args.groupId, args.variantIndex); });
    // Set only after play has returned, so a failing play leaves the session's playing flag and
    // position untouched. The position starts at the variant's start, not at zero.
    call.session().playing.store(true);
    call.session().positionSeconds.store(start);
    return TimeSpan{start, end};
}

ops::endInpaintingPreviewSession::Result endInpaintingPreviewSession(Call &call,
                                                                     const ops::endInpaintingPreviewSession::Args &args)
{
    auto &editor = call.session().editor();
    return toWire(model_wire::run([&] { return editor.speech().end(editor, args.groupId); }));
}

ops::getAllInpaintingPreviews::Result getAllInpaintingPreviews(Call &call, const ops::getAllInpaintingPreviews::Args &)
{
    auto &editor = call.session().editor();
    std::vector<TtsPreviewStateDto> out;
    for (const auto &p : editor.speech().all(editor))
        out.push_back(toWire(p));
    return out;
}

// The stem windows a regeneration of the range needs: its timeline span
// widened by the padding, less what the worker has already covered.
ops::computeInpaintStemWindows::Result computeInpaintStemWindows(Call &call,
                                                                 const ops::computeInpaintStemWindows::Args &args)
{
    auto &editor = call.session().editor();
    const auto pieces = editor.timelinePieces();
    // Both indexes are inclusive. As the start is not above the end, checking the end against the
    // size bounds both: with 10 pieces an end of 9 passes, while 10 gives an empty list rather
    // than an error. An empty timeline ends here too.
    if (args.startStateIndex > args.endStateIndex || args.endStateIndex >= pieces.size())
        return {};
    // Negative, NaN and infinite paddings all become 0, so an infinite value means no padding
    // rather than the whole timeline.
    const double pad = std::isfinite(args.paddingSecs) ? std::max(0.0, args.paddingSecs) : 0.0;
    const double total = editor.getTotalDuration();
    // Clamped to the timeline's beginning: a piece starting at 2.0 with a padding of 5.0 gives
    // 0.0, not -3.0.
    const double start = std::max(0.0, pieces[args.startStateIndex].timelineStart - pad);
    const auto &last = pieces[args.endStateIndex];
    // Clamped to the total length: a last piece at 58.0 lasting 1.5 with a padding of 5.0 would
    // reach 64.5, and in a 60.0 second timeline ends at 60.0.
    const double end = std::min(total, last.timelineStart + last.duration + pad);
    std::vector<StemWindow> out;
    for (const auto &w : editor.stems().missing(start, end))
        out.push_back(toWire(w));
    return out;
}

ops::requestStemWindows::Result requestStemWindows(Call &call, const ops::requestStemWindows::Args &args)
{
    std::vector<model::StemSpan> windows;
    // The windows are passed on in the order given, neither merged nor clamped here, so
    // overlapping or repeated ones reach the worker as sent.
    for (const auto &w : args.windows)
        windows.push_back(model::StemSpan{w.startSecs, w.endSecs});
    return call.session().editor().stems().request(windows);
}

ops::stemWindowsReady::Result stemWindowsReady(Call &call, const ops::stemWindowsReady::Args &args)
{
    return call.session().editor().stems().ready(args.ticket);
}

ops::getStemCacheStatus::Result getStemCacheStatus(Call &call, const ops::getStemCacheStatus::Args &)
{
    // One status call fills the whole reply, so the fields come from a single reading instead of
    // several taken at different moments.
    const auto s = call.session().editor().stems().status();
    StemCacheStatus out;
    // Converted by number, not by name: the model's state enum and StemCacheState must keep the
    // same values in the same order, or the application is shown a wrong state.
    out.state = StemCacheState(int32_t(s.state));
    out.filledSecs = s.filledSecs;
    out.totalSecs = s.totalSecs;
    out.epoch = s.epoch;
    // Without a current window the reply's field keeps its default, and the optional must not be
    // dereferenced.
    if (s.window)
        out.window = toWire(*s.window);
    out.blockedReason = s.blockedReason;
    return out;
}

ops::getStemCoveredRanges::Result getStemCoveredRanges(Call &call, const ops::getStemCoveredRanges::Args &)
{
    std::vector<StemWindow> out;
    for (const auto &w : call.session().editor().stems().covered())
        out.push_back(toWire(w));
    return out;
}

ops::setStemWorkerPaused::Result setStemWorkerPaused(Call &call, const ops::setStemWorkerPaused::Args &args)
{
    call.session().editor().stems().setPaused(args.paused);
    return {};
}

} // namespace corvane::engine::handlers
