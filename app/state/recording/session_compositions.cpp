/*
 * Reads and switches the saved versions (commits) of one editing session, settles pending edit
 * groups, steps undo and redo, and carries unsaved edits over a reload. The edit calls share one
 * path: take a watch on the session, ask the edit guard, call the engine through its handle, then
 * refresh the state with the commit id to show and schedule a save. A coroutine here can outlive
 * its session, so session members are touched after a suspension only once the watch has been
 * tested. Commit switches go through a single running loop in which the latest request wins, and
 * that loop holds saves back while it works.
 */
#include "app/state/recording/session_compositions.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/async_mutex.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/state/recording/session_core.h"
#include "app/state/recording/vantel_macro_map.h"

#include "corvane/live_guard.h"

#include <algorithm>

namespace corvane {

namespace {

// The engine counts commits with unsigned ids and the session state with signed ones. An empty id
// stays empty here and does not become 0, so callers can still tell "no active commit" from a real
// id.
std::optional<qint64> signedId(const std::optional<uint64_t> &id)
{
    return id ? std::optional<qint64>(qint64(*id)) : std::nullopt;
}

// Values outside 1 to 4 read as off, so both 0 and a level this table does not know, such as 7,
// give DereverbLevel::off.
DereverbLevel dereverbFromEngine(uint8_t level)
{
    switch (level) {
    case 1: return DereverbLevel::light;
    case 2: return DereverbLevel::medium;
    case 3: return DereverbLevel::strong;
    case 4: return DereverbLevel::max;
    default: return DereverbLevel::off;
    }
}

// The playback flags and position before a switch of the active
// composition, with audio stopped when it was playing; a failure counts as
// stopped at 0.
struct CapturedPlayback {
    bool playing = false;
    bool paused = false;
    double position = 0;
};

// Reads flags and position first and stops afterwards, since callers need the place where the user
// was listening before the engine is disturbed. Playback that is flagged as playing is stopped
// even when it is also paused; callers resume it only when it was not paused.
QCoro::Task<CapturedPlayback> captureAndStop(engine::VeskEditorHandlePtr handle, QString failureLog)
{
    CapturedPlayback c;
    try {
        auto flagsCall = handle->getPlaybackState();
        std::tie(c.playing, c.paused) = co_await std::move(flagsCall);
        auto positionCall = handle->getPlaybackPosition();
        c.position = co_await std::move(positionCall);
        if (c.playing) {
            auto stopping = handle->stopAudio();
            co_await std::move(stopping);
        }
    } catch (...) {
        AppLogger::warning(failureLog, std::current_exception());
        // Drops whatever was read before the failure. If stopAudio throws after the flags were
        // read, the caller sees "not playing, position 0" and so does not try to resume from
        // half-known values.
        c = CapturedPlayback{};
    }
    co_return c;
}

} // namespace

// ---- naming --------------------------------------------------------------------

QString CompositionNamer::fallbackForIndex(qint64 index)
{
    return index == 0 ? QStringLiteral("Original") : autoComposition(index);
}

QString CompositionNamer::autoComposition(qint64 n) { return QStringLiteral("Composition ") + QString::number(n); }

QString CompositionNamer::forDuplicate(const QString &name) { return name + QStringLiteral(" (Copy)"); }

// The comparison is exact and case-sensitive. With "Mix" and "Mix (2)" taken, "Mix" becomes "Mix
// (3)": n starts at 2 and the first free number wins, so a gap left by a removed name is filled
// again. The loop ends because the list of names is finite.
QString CompositionNamer::deconflict(const QString &name, const QStringList &existingNames)
{
    if (!existingNames.contains(name))
        return name;
    for (qint64 n = 2;; ++n) {
        const QString candidate = name + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")");
        if (!existingNames.contains(candidate))
            return candidate;
    }
}

// Both ids must be known and different, so the first commit to become active raises no toast.
// After a toast the next one waits 1500 ms: at 1499 ms the answer is false, at 1500 ms true. If
// the clock has been set back, the difference is negative and the toast is held.
bool shouldShowCompositionSwitchToast(std::optional<qint64> current, std::optional<qint64> previous,
                                      std::optional<QDateTime> lastShown, const QDateTime &now)
{
    if (!current || !previous || *current == *previous)
        return false;
    return !lastShown || lastShown->msecsTo(now) >= 1500;
}

// ---- undo service --------------------------------------------------------------

QCoro::Task<HistoryLists> EditorUndoService::getJournal(engine::VeskEditorHandlePtr handle) const
{
    auto reading = handle->getHistoryJournal();
    const engine::HistoryJournalFfi journal = co_await std::move(reading);
    HistoryLists lists;
    lists.undo = historyEntriesFromEngine(journal.undo);
    lists.redo = historyEntriesFromEngine(journal.redo);
    co_return lists;
}

// Answers the commit the engine reports as active after the step, which may differ from the one
// before it; stepHistory refreshes to this id. A failure is not caught here and reaches the
// caller.
QCoro::Task<std::optional<qint64>> EditorUndoService::undo(engine::VeskEditorHandlePtr handle) const
{
    auto stepping = handle->undo();
    const std::optional<uint64_t> active = co_await std::move(stepping);
    co_return signedId(active);
}

QCoro::Task<std::optional<qint64>> EditorUndoService::redo(engine::VeskEditorHandlePtr handle) const
{
    auto stepping = handle->redo();
    const std::optional<uint64_t> active = co_await std::move(stepping);
    co_return signedId(active);
}

// ---- pending groups --------------------------------------------------------------

QCoro::Task<std::vector<engine::GroupInfo>> SessionCompositions::getPendingGroups()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::vector<engine::GroupInfo>{};
    auto reading = handle->getPendingGroups();
    std::vector<engine::GroupInfo> groups = co_await std::move(reading);
    co_return groups;
}

// A reference into the session's context, not a copy: it is overwritten by the next selectGroup,
// and should not be kept across a co_await.
const std::optional<SessionCompositions::Arrival> &SessionCompositions::groupArrival() const
{
    return m_session.context().groupArrival;
}

