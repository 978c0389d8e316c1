/*
 * Carries word-level edits of a session to the engine and brings the result back into the
 * session's state. Most edits pack their engine call into a CommitCall and give it to
 * runCommittedEdit, which asks the session's guard, sets a busy reason if there is one and stops
 * and resumes playing audio through runEditWithPlaybackCoordination. The engine's reply then
 * passes through applyAutoCommitResult, which refreshes the state before the save is scheduled.
 * Copying units and retargeting a pending deletion call the engine directly instead. A
 * SessionWatch taken before a wait tells afterwards whether m_session may still be used.
 */
#include "app/state/recording/session_edits.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/recording/session_core.h"
#include "corvane/live_guard.h"


#include <algorithm>
#include <limits>

namespace corvane {

namespace {

// Keeps order and repeats: an empty list gives an empty vector, and an id that occurs twice is
// passed on twice.
std::vector<uint64_t> toEngineIds(const QList<quint64> &ids)
{
    return std::vector<uint64_t>(ids.begin(), ids.end());
}

} // namespace

QCoro::Task<void> SessionEdits::runEditWithPlaybackCoordination(Edit edit, qint64 first, qint64 last,
                                                                bool resumeOneUnitBefore)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    // Without a handle there is no audio to ask about, so the edit runs by itself.
    if (!handle) {
        auto running = edit();
        co_await std::move(running);
        co_return;
    }

    const SessionWatch alive = m_session.watch();
    bool playing = false, paused = false;
    double position = 0, rangeStart = 0;
    // Infinity stands for an open end: a position at or after rangeStart then counts as inside the
    // edited range.
    double rangeEnd = std::numeric_limits<double>::infinity();
    try {
        // One read says whether the audio plays and where; the bounds of the
        // edited range are read only when it plays, since nothing else uses
        // them. An edit made while the audio is still waits for one round
        // trip instead of four.
        auto snapshotCall = handle->playbackSnapshot();
        const engine::PlaybackSnapshot snapshot = co_await std::move(snapshotCall);
        if (snapshot.isPlaying) {
            // Both start at once: the audio goes on while they are read.
            auto startCall = handle->getUnitCumulativeStartTime(uint64_t(first));
            auto endCall = handle->getUnitCumulativeStartTime(uint64_t(last + 1));
            // A failure of this read goes to the outer catch, which gives up resuming. Only the
            // read of the end has a fallback of its own, because unit last + 1 need not exist.
            const double start = co_await std::move(startCall);
            double end = std::numeric_limits<double>::infinity();
            try {
                end = co_await std::move(endCall);
            } catch (...) {
                // The range ends with the last unit.
                end = alive ? m_session.state().totalDuration.value_or(std::numeric_limits<double>::infinity())
                            : std::numeric_limits<double>::infinity();
            }
            rangeStart = start;
            rangeEnd = end;
        }
        playing = snapshot.isPlaying;
        paused = snapshot.isPaused;
        position = snapshot.positionSeconds;
    } catch (...) {
        AppLogger::warning(QStringLiteral("edit playback coordination: state capture failed"),
                           std::current_exception());
        // Back to the values for silent audio: the edit still runs, but nothing is stopped before
        // it or resumed after it, as the captured position may be incomplete.
        playing = paused = false;
        rangeStart = 0;
        rangeEnd = std::numeric_limits<double>::infinity();
    }

    if (playing) {
        try {
            auto stopping = handle->stopAudio();
            co_await std::move(stopping);
        } catch (...) {
            AppLogger::warning(QStringLiteral("edit playback coordination: stopAudio failed"),
                               std::current_exception());
        }
    }

    // Closing or gone: the edit is not started, and the caller, which checks
    // the session itself after this returns, learns it there.
    if (!alive.open())
        co_return;
    // This stands outside the try blocks so that a failed edit reaches the caller. The function
    // object is this coroutine's own parameter and therefore lives until the wait is over, which a
    // lambda coroutine needs in order to read its captures after it suspends.
    auto running = edit();
    co_await std::move(running);

