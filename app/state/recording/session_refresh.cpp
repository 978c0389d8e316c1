/*
 * Gathers one consistent reading of the engine and folds it into the next session snapshot. The
 * reading is filled first, concurrently or one call after another, and is then applied to the
 * current state without touching the engine again. An optional value left empty in the reading
 * means "not known", and the fold keeps what the state already holds. Previews, breaths and the
 * music level survive a failed call with a fallback, while a failure of the other calls ends the
 * whole refresh and no snapshot is built.
 */
#include "app/state/recording/session_refresh.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/recording/breath_selection.h"

#include <algorithm>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

// Bundles the two breath answers so that they succeed or fall back together; the defaults are the
// fallback.
struct BreathState {
    QList<BreathOccurrence> breaths;
    BreathReductionLevel level = BreathReductionLevel::off;
};

// A failure gives nullopt rather than an empty map: apply() then keeps the current previews,
// whereas an empty map would wipe them.
QCoro::Task<std::optional<PreviewMap>> fetchPreviewStates(VeskEditorHandlePtr handle)
{
    try {
        const auto previews = co_await handle->getAllInpaintingPreviews();
        PreviewMap map;
        for (const auto &p : previews)
            map.insert(p.groupId, PreviewState{p.groupId, int(p.count), int(p.selected)});
        co_return map;
    } catch (...) {
        AppLogger::warning(QStringLiteral("getInpaintingPreviewStates failed"), std::current_exception());
        co_return std::nullopt;
    }
}

// Unguarded, so a failing journal call surfaces where read() awaits this task.
QCoro::Task<HistoryLists> readHistory(VeskEditorHandlePtr handle)
{
    const auto journal = co_await handle->getHistoryJournal();
    co_return HistoryLists{historyEntriesFromEngine(journal.undo), historyEntriesFromEngine(journal.redo)};
}

// Unlike the previews, a failure here gives an empty list and level off, which apply() takes over
// as real answers. If only the second call fails, the breaths already fetched are dropped too.
QCoro::Task<BreathState> readBreathState(VeskEditorHandlePtr handle)
{
    try {
        const auto breaths = co_await handle->getBreaths();
        const auto level = co_await handle->getBreathReduction();
        BreathState state;
        for (const auto &b : breaths)
            state.breaths << breathFromEngine(b);
        // A level name that isn't recognised counts as off.
        state.level = breathReductionLevelFromName(QString::fromStdString(level)).value_or(BreathReductionLevel::off);
        co_return state;
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not refresh breath annotations"), std::current_exception());
        co_return BreathState{};
    }
}

// Makes the skipped read a task as well, so both branches of read() can await it in the same way.
// Without the read the answer is false, which a caller can override through
// RefreshOptions::hasPendingEdits.
QCoro::Task<bool> readPending(VeskEditorHandlePtr handle, bool read)
{
    if (!read)
        co_return false;
    co_return co_await handle->hasPendingEdits();
}

} // namespace

QCoro::Task<EngineReadout> SessionRefresh::read(VeskEditorHandlePtr handle, bool readPendingEdits, Reads reads)
{
    EngineReadout out;
    if (reads == Reads::concurrent) {
        // Tasks start at once: all eight reads are in the engine before the
        // first answer is awaited.
        auto duration = handle->getTotalDuration();
        auto pending = readPending(handle, readPendingEdits);
        auto commits = handle->getCommits();
        auto previews = fetchPreviewStates(handle);
        auto history = readHistory(handle);
        auto music = handle->getMusicClips();
        auto noise = handle->hasBackgroundNoise();
        auto breaths = readBreathState(handle);
        out.totalDuration = co_await std::move(duration);
        out.hasPendingEdits = co_await std::move(pending);
        out.commits = co_await std::move(commits);
        out.previews = co_await std::move(previews);
        out.history = co_await std::move(history);
        out.musicClips = co_await std::move(music);
        out.hasBackgroundNoise = co_await std::move(noise);
        const BreathState breathState = co_await std::move(breaths);
        out.breaths = breathState.breaths;
        out.breathReductionLevel = breathState.level;
    } else {
        // Each read is started only after the previous one has answered.
        out.totalDuration = co_await handle->getTotalDuration();
        auto pending = readPending(handle, readPendingEdits);
        out.hasPendingEdits = co_await std::move(pending);
        out.commits = co_await handle->getCommits();
        auto previews = fetchPreviewStates(handle);
        out.previews = co_await std::move(previews);
        auto history = readHistory(handle);
        out.history = co_await std::move(history);
        out.musicClips = co_await handle->getMusicClips();
        out.hasBackgroundNoise = co_await handle->hasBackgroundNoise();
        auto breaths = readBreathState(handle);
        const BreathState breathState = co_await std::move(breaths);
        out.breaths = breathState.breaths;
        out.breathReductionLevel = breathState.level;
    }
    // Asked only after the eight reads, since it depends on one of their answers. Without noise
    // the level stays empty and the state's value is kept.
    if (out.hasBackgroundNoise)
        out.backgroundNoiseGlobalDb = co_await handle->getBackgroundNoiseGlobalDb();
    // The first clip's gain stands for the music as a whole. Without clips, or when the call
    // fails, the level stays empty and the lever doesn't move.
    if (!out.musicClips.empty()) {
        try {
            out.backgroundMusicGlobalDb = co_await handle->getClipGainDb(out.musicClips.front().clipId);
        } catch (...) {
            AppLogger::warning(QStringLiteral("getClipGainDb failed for music lever"), std::current_exception());
        }
    }
    co_return out;
}

