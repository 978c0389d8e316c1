/*
 * Applies the effects that work on the recording itself: dereverb and plosive repair as
 * cancellable renders, word volume as edits committed to the composition, and auto level as
 * speaker gains. Each public change passes the session's edit guard first. A render shows its new
 * setting at once, runs with delayed progress and is set back in engine and state when it fails or
 * is cancelled. The other two hold the busy state while they run and keep what is needed to undo
 * them in the session state. After a wait, the session watch is consulted before members are
 * touched.
 */
#include "app/state/recording/session_source_effects.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/performance_service.h"
#include "app/state/recording/auto_level_plan.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_core.h"
#include "app/state/recording/word_volume_revert_plan.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

// The busy reason also identifies the render: progress ticks and cancel requests compare it with
// the state to see whether their render is still the one shown.
struct RenderNames {
    BusyReason reason;
    const char *failed;
};

RenderNames namesOf(SessionSourceEffects::Render render)
{
    if (render == SessionSourceEffects::Render::dereverb)
        return {BusyReason::preparingDereverb, "dereverb render failed"};
    return {BusyReason::preparingPlosiveRepair, "plosive repair render failed"};
}

// An empty progress has to go through the clear flag, since an unset field in the changes means
// "leave as it is".
void setRenderProgress(TranscriptEditChanges &c, SessionSourceEffects::Render render, std::optional<double> progress)
{
    const bool dereverb = render == SessionSourceEffects::Render::dereverb;
    if (progress) {
        (dereverb ? c.dereverbRenderProgress : c.plosiveRepairRenderProgress) = progress;
    } else if (dereverb) {
        c.clearDereverbRenderProgress = true;
    } else {
        c.clearPlosiveRepairRenderProgress = true;
    }
}

} // namespace

SessionSourceEffects::SessionSourceEffects(SessionCore &session) : m_session(session) {}
SessionSourceEffects::~SessionSourceEffects() = default;