bool SessionCompositions::restoreInFlight() const { return m_session.context().restoreInFlight; }

// Selecting a group and reviewing breaths exclude each other, so every selection here also drops
// the selected breath and closes its review. The arrival is stored before the snapshot goes out,
// so whoever reacts to the new selection already finds the matching arrival.
void SessionCompositions::selectGroup(std::optional<quint64> groupId, std::optional<Arrival> arrival)
{
    m_session.context().groupArrival = arrival;
    TranscriptEditChanges c;
    c.selectedGroupId = groupId;
    // An empty id in a set of changes cannot by itself be told from "leave as it is", so clearing
    // the selection needs its own flag.
    c.clearSelectedGroupId = !groupId;
    c.selectedBreath = std::optional<BreathOccurrence>{};
    c.breathReviewOpen = false;
    c.breathSelectionReveal = false;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

QCoro::Task<void> SessionCompositions::navigateToGroupAtIndex(int index, bool seekPlayer)
{
    if (!m_session.editorHandle())
        co_return;
    // The watch is taken before the first suspension and tested after each one, because the
    // session may close while the engine works.
    const SessionWatch alive = m_session.watch();
    auto reading = getPendingGroups();
    const std::vector<engine::GroupInfo> groups = co_await std::move(reading);
    // The list is read afresh, so an index from an older view may now be out of range; it is then
    // ignored. The test for a negative index must come before the cast to size_t, which would turn
    // -1 into a huge number.
    if (!alive || index < 0 || size_t(index) >= groups.size())
        co_return;
    const quint64 id = groups[size_t(index)].groupId;
    std::optional<Arrival> arrival;
    // The seek comes before the selection because its result, the range of words around the group,
    // is part of what is selected. A failed seek gives an empty arrival and the group is still
    // selected.
    if (seekPlayer) {
        auto seeking = seekBeforeGroup(id);
        arrival = co_await std::move(seeking);
        if (!alive)
            co_return;
    }
    selectGroup(id, arrival);
}

// Moves the playhead to a little before the group so that the edit is heard in context. Answers
// the state indices from the seek target to the group's last word, or nothing when the group has
// no words, the session is gone or a step fails.
QCoro::Task<std::optional<SessionCompositions::Arrival>> SessionCompositions::seekBeforeGroup(quint64 groupId)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    const SessionWatch alive = m_session.watch();
    try {
        auto reading = handle->getSpeakerGroups();
        const std::vector<engine::ApiSpeakerGroup> segments = co_await std::move(reading);
        if (!alive)
            co_return std::nullopt;
        // Flattens the speaker segments into one sequence so that the walk back can cross from one
        // speaker to the one before. The pointers refer into `segments`, which has to stay
        // unchanged and alive as long as they are used.
        std::vector<const engine::ApiWordEntry *> words;
        for (const auto &s : segments)
            for (const auto &w : s.words)
                words.push_back(&w);
        // `last` is the final word carrying the group's id, not the end of an unbroken run; words
        // of other groups may lie between the two.
        std::optional<size_t> first, last;
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i]->groupId == groupId) {
                if (!first)
                    first = i;
                last = i;
            }
        if (!first)
            co_return std::nullopt;
        // Starts at the group's own first word, so a group at the very start of the recording is
        // its own target.
        size_t target = *first;
        int spoken = 0;
        // Steps back until three spoken words are counted. Words pending deletion or without a
        // valid state index are passed over; silences move the target but do not count. With the
        // group at 10, 9 spoken, 8 silent, 7 pending deletion and 6 and 5 spoken, the target is 5.
        // The test `i-- > 0` lets i reach 0 without wrapping the unsigned counter.
        for (size_t i = *first; i-- > 0 && spoken < 3;) {
            const auto *w = words[i];
            if (w->isPendingDelete || w->stateIndex < 0)
                continue;
            target = i;
            if (!w->isSilence)
                ++spoken;
        }
        const int targetIndex = int(words[target]->stateIndex);
        auto moving = m_session.goToStateIndex(targetIndex);
        co_await std::move(moving);
        // From here on only local data is read, so no test of the watch is needed after the seek.
        const int lastIndex = int(words[*last]->stateIndex);
        // A last word with an index below the target, for example -1 against a target of 5, gives
        // no usable range. The playhead has moved all the same; only the arrival is left out.
        if (lastIndex < targetIndex)
            co_return std::nullopt;
        co_return Arrival{targetIndex, lastIndex};
    } catch (...) {
        AppLogger::warning(QStringLiteral("seekBeforeGroup failed"), std::current_exception());
        co_return std::nullopt;
    }
}

// Keeps the user's place in the list when a group has been settled: the group that moved up into
// the freed position is selected next. `before` must be the list as read ahead of the settling,
// since the removed group is no longer in the new one.
QCoro::Task<void> SessionCompositions::selectPendingGroupAfterRemoval(quint64 removed,
                                                                      std::vector<engine::GroupInfo> before)
{
    const SessionWatch alive = m_session.watch();
    if (!alive)
        co_return;
    auto reading = getPendingGroups();
    const std::vector<engine::GroupInfo> now = co_await std::move(reading);
    if (!alive)
        co_return;
    if (now.empty()) {
        TranscriptEditChanges c;
        c.clearSelectedGroupId = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        co_return;
    }
    qint64 position = 0;
    // With A, B, C before and B removed, position 1 now holds C. With C removed, position 2 is
    // clamped to 1 and B is selected. A group that is not in the old list leaves the position at
    // 0.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].groupId == removed)
            position = qint64(i);
    position = std::clamp<qint64>(position, 0, qint64(now.size()) - 1);
    selectGroup(now[size_t(position)].groupId);
}

