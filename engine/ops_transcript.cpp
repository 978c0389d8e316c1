// Transcript edits: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

ops::deleteRange::Result deleteRange(Call &call, const ops::deleteRange::Args &args)
{
    // The indexes go to the model unchecked, so range rules belong there. The lambda may capture
    // call and args by reference because run hands back its result before this handler returns.
    return model_wire::run([&] { return call.session().editor().deleteRange(args.startStateIndex, args.endStateIndex); });
}

ops::textOnlyReplace::Result textOnlyReplace(Call &call, const ops::textOnlyReplace::Args &args)
{
    // Passes no speech settings and no cancel check, in contrast to replaceSentences, which takes
    // the same range and text but goes through the speech object.
    return model_wire::run([&] { return call.session().editor().textOnlyReplace(args.startStateIndex, args.endStateIndex, args.text); });
}

ops::insertSilence::Result insertSilence(Call &call, const ops::insertSilence::Args &args)
{
    // The duration stays in milliseconds all the way to the model, whereas the stem and preview
    // handlers work in seconds. Nothing here rejects a zero or negative value.
    return model_wire::run([&] { return call.session().editor().insertSilence(args.afterStateIndex, args.durationMs); });
}

ops::resizeSilence::Result resizeSilence(Call &call, const ops::resizeSilence::Args &args)
{
    return model_wire::run([&] { return call.session().editor().resizeSilence(args.stateIndex, args.durationMs); });
}

ops::deleteRangeAndCommit::Result deleteRangeAndCommit(Call &call, const ops::deleteRangeAndCommit::Args &args)
{
    // The edit and its commit are one model call, so this handler has no point between them at
    // which only half is done. The commit id comes from the caller and is not generated here; the
    // same holds for the other AndCommit handlers.
    return model_wire::run([&] { return call.session().editor().deleteRangeAndCommit(args.startStateIndex, args.endStateIndex, args.commitId); });
}

ops::replaceWithUnitsAndCommit::Result replaceWithUnitsAndCommit(Call &call, const ops::replaceWithUnitsAndCommit::Args &args)
{
    // The unit ids are forwarded as sent, with their order and any repeated ids intact.
    return model_wire::run([&] { return call.session().editor().replaceWithUnitsAndCommit(args.startStateIndex, args.endStateIndex, args.unitIds, args.commitId); });
}

ops::copyUnitsToPositionAndCommit::Result copyUnitsToPositionAndCommit(Call &call, const ops::copyUnitsToPositionAndCommit::Args &args)
{
    // Here the ids come before the position, while replaceWithUnitsAndCommit puts its range first.
    // The arguments are positional, so keep each handler in step with its own model method.
    return model_wire::run([&] { return call.session().editor().copyUnitsToPositionAndCommit(args.unitIds, args.afterStateIndex, args.commitId); });
}

ops::restoreUnitsAndCommit::Result restoreUnitsAndCommit(Call &call, const ops::restoreUnitsAndCommit::Args &args)
{
    // Takes stateIndex where the copy above takes afterStateIndex. The two name a position
    // differently, so an index meant for one should not be reused for the other without checking
    // the model.
    return model_wire::run([&] { return call.session().editor().restoreUnitsAndCommit(args.unitIds, args.stateIndex, args.commitId); });
}

ops::resetRangeAndCommit::Result resetRangeAndCommit(Call &call, const ops::resetRangeAndCommit::Args &args)
{
    // Passes the same four arguments in the same order as replaceWithUnitsAndCommit; only the
    // method name sets the two calls apart, which makes a copying mistake easy to miss.
    return model_wire::run([&] { return call.session().editor().resetRangeAndCommit(args.startStateIndex, args.endStateIndex, args.unitIds, args.commitId); });
}

ops::insertSilenceAndCommit::Result insertSilenceAndCommit(Call &call, const ops::insertSilenceAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().insertSilenceAndCommit(args.afterStateIndex, args.durationMs, args.commitId); });
}

ops::resizeSilenceAndCommit::Result resizeSilenceAndCommit(Call &call, const ops::resizeSilenceAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().resizeSilenceAndCommit(args.stateIndex, args.durationMs, args.commitId); });
}

ops::setParagraphStartAndCommit::Result setParagraphStartAndCommit(Call &call, const ops::setParagraphStartAndCommit::Args &args)
{
    // The flag is an explicit value, not a toggle: true marks the paragraph start and false clears
    // it, so the caller need not know the present setting.
    return model_wire::run([&] { return call.session().editor().setParagraphStartAndCommit(args.stateIndex, args.isParagraphStart, args.commitId); });
}

ops::assignSpeakerAndCommit::Result assignSpeakerAndCommit(Call &call, const ops::assignSpeakerAndCommit::Args &args)
{
    // The speaker is given by id and applies to the whole index range. Display names take another
    // route, through updateSpeakerDisplayNames.
    return model_wire::run([&] { return call.session().editor().assignSpeakerAndCommit(args.startStateIndex, args.endStateIndex, args.speakerId, args.commitId); });
}