// Polling stops first, so no poll reports a position while the audio is being stopped. A failing
// stop is ignored and the state shows playback as stopped either way; callers must check their own
// watch afterwards.
QCoro::Task<void> SessionSourceEffects::stopPlaybackForRender(VeskEditorHandlePtr handle)
{
    const SessionWatch alive = m_session.watch();
    m_session.stopPlaybackPolling();
    try {
        auto stopping = handle->stopAudio();
        co_await std::move(stopping);
    } catch (...) {
    }
    if (alive && !m_session.closingOrClosed()) {
        TranscriptEditChanges c;
        c.isPlaying = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
}

// ---- renders -------------------------------------------------------------------------

QCoro::Task<SessionSourceEffects::RenderOutcome>
SessionSourceEffects::runWithProgress(Render render, VeskEditorHandlePtr handle,
                                                                      std::function<QCoro::Task<void>()> action)
{
    // Runs the action to its end and hands a failure back as a value, so the caller can revert
    // before it reports. A render that ends before busyDelay never shows the busy state.
    const RenderNames names = namesOf(render);
    const SessionWatch alive = m_session.watch();
    // Lives in this coroutine's frame and is used by the delay timer through a reference, so both
    // timers have to be gone before the frame ends.
    struct Shown {
        bool busy = false;
        std::unique_ptr<Timer> delay, ticks;
    } shown;
    SessionCore *session = &m_session;
    shown.delay = m_session.timers().singleShot(busyDelay, [session, alive, handle, render, names, &shown] {
        if (!alive || session->closingOrClosed())
            return;
        // Remembered so that the end clears only a busy state this render has set.
        shown.busy = true;
        session->setBusy(true, names.reason);
        TranscriptEditChanges c;
        setRenderProgress(c, render, 0.0);
        session->emitSnapshot(session->state().copyWith(c));
        shown.ticks = session->timers().periodic(progressInterval, [session, alive, handle, render, names] {
            if (!alive || session->closingOrClosed())
                return;
            // The arguments are copied into the coroutine's frame, which lets a progress read
            // outlive the timer that started it.
            [](SessionCore *session, SessionWatch alive, VeskEditorHandlePtr handle,
               Render render, BusyReason reason) -> QCoro::Task<void> {
                try {
                    const bool dereverb = render == Render::dereverb;
                    auto reading = dereverb ? handle->getDereverbRenderProgress()
                                            : handle->getPlosiveRepairRenderProgress();
                    const double progress = co_await std::move(reading);
                    // A read can answer after the render has ended. Comparing the busy reason
                    // keeps such a late answer from putting the progress back on screen.
                    if (!alive || session->closingOrClosed() || session->state().busyReason != reason)
                        co_return;
                    TranscriptEditChanges c;
                    // Keeps the shown value within 0 to 1: an answer of 1.04 shows as 1.0.
                    setRenderProgress(c, render, std::clamp(progress, 0.0, 1.0));
                    session->emitSnapshot(session->state().copyWith(c));
                } catch (...) {
                }
            }(session, alive, handle, render, names.reason);
        });
    });

    std::exception_ptr failure;
    // The action is called inside the try, so a throw before its first wait is caught like a later
    // one.
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
        AppLogger::warning(QString::fromUtf8(names.failed), failure);
    }
    // Both timers go before the busy state is cleared, so neither can show it again. If the delay
    // hasn't run out yet, this is what stops it from firing.
    shown.ticks.reset();
    shown.delay.reset();
    if (shown.busy && alive) {
        m_session.setBusy(false);
        TranscriptEditChanges c;
        setRenderProgress(c, render, std::nullopt);
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    co_return RenderOutcome{failure};
}

// ---- the common road of both renders -----------------------------------------------

QCoro::Task<EditResult> SessionSourceEffects::runExclusive(QString operation, bool unchanged, bool *inFlight,
                                                           std::function<QCoro::Task<EditResult>()> change)
{
    // Lets one change through at a time per `inFlight` flag and turns an exception of `change`
    // into EditResult::failed. A second request during a running one is refused, not queued.
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(operation);
    if (!co_await std::move(guarding) || !alive)
        co_return EditResult::refused;
    // Comes before the in-flight check, so repeating the setting already shown reports nothingToDo
    // even while its render runs.
    if (unchanged)
        co_return EditResult::nothingToDo;
    if (*inFlight || !m_session.editorHandle())
        co_return EditResult::refused;
    *inFlight = true;
    EditResult result = EditResult::failed;
    try {
        auto changing = change();
        result = co_await std::move(changing);
    } catch (...) {
        AppLogger::warning(operation + QStringLiteral(" failed"), std::current_exception());
    }
    // The flag belongs to the session or to this object, so the pointer may only be followed while
    // the session lives.
    if (alive)
        *inFlight = false;
    co_return result;
}

// The sequence of both renders: stop playback, render, then either revert or schedule the save and
// refresh the breaths. `change` supplies the parts that differ, and its cancel flag is read only
// after the watch has been checked.
QCoro::Task<EditResult> SessionSourceEffects::renderChange(VeskEditorHandlePtr handle, RenderChange change)
{
    const SessionWatch alive = m_session.watch();
    // Taken before the first wait, so a session reopened or given another handle during the render
    // is recognised below.
    const int generation = m_session.initGeneration();
    auto stopping = stopPlaybackForRender(handle);
    co_await std::move(stopping);
    if (!alive)
        co_return EditResult::cancelled;
    // Raised before the render, so a save that comes due meanwhile isn't skipped as unneeded.
    m_session.context().unsavedChanges = true;
    auto rendering = change.render();
    const std::exception_ptr failure = (co_await std::move(rendering)).failure;
    if (!alive)
        co_return EditResult::cancelled;
    // A cancel counts even when the render still finished without an error: the user has already
    // been shown the old setting.
    if (*change.cancelRequested || failure) {
        // Copied first, because the revert lowers the flag.
        const bool cancelled = *change.cancelRequested;
        auto reverting = change.revert();
        co_await std::move(reverting);
        co_return cancelled ? EditResult::cancelled : EditResult::failed;
    }
    // The render belongs to an earlier opening or handle, so its result must not be scheduled or
    // shown in the present one.
    if (!SessionProcessing::stillCurrent(m_session, generation, handle))
        co_return EditResult::cancelled;
    m_session.scheduleDebouncedSave();
    if (change.applied)
        change.applied();
    auto refreshing = m_session.refreshBreathsAfterRender(handle, generation);
    co_await std::move(refreshing);
    co_return EditResult::applied;
}

// Sets the engine back, then shows the old setting. A failure to set back is only logged, and the
// state still shows the old value.
QCoro::Task<void> SessionSourceEffects::revertRender(Render render, bool *cancelRequested,
                                                     std::function<QCoro::Task<void>()> setBack,
                                                     std::function<void(TranscriptEditChanges &)> showBack)
{
    const SessionWatch alive = m_session.watch();
    *cancelRequested = false;
    try {
        auto setting = setBack();
        co_await std::move(setting);
    } catch (...) {
        AppLogger::warning(render == Render::dereverb ? QStringLiteral("dereverb revert failed")
                                                      : QStringLiteral("plosive repair revert failed"),
                           std::current_exception());
    }
    if (!alive || m_session.closingOrClosed())
        co_return;
    TranscriptEditChanges c;
    showBack(c);
    // Raised again, because the change had already raised it for the new setting and the mix now
    // differs from that.
    c.mixVersion = m_session.state().mixVersion + 1;
    setRenderProgress(c, render, std::nullopt);
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Works only once the render's busy state is visible; before busyDelay has passed, the request is
// dropped. The engine's cancel is merely a request: the flag makes renderChange() do the revert
// when the render returns, while the old setting is shown right away.
void SessionSourceEffects::requestRenderCancel(Render render, bool *cancelRequested,
                                               std::function<void(TranscriptEditChanges &)> showBack)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (m_session.state().busyReason != namesOf(render).reason || !handle)
        return;
    *cancelRequested = true;
    try {
        if (render == Render::dereverb)
            handle->cancelDereverbRender();
        else
            handle->cancelPlosiveRepairRender();
    } catch (...) {
    }
    TranscriptEditChanges c;
    showBack(c);
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// ---- dereverb ------------------------------------------------------------------------

QCoro::Task<EditResult> SessionSourceEffects::setDereverbLevel(DereverbLevel level)
{
    // Compares with the level shown, not the applied one. The in-flight flag lives in the session
    // context, where other code of the session can see it too.
    auto changing = runExclusive(QStringLiteral("setDereverbLevel"), level == m_session.state().dereverbLevel,
                                 &m_session.context().dereverbInFlight,
                                 [this, level] { return setDereverbLevelLocked(level); });
    co_return co_await std::move(changing);
}

QCoro::Task<EditResult> SessionSourceEffects::setDereverbLevelLocked(DereverbLevel level)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::refused;
    // The applied level is the one to go back to, and it must be read before the snapshot below
    // sets it to off. With A applied and B asked for, the state shows B with off applied; success
    // makes the applied level B, a failure or cancel sets both to A.
    m_dereverbRevertLevel = m_session.state().appliedDereverbLevel;
    m_dereverbCancelRequested = false;
    TranscriptEditChanges c;
    c.dereverbLevel = level;
    c.appliedDereverbLevel = DereverbLevel::off;
    c.mixVersion = m_session.state().mixVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));

    const uint8_t index = uint8_t(level);
    RenderChange change;
    change.cancelRequested = &m_dereverbCancelRequested;
    change.render = [this, handle, index] {
        // The tracker wraps the render together with its progress. Since runWithProgress() returns
        // failures as values, they reach renderChange() through the tracker as an outcome.
        return PerformanceService::instance().trackDereverbRender(int(index), [this, handle, index] {
            return runWithProgress(Render::dereverb, handle,
                                   [handle, index] { return handle->setDereverbLevel(index); });
        });
    };
    change.revert = [this, handle] { return revertDereverb(handle); };
    change.applied = [this, level] {
        // The applied level is raised only while the state still shows the level this render was
        // for.
        if (!m_session.closingOrClosed() && m_session.state().dereverbLevel == level) {
            TranscriptEditChanges applied;
            applied.appliedDereverbLevel = level;
            m_session.emitSnapshot(m_session.state().copyWith(applied));
        }
    };
    auto changing = renderChange(handle, std::move(change));
    co_return co_await std::move(changing);
}