QCoro::Task<EditResult> SessionCompositions::acceptGroup(quint64 groupId)
{
    auto settling = settleGroup(groupId, true);
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> SessionCompositions::discardGroup(quint64 groupId)
{
    auto settling = settleGroup(groupId, false);
    co_return co_await std::move(settling);
}

// Shared body of accepting and discarding one group. "Refused" means the guard, a missing handle
// or a closed session stopped it before any work; "failed" covers errors afterwards. Once the
// engine has settled the group, a session that goes away no longer changes the answer from
// "applied".
QCoro::Task<EditResult> SessionCompositions::settleGroup(quint64 groupId, bool accept)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(accept ? QStringLiteral("acceptGroup") : QStringLiteral("discardGroup"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return EditResult::refused;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!allowed || !handle)
        co_return EditResult::refused;
    EditResult result = EditResult::failed;
    // Remembers whether this call raised the busy state, so that the clean-up at the end does not
    // clear one it never set.
    bool busy = false;
    try {
        auto reading = getPendingGroups();
        // The list serves twice: to see that the group still exists, and later to find which group
        // takes its place.
        const std::vector<engine::GroupInfo> before = co_await std::move(reading);
        if (!alive)
            co_return EditResult::failed;
        // A group settled in the meantime, for example by a second click, ends here before the
        // busy state is shown.
        if (std::none_of(before.begin(), before.end(), [&](const auto &g) { return g.groupId == groupId; }))
            co_return EditResult::nothingToDo;
        m_session.setBusy(true, accept ? BusyReason::applyingGroup : BusyReason::discardingGroup);
        busy = true;
        const std::optional<qint64> active = m_session.state().currentCommitId;
        // Thrown inside the try so that it takes the common way out: logged, answered as failed,
        // and the busy state cleared.
        if (!active)
            throw std::runtime_error("No composition is active yet.");
        auto settling = accept ? handle->acceptGroupAndCommit(groupId, uint64_t(*active))
                               : handle->rejectGroupAndCommit(groupId, uint64_t(*active));
        const engine::GroupCommitResult settled = co_await std::move(settling);
        // Settled in the engine: what follows only shows it, and only to a live session.
        if (!alive)
            co_return EditResult::applied;
        // The refresh shows the commit the engine reports after settling, not the one that was
        // active when the call began.
        const std::optional<qint64> returned = signedId(std::get<2>(settled));
        RefreshOptions options;
        options.currentCommitId = returned;
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (!alive)
            co_return EditResult::applied;
        // Must follow the refresh, so that the new selection is put on top of the refreshed state.
        auto selecting = selectPendingGroupAfterRemoval(groupId, before);
        co_await std::move(selecting);
        if (!alive)
            co_return EditResult::applied;
        m_session.scheduleDebouncedSave();
        // Only an accept that ended on another commit has made a new composition. Accepting on 5
        // and getting 8 back announces 8; getting 5 back announces nothing.
        if (accept && returned && returned != active)
            m_session.notifyNewCompositionCreated(*returned);
        result = EditResult::applied;
    } catch (...) {
        AppLogger::warning(accept ? QStringLiteral("acceptGroup failed") : QStringLiteral("discardGroup failed"),
                           std::current_exception());
        result = EditResult::failed;
    }
    if (busy && alive)
        m_session.setBusy(false);
    co_return result;
}

QCoro::Task<EditResult> SessionCompositions::acceptPendingEdits()
{
    auto settling = settleAll(true);
    co_return co_await std::move(settling);
}

QCoro::Task<EditResult> SessionCompositions::rejectPendingEdits()
{
    auto settling = settleAll(false);
    co_return co_await std::move(settling);
}

// The counterpart of settleGroup for all pending edits at once. It takes hasPendingEdits from the
// session state and does not ask the engine for the groups, and it leaves the group selection to
// the refresh.
QCoro::Task<EditResult> SessionCompositions::settleAll(bool accept)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(accept ? QStringLiteral("acceptPendingEdits")
                                                       : QStringLiteral("rejectPendingEdits"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return EditResult::refused;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    const std::optional<qint64> active = m_session.state().currentCommitId;
    // Accepting without an active commit is refused at once. Rejecting without one goes further
    // and ends in the throw below, so it reads as failed.
    if (!allowed || !handle || (accept && !active))
        co_return EditResult::refused;
    if (!m_session.state().hasPendingEdits)
        co_return EditResult::nothingToDo;
    // Each return above comes before this line, and so the end of the method can clear the busy
    // state without a flag of its own.
    m_session.setBusy(true, accept ? BusyReason::applyingEdits : BusyReason::discardingEdits);
    EditResult result = EditResult::failed;
    try {
        if (!active)
            throw std::runtime_error("No composition is active yet.");
        auto settling = accept ? handle->acceptAllAndCommit(uint64_t(*active))
                               : handle->rejectAllAndCommit(uint64_t(*active));
        const engine::CommitEditResult settled = co_await std::move(settling);
        if (!alive)
            co_return EditResult::applied;
        const std::optional<qint64> returned = signedId(std::get<1>(settled));
        RefreshOptions options;
        // Set outright, since after settling all groups nothing can be pending.
        options.hasPendingEdits = false;
        if (accept) {
            // When the engine names no commit after an accept, the view stays on the one that was
            // active. The marker is taken over only when a commit was returned, because otherwise
            // there is no second commit to take it to.
            options.currentCommitId = returned ? returned : active;
            if (returned)
                options.inheritMarkerFrom = active;
        } else {
            options.currentCommitId = returned;
        }
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (alive) {
            m_session.scheduleDebouncedSave();
            if (accept && returned && returned != active)
                m_session.notifyNewCompositionCreated(*returned);
        }
        result = EditResult::applied;
    } catch (...) {
        AppLogger::warning(accept ? QStringLiteral("acceptPendingEdits failed")
                                  : QStringLiteral("rejectPendingEdits failed"),
                           std::current_exception());
    }
    if (alive)
        m_session.setBusy(false);
    co_return result;
}

// ---- compositions ----------------------------------------------------------------

QCoro::Task<std::vector<engine::CommitInfo>> SessionCompositions::getCommits()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::vector<engine::CommitInfo>{};
    auto reading = handle->getCommits();
    std::vector<engine::CommitInfo> commits = co_await std::move(reading);
    co_return commits;
}

QCoro::Task<EditResult> SessionCompositions::createCommit(QString name)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::refused;
    const SessionWatch alive = m_session.watch();
    try {
        // The optional is always filled, so an empty name reaches the engine as an empty string
        // and not as "no name given".
        const std::optional<std::string> engineName = name.toStdString();
        auto committing = handle->commit(engineName);
        const uint64_t id = co_await std::move(committing);
        if (!alive)
            co_return EditResult::applied;
        RefreshOptions options;
        options.currentCommitId = qint64(id);
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (alive)
            m_session.scheduleDebouncedSave();
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("createCommit failed"), std::current_exception());
        co_return EditResult::failed;
    }
}