    // Audio that was silent or paused before the edit is not started by it.
    if (!playing || paused || !alive.open())
        co_return;
    try {
        double target = position;
        // The end is exclusive: a position exactly at rangeEnd already belongs to the unit after
        // the edit.
        if (rangeStart <= position && position < rangeEnd) {
            // With resumeOneUnitBefore, first = 5 resumes at unit 4. For first = 0 there is no
            // earlier unit, and -1 would turn into a huge index in the unsigned cast below.
            const qint64 unit = resumeOneUnitBefore && first > 0 ? first - 1 : first;
            // Asked again after the edit, because rangeStart holds the time from before it.
            auto startCall = handle->getUnitCumulativeStartTime(uint64_t(unit));
            target = co_await std::move(startCall);
        }
        if (!alive.open())
            co_return;
        const double total = m_session.state().totalDuration.value_or(0.0);
        // The edit may have shortened the composition: a position of 12.0 s with a new total of
        // 9.5 s seeks to 9.5. std::clamp requires an upper bound not below the lower one, hence
        // the inner max. An unknown total counts as 0, which resumes at the beginning.
        target = std::clamp(target, 0.0, std::max(0.0, total));
        // The seek is awaited before play is called, so the audio does not start at the old
        // position.
        auto seeking = handle->seekAudio(target);
        co_await std::move(seeking);
        auto playingCall = handle->playAudio();
        co_await std::move(playingCall);
    } catch (...) {
        AppLogger::warning(QStringLiteral("edit playback coordination: resume failed"), std::current_exception());
    }
}

// Brings the engine's reply into the session. commitId is the commit the edit was made on,
// newCommitId the one the engine answered with, if it did. The refresh has to come first, since
// the toast looks up the composition's name in the state.
QCoro::Task<void> SessionEdits::applyAutoCommitResult(std::optional<qint64> commitId,
                                                      std::optional<uint64_t> newCommitId)
{
    const std::optional<qint64> returned = newCommitId ? std::optional<qint64>(qint64(*newCommitId)) : std::nullopt;
    RefreshOptions options;
    options.currentCommitId = returned;
    const SessionWatch alive = m_session.watch();
    auto refreshing = m_session.emitRefreshedState(options);
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    m_session.scheduleDebouncedSave();
    // With commitId 7, a reply of 7 or none shows no toast, while a reply of 9 announces
    // composition 9. If commitId is empty, a returned id counts as different.
    if (returned && returned != commitId)
        notifyNewCompositionCreated(*returned);
}

// Searches the compositions in the current state for the commit. If none matches, the toast still
// appears, with the word "composition" in place of a name.
void SessionEdits::notifyNewCompositionCreated(qint64 commitId)
{
    QString name = QStringLiteral("composition");
    for (const CompositionInfo &c : m_session.state().compositions) {
        if (c.commitId == commitId) {
            name = c.isRaw ? QStringLiteral("Original") : c.name;
            break;
        }
    }
    m_session.showToast({QStringLiteral("Created '") + name + QStringLiteral("'"), EditorToastKind::success,
                         std::chrono::seconds(2)});
}

