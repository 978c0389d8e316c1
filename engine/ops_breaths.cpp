// Breaths: the handlers of this area.

#include "engine/handlers.h"
#include "engine/model/breath_scan.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

#include <algorithm>

namespace corvane::engine::handlers {

namespace {

// Written out field by field because many names differ between the two sides, for example
// `confidence` goes to `value7` and `canKeep` to `flag16`. A field added to the model's occurrence
// reaches the application only when a line is added here.
ApiBreathOccurrence toWire(const model::BreathOccurrence &b)
{
    ApiBreathOccurrence o;
    o.stateIndex = b.stateIndex;
    o.unitId = b.unitId;
    o.start = b.start;
    o.end = b.end;
    o.timelineStart = b.timelineStart;
    o.durationMs = b.durationMs;
    o.value7 = b.confidence;
    o.text8 = b.sourceKey;
    o.value9 = b.code;
    o.treatment = b.treatment;
    o.text11 = b.unavailableReason;
    o.breathId = b.breathId;
    o.values13 = b.codes;
    o.text14 = b.classification;
    o.lowerUnavailableReason = b.lowerUnavailableReason;
    o.flag16 = b.canKeep;
    o.canLower = b.canLower;
    o.flag18 = b.canRemove;
    o.value19 = b.pauseUnitId;
    o.gainDb = b.gainDb;
    o.value21 = b.detectedLevelMilliDb;
    o.canShorten = b.canShorten;
    o.shortenUnavailableReason = b.shortenUnavailableReason;
    return o;
}

// Shared by the scan and the plain listing, so both answer occurrences in the same form and in the
// model's order.
std::vector<ApiBreathOccurrence> toWire(const std::vector<model::BreathOccurrence> &list)
{
    std::vector<ApiBreathOccurrence> out;
    out.reserve(list.size());
    for (const auto &b : list)
        out.push_back(toWire(b));
    return out;
}

} // namespace

ops::cancelBreathScan::Result cancelBreathScan(Call &call, const ops::cancelBreathScan::Args &args)
{
    // Without a generation nothing is cancelled. Otherwise the number is only stored, and the call
    // returns without waiting for the scan to stop.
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
    // `scanBreaths` hands this same counter to the model's scan through its control.
    return call.session().breathScanProgress.load();
}

// Runs on a worker of the pool. The scan stops when the application cancels
// its generation; every scan, however it ends, moves the generation on so a
// late cancel of an old scan never stops a newer one.
ops::scanBreaths::Result scanBreaths(Call &call, const ops::scanBreaths::Args &args)
{
    Session &session = call.session();
    const uint64_t generation = args.generation;
    // A guard object, so the generation moves on after a normal return and after an exception
    // alike. It is declared before the scan starts, and its destructor runs once the result has
    // been built.
    struct Advance {
        Session &s;
        uint64_t g;
        ~Advance()
        {
            uint64_t current = s.breathScanGeneration.load();
            // The counter never goes back. After a scan of generation 4 with the counter at 4,
            // `next` is 5; with the counter already at 7, `next` is 7 and the loop below does not
            // run.
            const uint64_t next = std::max(current, g + 1);
            // A failed exchange reloads `current`, so the loop also ends when another thread has
            // already moved the counter to `next` or beyond.
            while (current < next && !s.breathScanGeneration.compare_exchange_weak(current, next)) {
            }
        }
    } advance{session, generation};
    model::BreathScanControl control;
    control.progress = &session.breathScanProgress;
    // Compares for equality: a cancel of generation 4 leaves a scan of generation 5 running. The
    // stored number is not cleared at the start, so a cancel that arrives just before the scan of
    // the same generation still counts.
    control.cancelled = [&session, generation] { return session.breathScanCancelledGeneration.load() == generation; };
    auto &editor = session.editor();
    return toWire(model_wire::run([&] { return editor.breaths().scan(editor, args.modelPath, control); }));
}

ops::getBreaths::Result getBreaths(Call &call, const ops::getBreaths::Args &)
{
    auto &editor = call.session().editor();
    // The breath store belongs to the editor but is given the editor as an argument, as in the
    // other calls here. Conversion happens after `run` has returned.
    return toWire(model_wire::run([&] { return editor.breaths().list(editor); }));
}

ops::getBreathReduction::Result getBreathReduction(Call &call, const ops::getBreathReduction::Args &)
{
    auto &editor = call.session().editor();
    return model_wire::run([&] { return editor.breaths().reduction(editor); });
}

ops::treatBreath::Result treatBreath(Call &call, const ops::treatBreath::Args &args)
{
    auto &editor = call.session().editor();
    return model_wire::run([&] {
        return editor.breaths().treat(editor, args.stateIndex, args.unitId, args.treatment, args.breathId, args.commitId);
    });
}

ops::setBreathReduction::Result setBreathReduction(Call &call, const ops::setBreathReduction::Args &args)
{
    auto &editor = call.session().editor();
    return model_wire::run([&] { return editor.breaths().setReduction(editor, args.level, args.commitId); });
}

ops::resetBreathData::Result resetBreathData(Call &, const ops::resetBreathData::Args &args)
{
    // Works on the project folder and the source ids alone, through a static function; the session
    // is not touched, which is why the call parameter has no name.
    model_wire::run([&] { model::BreathStore::resetCache(args.projectDir, args.sourceIds); });
    return {};
}

} // namespace corvane::engine::handlers