// Answers the id of the new commit, or nothing when it was refused or failed. Once the engine has
// made the copy, its id is returned even if the session has closed since, as the copy exists
// regardless.
QCoro::Task<std::optional<qint64>> SessionCompositions::duplicateCommit(qint64 commitId, QString name,
                                                                        bool showCreatedToast)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("duplicateCommit"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return std::nullopt;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!allowed || !handle)
        co_return std::nullopt;
    try {
        const std::string engineName = name.toStdString();
        // Duplicating the active commit also moves the user onto the copy; duplicating another one
        // leaves the active commit alone. The test has to run before the engine call, since the
        // refresh later changes currentCommitId.
        const bool isActive = m_session.state().currentCommitId == commitId;
        qint64 newId = 0;
        RefreshOptions options;
        if (isActive) {
            engine::DuplicateResult duplicated;
            // With edits pending the in-place call is used, because the other one restores a
            // commit as part of its work. With none pending the same id is given twice: as the
            // commit to copy and as the one being left.
            if (m_session.state().hasPendingEdits) {
                auto duplicating = handle->duplicateCommitInPlace(uint64_t(commitId), engineName);
                duplicated = co_await std::move(duplicating);
            } else {
                auto duplicating = handle->duplicateAndRestore(uint64_t(commitId), uint64_t(commitId), engineName);
                duplicated = co_await std::move(duplicating);
            }
            newId = qint64(std::get<0>(duplicated));
            options.currentCommitId = newId;
            // The copy takes over the source's marker and the source keeps its own too. Accepting
            // edits in settleAll passes the first option without the second.
            options.inheritMarkerFrom = commitId;
            options.keepSourceMarker = true;
        } else {
            auto duplicating = handle->duplicateCommit(uint64_t(commitId), engineName);
            // The options stay at their defaults in this branch, so the refresh names no new
            // active commit.
            newId = qint64(co_await std::move(duplicating));
        }
        if (!alive)
            co_return newId;
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (!alive)
            co_return newId;
        m_session.scheduleDebouncedSave();
        if (showCreatedToast)
            m_session.notifyNewCompositionCreated(newId);
        co_return newId;
    } catch (...) {
        AppLogger::warning(QStringLiteral("duplicateCommit failed"), std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<EditResult> SessionCompositions::renameCommit(qint64 commitId, QString name)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("renameCommit"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return EditResult::refused;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!allowed || !handle)
        co_return EditResult::refused;
    try {
        auto reading = handle->getCommits();
        const std::vector<engine::CommitInfo> commits = co_await std::move(reading);
        // An exact match of the current name ends the call without an entry in the engine or a
        // save. A commit that has no name yet matches nothing, not even an empty new name, and
        // goes on to the engine.
        for (const auto &c : commits)
            if (qint64(c.commitId) == commitId && c.name && QString::fromStdString(*c.name) == name)
                co_return EditResult::nothingToDo;
        const std::string engineName = name.toStdString();
        auto renaming = handle->renameCommit(uint64_t(commitId), engineName);
        co_await std::move(renaming);
        if (!alive)
            co_return EditResult::applied;
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
        if (alive)
            m_session.scheduleDebouncedSave();
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("renameCommit failed"), std::current_exception());
        co_return EditResult::failed;
    }
}

QCoro::Task<EditResult> SessionCompositions::deleteCommit(qint64 commitId)
{
    // From the guard to the refresh this runs like the other edits, with one more refusal for the
    // original recording, which the user is told about in a toast.
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("deleteCommit"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return EditResult::refused;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!allowed || !handle)
        co_return EditResult::refused;
    try {
        // The original recording is the base of every other composition.
        auto reading = handle->getCommits();
        const std::vector<engine::CommitInfo> commits = co_await std::move(reading);
        if (!alive)
            co_return EditResult::refused;
        // The check uses the engine's own list and not the session state, which may be older. It
        // must run before the delete call, as that is where the commit goes.
        for (const auto &c : commits)
            if (qint64(c.commitId) == commitId && c.isRaw) {
                AppLogger::warning(QStringLiteral("deleteCommit refused: ") + QString::fromUtf8(originalNotDeletable));
                m_session.showEditErrorToast(QString::fromUtf8(originalNotDeletable));
                co_return EditResult::refused;
            }
        // The commit to fall back on is the active one, or 0 when none is known. Where the engine
        // really ends up comes back in its result, and the refresh below follows that id, since
        // the active commit may be the one being deleted.
        const uint64_t fallback = uint64_t(m_session.state().currentCommitId.value_or(0));
        auto deleting = handle->deleteAndFallback(uint64_t(commitId), fallback);
        const engine::FallbackResult result = co_await std::move(deleting);
        if (!alive)
            co_return EditResult::applied;
        RefreshOptions options;
        options.currentCommitId = signedId(std::get<0>(result));
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (alive)
            m_session.scheduleDebouncedSave();
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("deleteCommit failed"), std::current_exception());
        co_return EditResult::failed;
    }
}