// The target is copied before the wait, and both levels return to it, which ends the phase in
// which the applied level was off.
QCoro::Task<void> SessionSourceEffects::revertDereverb(VeskEditorHandlePtr handle)
{
    const DereverbLevel target = m_dereverbRevertLevel.value_or(DereverbLevel::off);
    auto reverting = revertRender(
        Render::dereverb, &m_dereverbCancelRequested,
        [handle, target] { return handle->setDereverbLevel(uint8_t(target)); },
        [target](TranscriptEditChanges &c) {
            c.dereverbLevel = target;
            c.appliedDereverbLevel = target;
        });
    co_await std::move(reverting);
}

// Changes only the level shown; the applied level stays off until revertDereverb() has set the
// engine back.
void SessionSourceEffects::requestDereverbCancel()
{
    requestRenderCancel(Render::dereverb, &m_dereverbCancelRequested, [this](TranscriptEditChanges &c) {
        c.dereverbLevel = m_dereverbRevertLevel.value_or(DereverbLevel::off);
    });
}

// ---- plosive repair ------------------------------------------------------------------

QCoro::Task<EditResult> SessionSourceEffects::setPlosiveRepairEnabled(bool enabled)
{
    // One render at a time, so a second change never takes the first one's
    // setting as the value to go back to.
    auto changing = runExclusive(QStringLiteral("setPlosiveRepairEnabled"),
                                 enabled == m_session.state().plosiveRepairEnabled, &m_plosiveInFlight,
                                 [this, enabled] { return setPlosiveRepairLocked(enabled); });
    co_return co_await std::move(changing);
}