// Answers refused when the guard says no, and failed when there is no handle or commit or when the
// engine call or the refresh throws. It answers cancelled when the session closed during the edit,
// and applied otherwise. Exceptions thrown after the guard are logged here and not passed on, so
// callers need only look at the result.
QCoro::Task<EditResult> SessionEdits::runCommittedEdit(CommittedEdit edit, CommitCall call)
{
    auto guarding = m_session.guardEditMutation(QString::fromLatin1(edit.guardName));
    if (!co_await std::move(guarding))
        co_return EditResult::refused;
    // Handle and commit are read after the guard's wait, because the session may have changed
    // during it. The edit then keeps to this pair.
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    const std::optional<qint64> commitId = m_session.state().currentCommitId;
    if (!handle || !commitId)
        co_return EditResult::failed;
    // The body below is stored in a std::function, which requires captures that can be copied.
    // Through the shared pointer such copies refer to one and the same call.
    auto shared = std::make_shared<CommitCall>(std::move(call));
    if (edit.busyReason)
        m_session.setBusy(true, edit.busyReason);
    bool done = false;
    // Taken before the edit starts, and captured by the body as well, so both judge the same
    // session.
    const SessionWatch alive = m_session.watch();
    try {
        Edit body = [this, shared, handle, commitId, alive]() -> QCoro::Task<void> {
            auto calling = (*shared)(handle, *commitId);
            const engine::CommitEditResult result = co_await std::move(calling);
            // applyAutoCommitResult works on the session's state, so it is left out once the
            // session is closing.
            if (!alive.open())
                co_return;
            // The second element of the reply is the optional id of the commit the engine made.
            auto applying = applyAutoCommitResult(commitId, std::get<1>(result));
            co_await std::move(applying);
        };
        auto running = runEditWithPlaybackCoordination(std::move(body), edit.first, edit.last);
        co_await std::move(running);
        // A normal return does not prove that the edit ran: the coordination also returns quietly,
        // without starting it, when the session is closing. So the watch is asked.
        done = alive.open();
    } catch (...) {
        AppLogger::warning(QString::fromLatin1(edit.failureLog), std::current_exception());
        if (edit.failureToast && alive)
            m_session.showEditErrorToast(*edit.failureToast);
    }
    // Tests only that the session exists, not that it is open, so the busy mark set above is also
    // taken back in a session that is closing and after a failed edit.
    if (edit.busyReason && alive)
        m_session.setBusy(false);
    // Checked before done, so an edit that threw while the session was closing counts as cancelled
    // and not as failed.
    if (!alive.open())
        co_return EditResult::cancelled;
    co_return done ? EditResult::applied : EditResult::failed;
}

// The ids name the units to reset, while first..last is the range given to the engine and used for
// the playback position. The result is dropped; a failure shows the toast text passed here, which
// the other edits in this file leave empty.
QCoro::Task<void> SessionEdits::resetUnits(QList<quint64> unitIds, qint64 first, qint64 last)
{
    const std::vector<uint64_t> ids = toEngineIds(unitIds);
    auto running = runCommittedEdit(
        {"resetUnits", BusyReason::applyingEdits, first, last, "resetUnits failed",
         QStringLiteral("Could not reset selection. Apply or discard pending edits and try again.")},
        [ids, first, last](engine::VeskEditorHandlePtr h, qint64 commit) {
            return h->resetRangeAndCommit(uint64_t(first), uint64_t(last), ids, uint64_t(commit));
        });
    co_await std::move(running);
}

// Uses the given index or, without one, asks the edit service for the word at the playhead. No
// index or a negative one means there is nowhere to paste. The range at..at makes the playback
// step treat the word before the insertion as the edited one.
QCoro::Task<EditResult> SessionEdits::pasteCopiedUnitsAfter(std::optional<qint64> stateIndex)
{
    if (m_session.state().copiedUnitIds.isEmpty())
        co_return EditResult::nothingToDo;
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::failed;
    std::optional<qint64> index = stateIndex;
    if (!index) {
        try {
            auto resolving = m_editService.resolvePlayheadStateIndex(handle);
            index = co_await std::move(resolving);
        } catch (...) {
            AppLogger::warning(QStringLiteral("pasteCopiedUnitsAfter failed"), std::current_exception());
            co_return EditResult::failed;
        }
    }
    if (!index || *index < 0)
        co_return EditResult::nothingToDo;
    // Copied once, so that the engine call and the cursor move below use the same count even if
    // the copy buffer changes during the edit.
    const std::vector<uint64_t> ids = toEngineIds(m_session.state().copiedUnitIds);
    const qint64 at = *index;
    auto running = runCommittedEdit({"pasteCopiedUnitsAfter", BusyReason::pasting, at, at,
                                     "pasteCopiedUnitsAfter failed", std::nullopt},
                                    [ids, at](engine::VeskEditorHandlePtr h, qint64 commit) {
                                        return h->copyUnitsToPositionAndCommit(ids, uint64_t(at), uint64_t(commit));
                                    });
    const EditResult result = co_await std::move(running);
    // applied comes back only if the session was still open at the end of the edit.
    if (result == EditResult::applied) {
        // Moves to the last pasted word: three units pasted after word 4 take indices 5 to 7, and
        // 4 + 3 is 7.
        auto moving = m_session.goToStateIndex(int(at + qint64(ids.size())));
        co_await std::move(moving);
    }
    co_return result;
}