// Switches to another commit, one switch at a time. A call made during a running switch leaves its
// target behind and returns at once. With a switch to 3 running, requests for 5 and then 7 leave
// only 7: it runs when 3 is done, and 5 is never visited.
QCoro::Task<EditResult> SessionCompositions::restoreCommit(qint64 commitId)
{
    m_session.cancelBreathPreview();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::refused;
    // Restoring the active commit still has an effect while edits are pending, because the switch
    // throws them away; only without any is there nothing to do.
    if (m_session.state().currentCommitId == commitId && !m_session.state().hasPendingEdits)
        co_return EditResult::nothingToDo;
    // Stored before the test of restoreInFlight, so that the running loop finds it; the order
    // matters for the handover.
    m_pendingRestoreTarget = commitId;
    if (m_session.context().restoreInFlight)
        co_return EditResult::applied; // the running switch takes the latest target next
    m_session.context().restoreInFlight = true;
    const SessionWatch alive = m_session.watch();
    EditResult result = EditResult::nothingToDo;
    std::exception_ptr failure;
    try {
        // No save runs during a switch: the pending one is dropped (and
        // scheduled again below), a running one is waited for.
        auto idle = m_session.holdSavesForSwitch();
        co_await std::move(idle);
        // The target is cleared before the switch starts, so one that arrives during the switch is
        // not lost and keeps the loop going. `result` ends up as the outcome of the last switch.
        while (alive && m_pendingRestoreTarget) {
            const qint64 target = *m_pendingRestoreTarget;
            m_pendingRestoreTarget.reset();
            auto switching = doRestoreCommit(target);
            result = co_await std::move(switching);
        }
    } catch (...) {
        // Held back so that the in-flight flag is cleared first; it is thrown on to the caller at
        // the end. Left set, the flag would make each later switch merely park its target.
        failure = std::current_exception();
    }
    // Asks only whether the session object still exists, a weaker test than `alive` itself: the
    // flag is cleared on a closing session too, while a new save is scheduled only on a live one.
    if (alive.exists()) {
        m_session.context().restoreInFlight = false;
        if (alive && m_session.context().unsavedChanges)
            m_session.scheduleDebouncedSave();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// The bare engine side of a switch, used by restoreCommit and playComposition. It touches no
// session state, so it needs no watch. A throw part way leaves the groups rejected so far
// rejected.
QCoro::Task<void> SessionCompositions::switchEngineComposition(engine::VeskEditorHandlePtr handle, qint64 target,
                                                               qint64 previous)
{
    auto stopping = handle->stopAudio();
    co_await std::move(stopping);
    // Groups are rejected before the restore, so no pending edit is carried into the target
    // commit. The list is a finished copy, and rejecting one group does not disturb the walk
    // through the rest.
    auto reading = handle->getPendingGroups();
    const std::vector<engine::GroupInfo> groups = co_await std::move(reading);
    for (const auto &g : groups) {
        auto rejecting = handle->rejectGroup(g.groupId);
        co_await std::move(rejecting);
    }
    auto restoring = handle->restoreCommit(uint64_t(target), uint64_t(previous));
    co_await std::move(restoring);
}

// One complete switch: show loading, note the playback, switch the engine, read the new commit's
// effects, seek, refresh, resume. Failures are logged and answered as failed, not thrown. On a
// live session loading ends on each way out: through the refresh options on success, through the
// last snapshot on failure.
QCoro::Task<EditResult> SessionCompositions::doRestoreCommit(qint64 target)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    const SessionWatch alive = m_session.watch();
    {
        TranscriptEditChanges c;
        c.isLoading = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    // Read before the switch, as the refresh replaces currentCommitId with the target.
    const qint64 previous = m_session.state().currentCommitId.value_or(0);
    try {
        // Tested inside the try and not at the top, so that a missing handle also passes through
        // the code that ends the loading state.
        if (!handle)
            throw std::runtime_error("no engine handle");
        // Must come before the switch, which stops the audio itself and would leave nothing to
        // resume from.
        auto capturing = captureAndStop(handle, QStringLiteral("restoreCommit: playback query failed"));
        const CapturedPlayback captured = co_await std::move(capturing);
        if (!alive)
            co_return EditResult::failed;
        const bool playing = captured.playing, paused = captured.paused;
        const double position = captured.position;
        // A slow switch re-renders the source effects: it shows their busy
        // state and progress.
        auto switching = m_session.runCompositionSwitch(
            handle, [this, handle, target, previous] { return switchEngineComposition(handle, target, previous); });
        const StepOutcome switched = co_await std::move(switching);
        if (!alive)
            co_return switched.failure ? EditResult::failed : EditResult::applied;
        if (switched.failure)
            std::rethrow_exception(switched.failure);

        // The processing chain of the new composition; a failed read fails the switch.
        auto effectsCall = handle->getEffectsState();
        const engine::EffectsStateDto effects = co_await std::move(effectsCall);
        auto durationCall = handle->getTotalDuration();
        const double duration = co_await std::move(durationCall);
        // The new commit may be shorter: position 95 with a duration of 60 gives 60. The inner max
        // keeps the upper bound from falling below 0, which std::clamp requires.
        const double clamped = std::clamp(position, 0.0, std::max(0.0, duration));
        try {
            auto seeking = handle->seekAudio(clamped);
            co_await std::move(seeking);
        } catch (...) {
            // A failed seek does not undo a switch that has already happened, so it is only logged
            // and the refresh goes on.
            AppLogger::warning(QStringLiteral("restoreCommit: seek failed"), std::current_exception());
        }
        RefreshOptions options;
        options.currentCommitId = target;
        options.hasPendingEdits = false;
        options.isLoading = false;
        options.currentPosition = clamped;
        if (!alive)
            co_return EditResult::applied;
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (!alive)
            co_return EditResult::applied;

        // Stays empty when the read fails; the spatial setting is then left out of the changes and
        // the switch still counts as applied. The effects read above is stricter and fails the
        // switch.
        std::optional<bool> spatial;
        try {
            auto spatialCall = handle->isSpatialEnabled();
            spatial = co_await std::move(spatialCall);
        } catch (...) {
        }
        if (!alive)
            co_return EditResult::applied;
        // Sent as a second snapshot after the refresh, so the effect settings of the new commit
        // lie on top of the refreshed state.
        TranscriptEditChanges c;
        c.vantelEnabled = effects.vantelEnabled;
        c.clampelEnabled = effects.clampelEnabled;
        c.deepFloorAmount = deepFloorAmountFrom(effects.deepFloorRaw, effects.deepFloorRaw);
        c.exciterAmount = _c(effects.exciterRaw);
        c.clampelAmount = _c(effects.clampelRaw);
        c.dereverbLevel = dereverbFromEngine(effects.dereverbLevel);
        // Both levels get the engine's value, so no dereverb change appears to be waiting right
        // after a switch.
        c.appliedDereverbLevel = dereverbFromEngine(effects.dereverbLevel);
        c.plosiveRepairEnabled = effects.plosiveRepairEnabled;
        if (spatial)
            c.spatialEnabled = *spatial;
        // Word-volume correction and auto level are turned off together with the values stored for
        // undoing them. Those values were taken from the commit just left and would put wrong
        // gains on this one.
        c.wordVolumeCorrectionEnabled = false;
        c.wordVolumeCorrectionOriginals = WordVolumeOriginals{};
        c.autoLevelEnabled = false;
        c.autoLevelPreviousGains = SpeakerGainMap{};
        // Counting up makes the change visible to anyone comparing versions, even when no other
        // field differs.
        c.speakerLinksVersion = m_session.state().speakerLinksVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));

        // Playback that was paused stays stopped at the new position. A failed resume is only
        // logged, as the switch itself is complete.
        if (playing && !paused) {
            try {
                auto resuming = handle->playAudio();
                co_await std::move(resuming);
            } catch (...) {
                AppLogger::warning(QStringLiteral("restoreCommit: playback resume failed"), std::current_exception());
            }
        }
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("restoreCommit failed"), std::current_exception());
    }
    if (alive) {
        TranscriptEditChanges c;
        c.isLoading = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    co_return EditResult::failed;
}

