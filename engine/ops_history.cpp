// Pending groups, compositions and history: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.

#include "engine/handlers.h"
#include "engine/model/editor_model.h"
#include "engine/model_wire.h"

namespace corvane::engine::handlers {

ops::getPendingGroups::Result getPendingGroups(Call &call, const ops::getPendingGroups::Args &)
{
    return model_wire::wireAll<GroupInfo>(model_wire::run([&] { return call.session().editor().getPendingGroups(); }));
}

ops::hasPendingEdits::Result hasPendingEdits(Call &call, const ops::hasPendingEdits::Args &)
{
    return model_wire::run([&] { return call.session().editor().hasPendingEdits(); });
}

ops::acceptGroup::Result acceptGroup(Call &call, const ops::acceptGroup::Args &args)
{
    model_wire::run([&] { call.session().editor().acceptGroup(args.groupId); });
    return {};
}

ops::acceptGroupAndCommit::Result acceptGroupAndCommit(Call &call, const ops::acceptGroupAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().acceptGroupAndCommit(args.groupId, args.commitId); });
}

ops::rejectGroup::Result rejectGroup(Call &call, const ops::rejectGroup::Args &args)
{
    model_wire::run([&] { call.session().editor().rejectGroup(args.groupId); });
    return {};
}

ops::rejectGroupAndCommit::Result rejectGroupAndCommit(Call &call, const ops::rejectGroupAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().rejectGroupAndCommit(args.groupId, args.commitId); });
}

ops::acceptAllAndCommit::Result acceptAllAndCommit(Call &call, const ops::acceptAllAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().acceptAllAndCommit(args.commitId); });
}

ops::rejectAllAndCommit::Result rejectAllAndCommit(Call &call, const ops::rejectAllAndCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().rejectAllAndCommit(args.commitId); });
}

ops::getCommits::Result getCommits(Call &call, const ops::getCommits::Args &)
{
    return model_wire::wireAll<CommitInfo>(model_wire::run([&] { return call.session().editor().getCommits(); }));
}

ops::getActiveCommitId::Result getActiveCommitId(Call &call, const ops::getActiveCommitId::Args &)
{
    return model_wire::run([&] { return call.session().editor().getActiveCommitId(); });
}

ops::commit::Result commit(Call &call, const ops::commit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().commit(args.name); });
}

ops::updateCommit::Result updateCommit(Call &call, const ops::updateCommit::Args &args)
{
    model_wire::run([&] { call.session().editor().updateCommit(args.commitId); });
    return {};
}

ops::duplicateCommit::Result duplicateCommit(Call &call, const ops::duplicateCommit::Args &args)
{
    return model_wire::run([&] { return call.session().editor().duplicateCommit(args.commitId, args.name); });
}

ops::duplicateAndRestore::Result duplicateAndRestore(Call &call, const ops::duplicateAndRestore::Args &args)
{
    return model_wire::run([&] { return call.session().editor().duplicateAndRestore(args.commitId, args.restoreCommitId, args.name); });
}

ops::duplicateCommitInPlace::Result duplicateCommitInPlace(Call &call, const ops::duplicateCommitInPlace::Args &args)
{
    return model_wire::run([&] { return call.session().editor().duplicateCommitInPlace(args.commitId, args.name); });
}

ops::renameCommit::Result renameCommit(Call &call, const ops::renameCommit::Args &args)
{
    model_wire::run([&] { call.session().editor().renameCommit(args.commitId, args.name); });
    return {};
}

namespace {
// A switch of the active composition renders that composition's source
// effects (dereverb, plosive repair) when they differ from the audio's.
void renderSwitchedEffects(Session &session)
{
    session.dereverbCancelRequested.store(false);
    model_wire::run([&] { session.editor().renderActiveSourceEffects(session.dereverbCancelRequested); });
}
} // namespace

ops::deleteAndFallback::Result deleteAndFallback(Call &call, const ops::deleteAndFallback::Args &args)
{
    const auto result =
        model_wire::run([&] { return call.session().editor().deleteAndFallback(args.commitId, args.fallbackCommitId); });
    renderSwitchedEffects(call.session());
    return result;
}

ops::restoreCommit::Result restoreCommit(Call &call, const ops::restoreCommit::Args &args)
{
    model_wire::run([&] { call.session().editor().restoreCommit(args.commitId, args.previousCommitId); });
    renderSwitchedEffects(call.session());
    return {};
}

ops::getHistoryJournal::Result getHistoryJournal(Call &call, const ops::getHistoryJournal::Args &)
{
    return model_wire::wire<HistoryJournalFfi>(model_wire::run([&] { return call.session().editor().getHistoryJournal(); }));
}

ops::undo::Result undo(Call &call, const ops::undo::Args &)
{
    return model_wire::run([&] { return call.session().editor().undo(); });
}

ops::redo::Result redo(Call &call, const ops::redo::Args &)
{
    return model_wire::run([&] { return call.session().editor().redo(); });
}

ops::beginCompound::Result beginCompound(Call &call, const ops::beginCompound::Args &)
{
    model_wire::run([&] { call.session().editor().beginCompound(); });
    return {};
}

ops::endCompound::Result endCompound(Call &call, const ops::endCompound::Args &)
{
    model_wire::run([&] { call.session().editor().endCompound(); });
    return {};
}

} // namespace corvane::engine::handlers

// getPendingGroups: defined above
// hasPendingEdits: defined above
// acceptGroup: defined above
// acceptGroupAndCommit: defined above
// rejectGroup: defined above
// rejectGroupAndCommit: defined above
// acceptAllAndCommit: defined above
// rejectAllAndCommit: defined above
// getCommits: defined above
// getActiveCommitId: defined above
// commit: defined above
// updateCommit: defined above
// duplicateCommit: defined above
// duplicateAndRestore: defined above
// duplicateCommitInPlace: defined above
// renameCommit: defined above
// deleteAndFallback: defined above
// restoreCommit: defined above
// getHistoryJournal: defined above
// undo: defined above
// redo: defined above
// beginCompound: defined above
// endCompound: defined above