// The indices only mark the outer bounds. For 9, 4 and 6 the whole stretch 4..9 is replaced,
// including the words between them that were not listed.
QCoro::Task<EditResult> SessionEdits::pasteCopiedUnitsReplacing(QList<qint64> stateIndices)
{
    const std::vector<uint64_t> ids = toEngineIds(m_session.state().copiedUnitIds);
    if (ids.empty() || stateIndices.isEmpty())
        co_return EditResult::nothingToDo;
    std::sort(stateIndices.begin(), stateIndices.end());
    const qint64 first = stateIndices.front(), last = stateIndices.back();
    // After sorting, the first index is the smallest, so this one test covers the whole list. A
    // negative value would become a huge index in the unsigned cast.
    if (first < 0)
        co_return EditResult::nothingToDo;
    auto running = runCommittedEdit({"pasteCopiedUnitsReplacing", BusyReason::pasting, first, last,
                                     "pasteCopiedUnitsReplacing failed", std::nullopt},
                                    [ids, first, last](engine::VeskEditorHandlePtr h, qint64 commit) {
                                        return h->replaceWithUnitsAndCommit(uint64_t(first), uint64_t(last), ids,
                                                                            uint64_t(commit));
                                    });
    const EditResult result = co_await std::move(running);
    if (result != EditResult::applied)
        co_return result;
    // The pasted units begin at first itself, hence the - 1: three units in place of 4..9 take 4
    // to 6, and the cursor goes to 6.
    auto moving = m_session.goToStateIndex(int(first + qint64(ids.size()) - 1));
    co_await std::move(moving);
    co_return EditResult::applied;
}

// Takes one of three routes: units inserted at restoreAt, units put in place of a range, or, with
// no units, the range deleted. Its outcome is not returned; runCommittedEdit logs a failure.
QCoro::Task<void> SessionEdits::restoreUnits(QList<quint64> unitIds, qint64 restoreAt,
                                             std::optional<qint64> replaceFrom, std::optional<qint64> replaceTo)
{
    // Tested before the replace range is looked at, so a negative restoreAt ends the call even
    // when a valid range is given.
    if (restoreAt < 0)
        co_return;
    // Both bounds must be present and in order. With only one of them, or with 6 to 4, the range
    // is ignored and the units are inserted at restoreAt.
    const bool replacing = replaceFrom && replaceTo && *replaceFrom >= 0 && *replaceTo >= *replaceFrom;
    if (unitIds.isEmpty() && !replacing)
        co_return;
    const std::vector<uint64_t> ids = toEngineIds(unitIds);
    const qint64 first = replacing ? *replaceFrom : restoreAt;
    const qint64 last = replacing ? *replaceTo : restoreAt;
    auto running = runCommittedEdit(
        {"restoreUnits", BusyReason::pasting, first, last, "restoreUnits failed", std::nullopt},
        [ids, replacing, first, last, restoreAt](engine::VeskEditorHandlePtr h, qint64 commit) {
            // An empty list gets this far only together with a valid replace range, because of the
            // early return above.
            if (ids.empty())
                return h->deleteRangeAndCommit(uint64_t(first), uint64_t(last), uint64_t(commit));
            if (!replacing)
                return h->restoreUnitsAndCommit(ids, uint64_t(restoreAt), uint64_t(commit));
            return h->replaceWithUnitsAndCommit(uint64_t(first), uint64_t(last), ids, uint64_t(commit));
        });
    co_await std::move(running);
}