// Settles the pending edits as an edit of their own before the switch. That has its own engine
// commit and refresh, unlike the plain rejection of groups inside the switch.
QCoro::Task<void> SessionCompositions::restoreCommitDiscardingPendingEdits(qint64 commitId)
{
    if (!m_session.editorHandle())
        co_return;
    const SessionWatch alive = m_session.watch();
    if (m_session.state().hasPendingEdits) {
        auto rejecting = rejectPendingEdits();
        co_await std::move(rejecting);
        if (!alive)
            co_return;
    }
    auto restoring = restoreCommit(commitId);
    co_await std::move(restoring);
}

// Accepting has to come before the switch, which rejects every group that is still pending.
QCoro::Task<void> SessionCompositions::restoreCommitApplyingPendingEdits(qint64 commitId)
{
    if (!m_session.editorHandle())
        co_return;
    const SessionWatch alive = m_session.watch();
    if (m_session.state().hasPendingEdits) {
        auto accepting = acceptPendingEdits();
        co_await std::move(accepting);
        if (!alive)
            co_return;
    }
    auto restoring = restoreCommit(commitId);
    co_await std::move(restoring);
}

// Switches to the commit and plays it from the start, whatever was playing before. Failures are
// logged and not passed on.
QCoro::Task<void> SessionCompositions::playComposition(qint64 commitId)
{
    m_session.cancelBreathPreview();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        // Polling ends before the audio is stopped, so no poll reports positions of the old commit
        // while the engine switches.
        m_session.stopPlaybackPolling();
        auto stopping = handle->stopAudio();
        co_await std::move(stopping);
        if (!alive)
            co_return;
        if (m_session.state().hasPendingEdits) {
            auto rejecting = rejectPendingEdits();
            co_await std::move(rejecting);
            if (!alive)
                co_return;
        }
        // Read only after the pending edits were rejected, since that step refreshes the state and
        // may change the active commit.
        const qint64 previous = m_session.state().currentCommitId.value_or(0);
        auto switching = switchEngineComposition(handle, commitId, previous);
        co_await std::move(switching);
        if (!alive)
            co_return;
        RefreshOptions options;
        options.currentCommitId = commitId;
        options.hasPendingEdits = false;
        // Position 0 and the playing flag go out with the refresh, so the views show the new start
        // before the sound begins.
        options.currentPosition = 0;
        options.isPlaying = true;
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (!alive)
            co_return;
        auto playing = handle->playAudio();
        co_await std::move(playing);
        // Polling starts again only after playAudio has succeeded; there is no position to follow
        // until then.
        if (alive)
            m_session.startPlaybackPolling();
    } catch (...) {
        AppLogger::warning(QStringLiteral("playComposition failed"), std::current_exception());
    }
}

// ---- undo, redo and the assistant --------------------------------------------------

QCoro::Task<EditResult> SessionCompositions::undoLastEdit()
{
    auto stepping = stepHistory(true);
    co_return co_await std::move(stepping);
}

QCoro::Task<EditResult> SessionCompositions::redoLastEdit()
{
    auto stepping = stepHistory(false);
    co_return co_await std::move(stepping);
}