ops::importAudioAsUnitFromPath::Result importAudioAsUnitFromPath(Call &call, const ops::importAudioAsUnitFromPath::Args &args)
{
    // No commit id is passed, because this only brings the audio in as a unit; giving a unit a
    // place in the transcript is the job of insertUnitAndCommit.
    return model_wire::run([&] { return call.session().editor().importAudioAsUnitFromPath(args.wavPath, args.label); });
}

ops::insertUnitAndCommit::Result insertUnitAndCommit(Call &call, const ops::insertUnitAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().insertUnitAndCommit(args.unitId, args.stateIndex, args.commitId); });
}

ops::moveUnitAndCommit::Result moveUnitAndCommit(Call &call, const ops::moveUnitAndCommit::Args &args)
{
    // The unit is found by id but its destination is an index. No correction is made here for the
    // place the unit leaves, so how the target counts in a forward move is settled by the model.
    return model_wire::run([&] { return call.session().editor().moveUnitAndCommit(args.unitId, args.targetStateIndex, args.commitId); });
}

ops::removeUnitAndCommit::Result removeUnitAndCommit(Call &call, const ops::removeUnitAndCommit::Args &args)
{
    // Addresses the unit by id, so the caller needs no current index, unlike deleteRangeAndCommit,
    // whose indexes must fit the present state.
    return model_wire::run([&] { return call.session().editor().removeUnitAndCommit(args.unitId, args.commitId); });
}

ops::getStateUnitIds::Result getStateUnitIds(Call &call, const ops::getStateUnitIds::Args &args)
{
    // Leads from state indexes to unit ids, the form that the handlers taking unitId or unitIds
    // expect.
    return model_wire::run([&] { return call.session().editor().getStateUnitIds(args.startStateIndex, args.endStateIndex); });
}

ops::currentUnits::Result currentUnits(Call &call, const ops::currentUnits::Args &)
{
    return model_wire::run([&] { return call.session().editor().currentUnits(); });
}

ops::getCurrentState::Result getCurrentState(Call &call, const ops::getCurrentState::Args &)
{
    // The model's own records are fetched inside run and then converted one by one to
    // ApiUnitState; currentUnits needs no such step, as its result is returned as it comes.
    return model_wire::wireAll<ApiUnitState>(model_wire::run([&] { return call.session().editor().getCurrentState(); }));
}

ops::getSpeakerGroups::Result getSpeakerGroups(Call &call, const ops::getSpeakerGroups::Args &)
{
    // The reply to the application is written by the writeResult overload below instead, so a
    // change to what is sent has to be made in writeSpeakerGroups; changing this record alone has
    // no effect on it.
    return model_wire::run([&] { return call.session().editor().getSpeakerGroups(); });
}

ops::getOriginalSpeakerGroups::Result getOriginalSpeakerGroups(Call &call, const ops::getOriginalSpeakerGroups::Args &)
{
    return model_wire::run([&] { return call.session().editor().getOriginalSpeakerGroups(); });
}

ops::getSpeakerGroupsChange::Result getSpeakerGroupsChange(Call &call, const ops::getSpeakerGroupsChange::Args &args)
{
    // Unlike the two reads above it has no writeResult overload beside it, so the value returned
    // here is what the reply is made from. The read id is the caller's and is passed on unchecked.
    return model_wire::run([&] { return call.session().editor().getSpeakerGroupsChange(args.sinceReadId); });
}

// The dispatcher writes these two through the model's wire writers (the
// records above are never made for a reply).
void writeResult(Call &call, const ops::getSpeakerGroups::Args &, WireWriter &w)
{
    // The unnamed Args parameter serves only to select the overload. The lambda returns nothing:
    // the result is what the model writes into w.
    model_wire::run([&] { call.session().editor().writeSpeakerGroups(w); });
}

void writeResult(Call &call, const ops::getOriginalSpeakerGroups::Args &, WireWriter &w)
{
    // Must stay paired with getOriginalSpeakerGroups: calling writeSpeakerGroups here would still
    // compile, as both methods take just the writer, but would send the other groups.
    model_wire::run([&] { call.session().editor().writeOriginalSpeakerGroups(w); });
}

} // namespace corvane::engine::handlers

// deleteRange: defined above
// textOnlyReplace: defined above
// replaceSentences: defined in ops_stems.cpp
// insertSilence: defined above
// resizeSilence: defined above
// deleteRangeAndCommit: defined above
// replaceWithUnitsAndCommit: defined above
// copyUnitsToPositionAndCommit: defined above
// restoreUnitsAndCommit: defined above
// resetRangeAndCommit: defined above
// insertSilenceAndCommit: defined above
// resizeSilenceAndCommit: defined above
// setParagraphStartAndCommit: defined above
// assignSpeakerAndCommit: defined above
// importAudioAsUnitFromPath: defined above
// insertUnitAndCommit: defined above
// moveUnitAndCommit: defined above
// removeUnitAndCommit: defined above
// getStateUnitIds: defined above
// currentUnits: defined above
// getCurrentState: defined above
// getSpeakerGroups: defined above
// getOriginalSpeakerGroups: defined above
// getSpeakerGroupsChange: defined above