// Changes no composition, so it takes no guard, busy reason or commit. The handle is tested first:
// without one, even a range that asks for clearing leaves the buffer untouched.
QCoro::Task<EditResult> SessionEdits::copyUnitsForStateRange(qint64 first, qint64 last, QString copyId,
                                                             QString textPreview)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::failed;
    TranscriptEditChanges c;
    if (first < 0 || last < first) {
        c.copiedUnitIds = QList<quint64>{};
        c.copiedTextPreview = QString();
        c.lastCopyId = QString();
        m_session.emitSnapshot(m_session.state().copyWith(c));
        co_return EditResult::nothingToDo;
    }
    const SessionWatch self = m_session.watch();
    try {
        auto reading = handle->getStateUnitIds(uint64_t(first), uint64_t(last));
        const std::vector<uint64_t> ids = co_await std::move(reading);
        if (!self)
            co_return EditResult::cancelled;
        // A range that holds no unit copies nothing: the buffer keeps what it
        // had, and the caller hears that the copy did not happen.
        if (ids.empty())
            co_return EditResult::failed;
        c.copiedUnitIds = QList<quint64>(ids.begin(), ids.end());
        c.copiedTextPreview = textPreview;
        c.lastCopyId = copyId;
        // Ids, preview and copy id go out in one snapshot, so no state shows the new units under
        // the old copy id.
        m_session.emitSnapshot(m_session.state().copyWith(c));
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("copyUnitsForStateRange failed"), std::current_exception());
    }
    co_return EditResult::failed;
}

// Shared by the three paragraph methods below, which differ in the flag and in the names used for
// guard and log. The range is the single word, and neither a busy reason nor a toast is set.
QCoro::Task<void> SessionEdits::paragraphEdit(const char *guardName, const char *failureLog, qint64 stateIndex,
                                              bool start)
{
    // The lambda holds a reference to the member, so this object has to exist when the engine call
    // is made.
    const EditorEditService &service = m_editService;
    auto running = runCommittedEdit({guardName, std::nullopt, stateIndex, stateIndex, failureLog, std::nullopt},
                                    [&service, stateIndex, start](engine::VeskEditorHandlePtr h, qint64 commit) {
                                        return service.setParagraphStartAndCommit(h, stateIndex, start, commit);
                                    });
    co_await std::move(running);
}

QCoro::Task<void> SessionEdits::setParagraphStart(qint64 stateIndex, bool isParagraphStart)
{
    auto editing = paragraphEdit("setParagraphStart", "setParagraphStart failed", stateIndex, isParagraphStart);
    co_await std::move(editing);
}

// Same edit as setParagraphStart with the flag fixed to true; clearParagraphBreak fixes it to
// false.
QCoro::Task<void> SessionEdits::addParagraphBreak(qint64 stateIndex)
{
    auto editing = paragraphEdit("addParagraphBreak", "addParagraphBreak failed", stateIndex, true);
    co_await std::move(editing);
}

QCoro::Task<void> SessionEdits::clearParagraphBreak(qint64 stateIndex)
{
    auto editing = paragraphEdit("clearParagraphBreak", "clearParagraphBreak failed", stateIndex, false);
    co_await std::move(editing);
}

// Gives the speaker to the whole range first..last as one committed edit, without a busy reason or
// toast.
QCoro::Task<EditResult> SessionEdits::speakerEdit(const char *guardName, const char *failureLog, qint64 first,
                                                  qint64 last, QString speakerId)
{
    const EditorEditService &service = m_editService;
    auto running = runCommittedEdit({guardName, std::nullopt, first, last, failureLog, std::nullopt},
                                    [&service, first, last, speakerId](engine::VeskEditorHandlePtr h, qint64 commit) {
                                        return service.assignSpeakerAndCommit(h, first, last, speakerId, commit);
                                    });
    const SessionWatch alive = m_session.watch();
    const EditResult result = co_await std::move(running);
    // The notice is sent only after an applied edit, since a refused or failed one gives no new
    // link to report.
    if (result == EditResult::applied && alive)
        m_session.notifySpeakerLinksChanged();
    co_return result;
}

// An empty speakerId is passed on from here, whereas assignSpeakerAtIndices turns it away.
QCoro::Task<void> SessionEdits::assignSpeaker(qint64 first, qint64 last, QString speakerId)
{
    auto editing = speakerEdit("assignSpeaker", "assignSpeaker failed", first, last, speakerId);
    co_await std::move(editing); // the result is reported by the edit itself
}