// Shared body of undo and redo. Whether there is a step to take is read from the lists in the
// session state, so those must be refreshed after each step, which emitRefreshedState does below.
QCoro::Task<EditResult> SessionCompositions::stepHistory(bool undo)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(undo ? QStringLiteral("undoLastEdit") : QStringLiteral("redoLastEdit"));
    const bool allowed = co_await std::move(guarding);
    if (!alive)
        co_return EditResult::refused;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!allowed || !handle)
        co_return EditResult::refused;
    if ((undo ? m_session.state().undoList : m_session.state().redoList).isEmpty())
        co_return EditResult::nothingToDo;
    // Kept for the toast: after the refresh the state holds only the new commit, and a comparison
    // would find no switch.
    const std::optional<qint64> previous = m_session.state().currentCommitId;
    try {
        auto stepping = undo ? m_undo.undo(handle) : m_undo.redo(handle);
        const std::optional<qint64> active = co_await std::move(stepping);
        if (!alive)
            co_return EditResult::applied;
        RefreshOptions options;
        // An undo can lead back to another commit, so the view follows the id the engine reports
        // and does not assume it stayed where it was.
        options.currentCommitId = active;
        options.lastUndoRedoEvent = undo ? UndoRedoEventType::undo : UndoRedoEventType::redo;
        auto refreshing = m_session.emitRefreshedState(options);
        co_await std::move(refreshing);
        if (!alive)
            co_return EditResult::applied;
        m_session.scheduleDebouncedSave();
        const QString lead = undo ? QStringLiteral("Undone, jumped to ") : QStringLiteral("Redone, jumped to ");
        // Comes after the refresh because it reads both the current commit and its name from the
        // state. Undo and redo pass the same dedupe key.
        maybeShowCompositionSwitchToast(previous, [lead](const QString &name) { return lead + name; },
                                        QStringLiteral("composition-switch"));
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(undo ? QStringLiteral("undoLastEdit failed") : QStringLiteral("redoLastEdit failed"),
                           std::current_exception());
        co_return EditResult::failed;
    }
}

// Brings the view up to date after the engine was changed from outside the usual edit methods. The
// engine is asked which commit is active, the state is refreshed, newly pending edits are shown,
// and playback goes on from where it was.
QCoro::Task<void> SessionCompositions::refreshAfterAssistantTool()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    // Both values describe the state ahead of the refresh; the later tests for new edits and for a
    // switched commit depend on them.
    const std::optional<qint64> previous = m_session.state().currentCommitId;
    const bool hadPending = m_session.state().hasPendingEdits;
    auto capturing = captureAndStop(handle, QStringLiteral("refreshAfterAssistantTool: playback query failed"));
    const CapturedPlayback captured = co_await std::move(capturing);
    // The tool call that asked for this refresh may outlive the session: a
    // closing session is not refreshed, a deleted one not touched.
    if (!alive || m_session.closingOrClosed())
        co_return;
    const bool playing = captured.playing, paused = captured.paused;
    const double position = captured.position;
    std::optional<qint64> active;
    try {
        auto reading = handle->getActiveCommitId();
        active = signedId(co_await std::move(reading));
    } catch (...) {
        // The refresh still runs when the active commit cannot be read, just without naming one.
        AppLogger::warning(QStringLiteral("refreshAfterAssistantTool: getActiveCommitId failed"),
                           std::current_exception());
    }
    if (!alive || m_session.closingOrClosed())
        co_return;
    RefreshOptions options;
    options.currentCommitId = active;
    auto refreshing = m_session.emitRefreshedState(options);
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    // Jumps to the first group only when edits have newly appeared. If some were pending already,
    // the user may be reviewing them, and the selection is left alone.
    if (!hadPending && m_session.state().hasPendingEdits) {
        auto navigating = navigateToGroupAtIndex(0);
        co_await std::move(navigating);
        if (!alive)
            co_return;
    }
    notifyAssistantCompositionSwitch(previous);
    if (playing && !paused) {
        try {
            const double total = m_session.state().totalDuration.value_or(0.0);
            // The edit may have shortened the recording: position 40 with a total of 30 resumes at
            // 30. An unknown total counts as 0, so playback then starts from the beginning.
            auto seeking = handle->seekAudio(std::clamp(position, 0.0, std::max(0.0, total)));
            co_await std::move(seeking);
            auto resuming = handle->playAudio();
            co_await std::move(resuming);
        } catch (...) {
            AppLogger::warning(QStringLiteral("refreshAfterAssistantTool: playback restart failed"),
                               std::current_exception());
        }
    }
}

// Call this after the refresh, with the commit that was active before it. Nothing is shown when
// the commit stayed the same.
void SessionCompositions::notifyAssistantCompositionSwitch(std::optional<qint64> previousCommitId)
{
    maybeShowCompositionSwitchToast(previousCommitId,
                                    [](const QString &name) { return QStringLiteral("Created new composition: ") + name; });
}

// An id that is not in the list reads as "Original" too, so a toast always has a name to show. The
// original is named here whatever name its entry carries.
QString SessionCompositions::compositionName(qint64 commitId) const
{
    for (const CompositionInfo &c : m_session.state().compositions)
        if (c.commitId == commitId)
            return c.isRaw ? QStringLiteral("Original") : c.name;
    return QStringLiteral("Original");
}

void SessionCompositions::maybeShowCompositionSwitchToast(std::optional<qint64> previous,
                                                          std::function<QString(QString)> text,
                                                          std::optional<QString> dedupeKey)
{
    const std::optional<qint64> current = m_session.state().currentCommitId;
    const QDateTime now = m_session.clock().now();
    if (!shouldShowCompositionSwitchToast(current, previous, m_lastCompositionSwitchToastAt, now))
        return;
    // Set only when a toast is really shown, and shared by undo, redo and the assistant. For
    // switches at 0, 1000 and 1600 ms, toasts appear at 0 and 1600.
    m_lastCompositionSwitchToastAt = now;
    EditorToast t{text(compositionName(*current)), EditorToastKind::info, std::chrono::seconds(2)};
    t.dedupeKey = std::move(dedupeKey);
    m_session.showToast(t);
}

// ---- edits set aside before a reload ----