// The handle isn't checked here: runExclusive() has just done so and calls this without a wait in
// between.
QCoro::Task<EditResult> SessionSourceEffects::setPlosiveRepairLocked(bool enabled)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    m_plosiveCancelRequested = false;
    m_plosiveRevertValue = m_session.state().plosiveRepairEnabled;
    TranscriptEditChanges c;
    c.plosiveRepairEnabled = enabled;
    c.mixVersion = m_session.state().mixVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));

    RenderChange change;
    change.cancelRequested = &m_plosiveCancelRequested;
    change.render = [this, handle, enabled] {
        return runWithProgress(Render::plosiveRepair, handle,
                               [handle, enabled] { return handle->setPlosiveRepairEnabled(enabled); });
    };
    // runExclusive() has already ended requests that change nothing, so the setting to go back to
    // is the opposite of the one asked for.
    change.revert = [this, handle, enabled] { return revertPlosiveRepair(handle, !enabled); };
    auto changing = renderChange(handle, std::move(change));
    co_return co_await std::move(changing);
}

QCoro::Task<void> SessionSourceEffects::revertPlosiveRepair(VeskEditorHandlePtr handle, bool value)
{
    auto reverting = revertRender(
        Render::plosiveRepair, &m_plosiveCancelRequested,
        [handle, value] { return handle->setPlosiveRepairEnabled(value); },
        [value](TranscriptEditChanges &c) { c.plosiveRepairEnabled = value; });
    co_await std::move(reverting);
}