QCoro::Task<EditResult> SessionEdits::assignSpeakerAtIndices(QList<qint64> stateIndices, QString speakerId)
{
    if (stateIndices.isEmpty() || speakerId.isEmpty())
        co_return EditResult::nothingToDo;
    // The list is this coroutine's own copy, so sorting leaves the caller's order alone. Indices
    // 2, 8 and 5 assign the speaker to all of 2..8.
    std::sort(stateIndices.begin(), stateIndices.end());
    auto editing = speakerEdit("assignSpeakerAtIndices", "assignSpeakerAtIndices failed", stateIndices.front(),
                               stateIndices.back(), speakerId);
    co_return co_await std::move(editing);
}

// Moves a pending deletion to a new range and answers the new group's id, or nothing if that did
// not work. It stages through the handle without a commit id and therefore bypasses
// runCommittedEdit.
QCoro::Task<std::optional<quint64>> SessionEdits::retargetPendingDelete(quint64 groupId, qint64 startStateIndex,
                                                                        qint64 endStateIndex)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    // No guard is asked on this route, so the busy state is tested here directly.
    if (!handle || m_session.state().isBusy || startStateIndex < 0 || endStateIndex < startStateIndex)
        co_return std::nullopt;
    const SessionWatch self = m_session.watch();
    // The engine refuses a pending deletion over units that are already
    // pending, so the old group must go before the new range is staged. Its
    // range is read first and staged again when the new one fails, so a
    // failure never loses the pending deletion.
    std::optional<std::pair<uint64_t, uint64_t>> oldRange;
    bool rejected = false;
    try {
        auto reading = handle->getSpeakerGroups();
        const std::vector<engine::ApiSpeakerGroup> groups = co_await std::move(reading);
        // Reduces the group's pending words to their smallest and largest index: words 4, 5 and 6
        // give the pair 4, 6. If no word matches, oldRange stays empty and there is nothing to
        // stage again later.
        for (const auto &g : groups)
            for (const auto &w : g.words)
                if (w.groupId == groupId && w.isPendingDelete && w.stateIndex >= 0) {
                    const auto i = uint64_t(w.stateIndex);
                    oldRange = oldRange ? std::make_pair(std::min(oldRange->first, i), std::max(oldRange->second, i))
                                        : std::make_pair(i, i);
                }
        auto rejecting = handle->rejectGroup(groupId);
        co_await std::move(rejecting);
        // From here on the old group is gone, so a later exception calls for restoring it. Before
        // this point the old deletion still stands.
        rejected = true;
        auto staging = handle->deleteRange(uint64_t(startStateIndex), uint64_t(endStateIndex));
        const std::optional<uint64_t> newGroup = co_await std::move(staging);
        if (!self)
            co_return std::nullopt;
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
        if (!self)
            co_return std::nullopt;
        if (newGroup)
            m_session.selectGroup(*newGroup);
        m_session.scheduleDebouncedSave();
        co_return newGroup ? std::optional<quint64>(*newGroup) : std::nullopt;
    } catch (...) {
        AppLogger::warning(QStringLiteral("retargetPendingDelete failed"), std::current_exception());
    }
    // Stands after the catch block because C++ does not allow co_await inside a handler. The
    // successful path has already returned by now.
    if (rejected && oldRange && self && !m_session.closingOrClosed()) {
        try {
            auto restaging = handle->deleteRange(oldRange->first, oldRange->second);
            const std::optional<uint64_t> restored = co_await std::move(restaging);
            if (!self)
                co_return std::nullopt;
            auto refreshing = m_session.emitRefreshedState();
            co_await std::move(refreshing);
            // The restored deletion is a newly staged group, so the selection follows the id the
            // engine answered and not groupId.
            if (self && restored)
                m_session.selectGroup(*restored);
        } catch (...) {
            AppLogger::warning(QStringLiteral("retargetPendingDelete: restoring the old deletion failed"),
                               std::current_exception());
        }
    }
    // Also reached when the old deletion was restored: the empty answer says that the move to the
    // new range did not happen.
    co_return std::nullopt;
}

} // namespace corvane