QCoro::Task<std::optional<SetAsideComposition>>
readUnsavedCompositionAside(engine::VeskEditorHandlePtr handle, QString recordingId, bool unsaved,
                            QHash<qint64, QString> shownNames)
{
    if (!handle || !unsaved)
        co_return std::nullopt;
    // In turn with the loads: a reload queued after this reads the old state.
    auto body = [handle, recordingId, shownNames]() -> QCoro::Task<std::optional<SetAsideComposition>> {
        // Tested under the lock, because a load that ran first may have put another recording into
        // the engine by then.
        if (VeskEditorService::loadedRecordingId() != recordingId)
            co_return std::nullopt;
        auto reading = handle->getCurrentState();
        const std::vector<engine::ApiUnitState> units = co_await std::move(reading);
        auto askingActive = handle->getActiveCommitId();
        const std::optional<uint64_t> active = co_await std::move(askingActive);
        auto listing = handle->getCommits();
        const std::vector<engine::CommitInfo> commits = co_await std::move(listing);
        SetAsideComposition kept;
        // Units whose edit is an insert are left out, while units with any other edit status are
        // kept.
        for (const engine::ApiUnitState &unit : units)
            if (!unit.edit || unit.edit->status != engine::ApiEditStatus::insert)
                kept.unitIds.push_back(unit.unitId);
        // The name is found in three steps, each overriding the one before: "Original", then the
        // engine's name for a commit that is not the original, then the name shown to the user.
        // Engine name "Take" with shown name "Composition 2" gives "Composition 2 (Copy)".
        QString shown = CompositionNamer::fallbackForIndex(0);
        for (const engine::CommitInfo &c : commits)
            if (active && c.commitId == *active && !c.isRaw && c.name && !c.name->empty())
                shown = QString::fromStdString(*c.name);
        if (active && !shownNames.value(qint64(*active)).isEmpty())
            shown = shownNames.value(qint64(*active));
        kept.name = CompositionNamer::forDuplicate(shown);
        co_return kept;
    };
    try {
        // The closure is moved into the call, as its captures are read after suspensions and live
        // in the closure object, not in the coroutine's frame.
        auto locked = VeskEditorService::engineLock().run(std::move(body), QStringLiteral("readUnsavedCompositionAside"));
        co_return co_await std::move(locked);
    } catch (...) {
        AppLogger::error(QStringLiteral("Unsaved edits could not be read before the reload"), std::current_exception());
        co_return std::nullopt;
    }
}

// An empty list of units is dropped, since it would leave nothing to rebuild. A new set replaces
// one that is still waiting.
void SessionCompositions::keepSetAside(SetAsideComposition kept)
{
    if (m_session.closingOrClosed() || kept.unitIds.empty())
        return;
    m_setAside = std::move(kept);
    restoreSetAsideWhenOpen();
}

// Can be called as often as wanted: it does nothing until a set is waiting, the session has a
// handle, loading and syncing are done, no switch runs and no earlier restore is under way. Until
// then the set stays stored for the next call.
void SessionCompositions::restoreSetAsideWhenOpen()
{
    if (!m_setAside || m_restoringSetAside || m_session.closingOrClosed() || !m_session.editorHandle())
        return;
    const TranscriptEditState &s = m_session.state();
    if (s.isLoading || s.syncStatus != SyncStatus::synced || m_session.context().restoreInFlight)
        return;
    SetAsideComposition kept = std::move(*m_setAside);
    m_setAside.reset();
    // Both members are settled before the coroutine starts. It runs within the call up to its
    // first suspension and may cause this method to be entered again.
    m_restoringSetAside = true;
    restoreSetAside(std::move(kept)); // not awaited
}

// Puts the units set aside into a new commit of the reloaded project. The engine steps use only
// the handle and local values, so they run to their end even if the session closes meanwhile; the
// watch is tested before the members are touched again.
QCoro::Task<void> SessionCompositions::restoreSetAside(SetAsideComposition kept)
{
    const SessionWatch alive = m_session.watch();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    const std::optional<qint64> previous = m_session.state().currentCommitId;
    // The original goes in under its displayed name, so the new name is checked against what the
    // user sees. With "Original (Copy)" taken, the result is "Original (Copy) (2)".
    QStringList names;
    for (const CompositionInfo &c : m_session.state().compositions)
        names << (c.isRaw ? CompositionNamer::fallbackForIndex(0) : c.name);
    const QString name = CompositionNamer::deconflict(kept.name, names);
    // These three values carry the outcome out of the try: whether a commit was made, whether its
    // units were replaced, and whether none was needed.
    std::optional<uint64_t> made;
    bool landed = false;
    bool alreadyThere = false;
    try {
        auto counting = handle->currentUnits();
        const std::vector<uint64_t> units = co_await std::move(counting);
        if (units == kept.unitIds) {
            alreadyThere = true; // the reloaded version reads like the edits: no copy of it
        } else {
            // Without this test, size() - 1 below would wrap to the largest unsigned value.
            if (units.empty())
                throw std::runtime_error("the reloaded composition has no units to replace");
            // A new composition of the reloaded project, its units replaced
            // by the ones set aside.
            auto committing = handle->commit(std::optional<std::string>(name.toStdString()));
            made = co_await std::move(committing);
            // The range includes both ends, so three units are replaced as 0 to 2.
            auto replacing = handle->replaceWithUnitsAndCommit(0, units.size() - 1, kept.unitIds, *made);
            co_await std::move(replacing);
            landed = true;
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Unsaved edits could not be kept as a composition"), std::current_exception());
    }
    // Stands outside the catch above because C++ does not allow co_await inside a handler. `made`
    // is filled before the replacing starts, which is how a failure in between is recognised.
    if (!landed && made) {
        // The half-made composition goes; the reloaded one stays active.
        try {
            auto deleting = handle->deleteAndFallback(*made, uint64_t(previous.value_or(0)));
            co_await std::move(deleting);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Removing the unkept composition failed"), std::current_exception());
        }
    }
    if (!alive)
        co_return;
    // Cleared only after the clean-up, so that a second restore cannot start while a half-made
    // commit is still being removed.
    m_restoringSetAside = false;
    if (alreadyThere)
        co_return;
    if (!landed)
        m_session.showEditErrorToast(QString::fromUtf8(setAsideNotKept));
    RefreshOptions options;
    // On failure the view goes back to the commit that was active before, and no save is
    // scheduled, as nothing was gained.
    options.currentCommitId = landed ? signedId(made) : previous;
    auto refreshing = m_session.emitRefreshedState(options);
    co_await std::move(refreshing);
    if (alive && landed)
        m_session.scheduleDebouncedSave();
}

} // namespace corvane