void SessionSourceEffects::requestPlosiveRepairCancel()
{
    requestRenderCancel(Render::plosiveRepair, &m_plosiveCancelRequested, [this](TranscriptEditChanges &c) {
        c.plosiveRepairEnabled = m_plosiveRevertValue.value_or(false);
    });
}

// ---- word volume correction ----------------------------------------------------------

QCoro::Task<EditResult> SessionSourceEffects::setWordVolumeCorrectionEnabled(bool enabled)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("setWordVolumeCorrectionEnabled"));
    if (!co_await std::move(guarding) || !alive)
        co_return EditResult::refused;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // Checked after the guard's wait, during which another operation may have taken the busy
    // state.
    if (!handle || m_session.state().isBusy)
        co_return EditResult::refused;
    if (enabled == m_session.state().wordVolumeCorrectionEnabled)
        co_return EditResult::nothingToDo;
    if (enabled) {
        auto applying = applyWordVolumeCorrection(handle);
        co_return co_await std::move(applying);
    }
    auto reverting = revertWordVolumeCorrection(handle);
    co_return co_await std::move(reverting);
}

namespace {

// Per group: the corrected unit id and the original one it replaces.
using GroupPairs = QMap<uint64_t, std::pair<std::optional<quint64>, std::optional<quint64>>>;

// Maps corrected unit to original unit for the given groups. A group with only one of the two is
// left out, since there would be nothing to swap back. Passing just the accepted groups gives the
// originals of a partly finished correction.
WordVolumeOriginals originalsOf(const GroupPairs &pairs, const std::vector<uint64_t> &groups)
{
    WordVolumeOriginals out;
    for (uint64_t g : groups) {
        const auto it = pairs.find(g);
        if (it != pairs.end() && it->first && it->second)
            out.insert(*it->first, *it->second);
    }
    return out;
}

// Reads the state once and files the units of each group's pending edits.
QCoro::Task<GroupPairs> readGroupPairs(VeskEditorHandlePtr handle, std::vector<uint64_t> groups)
{
    auto reading = handle->getCurrentState();
    const std::vector<engine::ApiUnitState> states = co_await std::move(reading);
    GroupPairs pairs;
    for (const auto &unit : states) {
        if (!unit.edit || std::find(groups.begin(), groups.end(), unit.edit->groupId) == groups.end())
            continue;
        auto &pair = pairs[unit.edit->groupId];
        // Within a group, the unit marked for deletion is the original and the other one is its
        // corrected replacement.
        if (unit.edit->status == engine::ApiEditStatus::delete_)
            pair.second = unit.unitId;
        else
            pair.first = unit.unitId;
    }
    co_return pairs;
}

} // namespace