TranscriptEditState SessionRefresh::apply(const TranscriptEditState &current, const EngineReadout &r,
                                          const RefreshOptions &o)
{
    // The active composition: the one asked for, else the current one, when
    // the engine still lists it; otherwise the last listed.
    std::optional<qint64> commitId = o.currentCommitId ? o.currentCommitId : current.currentCommitId;
    const bool listed = commitId && std::any_of(r.commits.begin(), r.commits.end(), [&](const auto &c) {
                            return qint64(c.commitId) == *commitId;
                        });
    // With commits 3, 5 and 8 listed, asking for 5 keeps 5, while asking for 6 gives 8. With no
    // commits there is no active composition.
    if (!listed)
        commitId = r.commits.empty() ? std::nullopt : std::optional<qint64>(qint64(r.commits.back().commitId));
    const bool compositionChanged = commitId != current.currentCommitId;

    // When the previews could not be read this equals the current map, so previewsChanged is false
    // and the version below isn't raised.
    const PreviewMap previews = r.previews.value_or(current.previews);
    const bool previewsChanged = previews != current.previews;
    // The caller's word wins over the engine's answer, which is false by default when that read
    // was skipped.
    const bool hasPending = o.hasPendingEdits.value_or(r.hasPendingEdits);

    QList<CompositionInfo> compositions;
    for (const auto &c : r.commits)
        compositions << CompositionInfo::fromCommit(c);

    const auto selectedBreath =
        reconcileSelectedBreath(current.selectedBreath, current.breaths, r.breaths, current.showAllBreaths);

    TranscriptEditChanges c;
    c.isLoading = o.isLoading;
    c.currentPosition = o.currentPosition;
    c.isPlaying = o.isPlaying;
    c.lastUndoRedoEvent = o.lastUndoRedoEvent;
    c.currentCommitId = commitId;
    c.dataVersion = current.dataVersion + 1;
    c.totalDuration = r.totalDuration;
    c.hasPendingEdits = hasPending;
    // Without pending edits there is no group left to select or to show tooltips for.
    if (!hasPending) {
        c.clearSelectedGroupId = true;
        c.editTagTooltips = EditTagTooltips{};
    }
    c.compositions = compositions;
    c.undoList = r.history.undo;
    c.redoList = r.history.redo;
    c.clearPendingImport = o.clearPendingImport;
    c.clearSeparationError = o.clearSeparationError;
    // Marker inheritance lasts for one refresh: a caller that doesn't ask for it again clears the
    // earlier request.
    if (o.inheritMarkerFrom) {
        c.inheritMarkerFrom = o.inheritMarkerFrom;
        c.keepSourceMarker = o.keepSourceMarker;
    } else {
        c.clearInheritMarkerFrom = true;
        c.keepSourceMarker = false;
    }
    c.previews = previews;
    if (previewsChanged)
        c.previewsVersion = current.previewsVersion + 1;
    c.hasSeparatedMusicClips = !r.musicClips.empty();
    c.backgroundMusicGlobalDb = r.backgroundMusicGlobalDb.value_or(current.backgroundMusicGlobalDb);
    c.hasBackgroundNoise = r.hasBackgroundNoise;
    c.backgroundNoiseGlobalDb = r.backgroundNoiseGlobalDb.value_or(current.backgroundNoiseGlobalDb);
    c.breaths = r.breaths;
    c.breathReductionLevel = r.breathReductionLevel;
    c.selectedBreath = selectedBreath;
    // The review closes by itself once its selected breath can't be matched in the new list, and a
    // refresh never opens it.
    c.breathReviewOpen = current.breathReviewOpen && selectedBreath.has_value();
    c.breathSelectionReveal = false;
    // Breaths found prove a completed scan. An empty list proves nothing, so the flag is lowered
    // only on a composition change and otherwise stays as it was.
    if (!r.breaths.isEmpty())
        c.breathScanCompleted = true;
    else if (compositionChanged)
        c.breathScanCompleted = false;
    // These results belong to the composition that was left, so they don't carry over to the new
    // one.
    if (compositionChanged) {
        c.breathError = std::optional<QString>();
        c.breathScanFailed = false;
        c.lastSeparationFoundNoMusic = false;
    }
    return current.copyWith(c);
}

} // namespace corvane