// Corrects the loudness of all units as a set of edit groups, accepts them and commits them
// together with the last. On a failure, the groups not yet accepted are rejected, so the
// composition holds either the whole correction, the accepted part of it or none.
QCoro::Task<EditResult> SessionSourceEffects::applyWordVolumeCorrection(VeskEditorHandlePtr handle)
{
    // Kept for the whole run: the groups are committed on top of this composition, even if the
    // state moves on during the waits.
    const std::optional<qint64> commitId = m_session.state().currentCommitId;
    if (!commitId)
        co_return EditResult::refused;
    const SessionWatch alive = m_session.watch();
    auto reading = handle->getCurrentState();
    const std::vector<engine::ApiUnitState> units = co_await std::move(reading);
    if (units.empty())
        co_return EditResult::nothingToDo;
    if (!alive)
        co_return EditResult::cancelled;
    m_session.setBusy(true, BusyReason::correctingWordVolume);
    auto stopping = stopPlaybackForRender(handle);
    co_await std::move(stopping);
    if (!alive)
        co_return EditResult::cancelled;

    std::vector<uint64_t> groups;
    GroupPairs pairs;
    size_t settled = 0; // groups accepted (all but the last) so far
    try {
        // The range includes its last index, so 120 units give 0 to 119. The empty case has
        // returned above; here it would wrap around to a huge index.
        auto correcting = handle->applyLoudnessCorrection(0, uint64_t(units.size() - 1));
        const engine::ApiAutoMixResult result = co_await std::move(correcting);
        groups = result.groupIds;
        if (!groups.empty()) {
            // The pairs have to be read while the groups are pending, because they come from the
            // edit records the units carry.
            auto pairing = readGroupPairs(handle, groups);
            pairs = co_await std::move(pairing);
            const WordVolumeOriginals originals = originalsOf(pairs, groups);
            // With three groups, 0 and 1 are accepted here and 2 is accepted with the commit
            // below, so one commit covers all three. `settled` advances only after a group has
            // been accepted and thus tells the clean-up where to start.
            for (; settled + 1 < groups.size(); ++settled) {
                auto accepting = handle->acceptGroup(groups[settled]);
                co_await std::move(accepting);
            }
            auto committing = handle->acceptGroupAndCommit(groups.back(), uint64_t(*commitId));
            const engine::GroupCommitResult committed = co_await std::move(committing);
            // Everything is committed now. A failure after this point finds nothing to discard and
            // only leads to the refresh and the toast.
            settled = groups.size();
            if (!alive)
                co_return EditResult::cancelled;
            TranscriptEditChanges c;
            c.wordVolumeCorrectionEnabled = true;
            c.wordVolumeCorrectionOriginals = originals;
            c.mixVersion = m_session.state().mixVersion + 1;
            m_session.emitSnapshot(m_session.state().copyWith(c));
            m_session.context().unsavedChanges = true;
            auto applying = m_session.applyAutoCommitResult(commitId, std::get<2>(committed));
            co_await std::move(applying);
        } else {
            // Nothing needed correcting. The switch still goes on, with no originals, and turning
            // it off later then needs no engine edit.
            TranscriptEditChanges c;
            c.wordVolumeCorrectionEnabled = true;
            c.wordVolumeCorrectionOriginals = WordVolumeOriginals{};
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
        if (alive)
            m_session.setBusy(false);
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::error(QStringLiteral("word volume correction failed"), std::current_exception());
    }
    if (!alive)
        co_return EditResult::failed;
    // Not entered when the correction itself failed, as there are no groups then.
    if (settled < groups.size()) {
        // No group of this correction stays accepted but uncommitted, nor
        // staged: the rest are discarded, and what was accepted is committed
        // and stays revertible.
        std::optional<uint64_t> newCommit;
        bool committed = false;
        for (size_t i = settled; i < groups.size(); ++i) {
            try {
                // The last rejection also commits, but only if something was accepted. With three
                // groups and a failure at group 1, `settled` is 1: group 1 is rejected, group 2 is
                // rejected with a commit, and group 0 stays in. With a failure at group 0, all
                // three are rejected and nothing is committed.
                if (settled > 0 && i + 1 == groups.size()) {
                    auto rejecting = handle->rejectGroupAndCommit(groups[i], uint64_t(*commitId));
                    newCommit = std::get<2>(co_await std::move(rejecting));
                    committed = true;
                } else {
                    auto rejecting = handle->rejectGroup(groups[i]);
                    co_await std::move(rejecting);
                }
            } catch (...) {
                AppLogger::warning(QStringLiteral("word volume correction clean-up failed"), std::current_exception());
            }
            if (!alive)
                co_return EditResult::failed;
        }
        if (committed) {
            // The first `settled` groups are the accepted ones, so only their units are offered
            // for a later revert.
            const std::vector<uint64_t> accepted(groups.begin(), groups.begin() + std::ptrdiff_t(settled));
            const WordVolumeOriginals originals = originalsOf(pairs, accepted);
            TranscriptEditChanges c;
            // Shown as on only if there is something to swap back; otherwise the switch would
            // promise a revert that has no units to work with.
            c.wordVolumeCorrectionEnabled = !originals.isEmpty();
            c.wordVolumeCorrectionOriginals = originals;
            c.mixVersion = m_session.state().mixVersion + 1;
            m_session.emitSnapshot(m_session.state().copyWith(c));
            m_session.context().unsavedChanges = true;
            auto applying = m_session.applyAutoCommitResult(commitId, newCommit);
            // A failure here isn't reported separately, because wordVolumeFailed() refreshes the
            // state and shows the toast in any case.
            try {
                co_await std::move(applying);
            } catch (...) {
            }
        }
    }
    if (!alive)
        co_return EditResult::failed;
    auto failing = wordVolumeFailed(QString::fromUtf8(wordVolumeFailedToast));
    co_return co_await std::move(failing);
}

// Puts the original units back in place of the corrected ones, run by run, each replacement with
// its own commit. Without originals or a composition, only the switch is turned off.
QCoro::Task<EditResult> SessionSourceEffects::revertWordVolumeCorrection(VeskEditorHandlePtr handle)
{
    const WordVolumeOriginals originals = m_session.state().wordVolumeCorrectionOriginals;
    const std::optional<qint64> firstCommit = m_session.state().currentCommitId;
    if (originals.isEmpty() || !firstCommit) {
        TranscriptEditChanges c;
        c.wordVolumeCorrectionEnabled = false;
        c.wordVolumeCorrectionOriginals = WordVolumeOriginals{};
        m_session.emitSnapshot(m_session.state().copyWith(c));
        co_return EditResult::applied;
    }
    const SessionWatch alive = m_session.watch();
    m_session.setBusy(true, BusyReason::correctingWordVolume);
    auto stopping = stopPlaybackForRender(handle);
    co_await std::move(stopping);
    if (!alive)
        co_return EditResult::cancelled;
    try {
        auto reading = handle->getCurrentState();
        const std::vector<engine::ApiUnitState> states = co_await std::move(reading);
        // Planned from the units as they are now, because edits made since the correction may have
        // moved or removed some of them.
        const QList<UnitRunReplacement> plan = planWordVolumeRevert(states, originals);
        qint64 commit = *firstCommit;
        // Walked from the end: with runs in ascending order, say 2 to 3 and 7 to 7, replacing 7
        // first leaves the positions of 2 and 3 valid even if the number of units changes. The
        // loop uses only the handle and locals, so it runs to its end even when the session goes
        // away.
        for (auto it = plan.crbegin(); it != plan.crend(); ++it) {
            const std::vector<uint64_t> ids(it->unitIds.begin(), it->unitIds.end());
            auto replacing = handle->replaceWithUnitsAndCommit(uint64_t(it->start), uint64_t(it->end), ids,
                                                               uint64_t(commit));
            const engine::CommitEditResult result = co_await std::move(replacing);
            // Each replacement builds on the commit of the one before. Starting at 10, two
            // replacements may give 11 and 12; a result without a commit id keeps the previous
            // one.
            if (std::get<1>(result))
                commit = qint64(*std::get<1>(result));
        }
        if (!alive)
            co_return EditResult::cancelled;
        TranscriptEditChanges c;
        c.wordVolumeCorrectionEnabled = false;
        c.wordVolumeCorrectionOriginals = WordVolumeOriginals{};
        c.mixVersion = m_session.state().mixVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        m_session.context().unsavedChanges = true;
        // Only the two ends of the chain are passed on, here 10 and 12. If no replacement made a
        // commit, there is no new one to report.
        auto applying = m_session.applyAutoCommitResult(
            firstCommit, commit == *firstCommit ? std::nullopt : std::optional<uint64_t>(uint64_t(commit)));
        co_await std::move(applying);
        if (alive)
            m_session.setBusy(false);
        co_return EditResult::applied;
    } catch (...) {
        AppLogger::warning(QStringLiteral("word volume correction revert failed"), std::current_exception());
    }
    if (!alive)
        co_return EditResult::failed;
    auto failing = wordVolumeFailed(QString::fromUtf8(wordVolumeRevertFailedToast));
    co_return co_await std::move(failing);
}

// The common end of a failed correction or revert. The busy state is lowered last, after the
// refresh, so no new change starts on a transcript that is out of date. A refresh that fails too
// doesn't suppress the toast.
QCoro::Task<EditResult> SessionSourceEffects::wordVolumeFailed(QString toast)
{
    // The transcript shows what the engine holds after the failure.
    const SessionWatch alive = m_session.watch();
    try {
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
    } catch (...) {
    }
    if (!alive)
        co_return EditResult::failed;
    m_session.showToast({toast, EditorToastKind::error, std::chrono::seconds(3), {}});
    m_session.setBusy(false);
    co_return EditResult::failed;
}

// ---- auto level ----------------------------------------------------------------------

QCoro::Task<void> SessionSourceEffects::setAutoLevelEnabled(bool enabled)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("setAutoLevelEnabled"));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // The busy check also keeps a second switch out while gains are being set, since both
    // directions hold the busy state throughout.
    if (!handle || m_session.state().isBusy || m_session.state().autoLevelEnabled == enabled)
        co_return;
    if (enabled) {
        auto applying = applyAutoLevel(handle);
        co_await std::move(applying);
    } else {
        auto reverting = revertAutoLevel();
        co_await std::move(reverting);
    }
}

QCoro::Task<void> SessionSourceEffects::applyAutoLevel(VeskEditorHandlePtr handle)
{
    const SessionWatch alive = m_session.watch();
    m_session.setBusy(true, BusyReason::autoLeveling);
    try {
        auto analysing = handle->analyzeSpeakerLevels();
        const engine::ApiAutoLevelReport report = co_await std::move(analysing);
        if (!alive)
            co_return;
        // The plan holds the gains to set and the ones to return to.
        const AutoLevelPlan plan = planAutoLevel(report);
        TranscriptEditChanges c;
        // The switch and the previous gains are stored before the first gain changes. If setting
        // them fails halfway, switching off can still bring the earlier gains back.
        c.autoLevelEnabled = true;
        c.autoLevelPreviousGains = plan.previous;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        auto committing = commitAutoLevelGains(plan.targets);
        co_await std::move(committing);
    } catch (...) {
        AppLogger::error(QStringLiteral("auto level failed"), std::current_exception());
    }
    if (alive)
        m_session.setBusy(false);
}

// The opposite order of applyAutoLevel(): the previous gains are cleared only after all of them
// have been set, so a failed revert leaves the switch on and can be repeated.
QCoro::Task<void> SessionSourceEffects::revertAutoLevel()
{
    const SessionWatch alive = m_session.watch();
    m_session.setBusy(true, BusyReason::autoLeveling);
    try {
        // The map is passed by value, so the loop keeps its own copy while the snapshots of the
        // session change.
        auto committing = commitAutoLevelGains(m_session.state().autoLevelPreviousGains);
        co_await std::move(committing);
        if (alive) {
            TranscriptEditChanges c;
            c.autoLevelEnabled = false;
            c.autoLevelPreviousGains = SpeakerGainMap{};
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("auto level revert failed"), std::current_exception());
    }
    if (alive)
        m_session.setBusy(false);
}

// Sets the gains one after another and stops at the first exception, which goes on to the caller
// after the flag has been lowered. Gains set before it stay set.
QCoro::Task<void> SessionSourceEffects::commitAutoLevelGains(SpeakerGainMap gains)
{
    const SessionWatch alive = m_session.watch();
    m_applyingAutoLevel = true;
    try {
        for (auto it = gains.cbegin(); it != gains.cend(); ++it) {
            auto setting = m_session.setSpeakerGain(it.key(), it.value());
            co_await std::move(setting);
            // The flag isn't lowered here, as it may have gone with the session.
            if (!alive)
                co_return;
        }
    } catch (...) {
        if (alive)
            m_applyingAutoLevel = false;
        throw;
    }
    m_applyingAutoLevel = false;
}

} // namespace corvane
