/*
 * Defines an editing session's snapshot and the matching set of changes from one table of fields.
 * CORVANE_TES_FIELDS lists each field once; both structs and the body of copyWith expand that same
 * list, so a new row reaches all three together and they cannot drift apart. The session fills in
 * a TranscriptEditChanges, calls copyWith on its current state and emits the result. The remaining
 * methods are const queries that work out their answer from the fields at each call and store
 * nothing, so they need no refresh after a change.
 */
#pragma once

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"
#include "app/state/state_fields.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

using EditTagTooltips = QMap<quint64, QString>;
using PreviewMap = QMap<quint64, PreviewState>;
using WordVolumeOriginals = QMap<quint64, quint64>;
using SpeakerGainMap = QMap<QString, double>;

// The fields of the snapshot, in order (the kinds: app/state/state_fields.h).
#define CORVANE_TES_FIELDS(V, N, K, F, X, E)                                                                      \
    V(bool, isLoading, false)                                                                                     \
    V(bool, isBusy, false)                                                                                        \
    V(bool, showBusyOverlay, false)                                                                               \
    N(BusyReason, busyReason, clearBusyReason)                                                                    \
    N(QString, correctionFailure, clearCorrectionFailure)                                                         \
    V(bool, isAnalyzingAudio, false)                                                                              \
    K(qint64, currentCommitId)                                                                                    \
    V(int, dataVersion, 0)                                                                                        \
    K(double, totalDuration)                                                                                      \
    V(double, currentPosition, 0.0)                                                                               \
    K(int, currentStateIndex)                                                                                     \
    N(int, optimisticStateIndex, clearOptimisticStateIndex)                                                       \
    V(bool, hasPendingEdits, false)                                                                               \
    V(bool, isSeekEvent, false)                                                                                   \
    V(int, speakerLinksVersion, 0)                                                                                \
    V(int, mixVersion, 0)                                                                                         \
    N(quint64, selectedGroupId, clearSelectedGroupId)                                                             \
    V(EditTagTooltips, editTagTooltips, {})                                                                       \
    V(bool, isPlaying, false)                                                                                     \
    E(UndoRedoEventType, lastUndoRedoEvent)                                                                       \
    V(QList<CompositionInfo>, compositions, {})                                                                   \
    V(QList<EditorHistoryEntry>, undoList, {})                                                                    \
    V(QList<EditorHistoryEntry>, redoList, {})                                                                    \
    V(QList<TranscriptTopic>, topics, {})                                                                         \
    K(int, topicScrollSegmentIndex)                                                                               \
    K(int, topicScrollCharOffset)                                                                                 \
    V(int, topicScrollVersion, 0)                                                                                 \
    N(ImportedAudioFile, pendingImport, clearPendingImport)                                                       \
    N(qint64, inheritMarkerFrom, clearInheritMarkerFrom)                                                          \
    V(bool, keepSourceMarker, false)                                                                              \
    V(SyncStatus, syncStatus, SyncStatus::idle)                                                                   \
    V(bool, isCorruptRecording, false)                                                                            \
    V(bool, normalizationFailed, false)                                                                           \
    V(bool, uploadFailed, false)                                                                                  \
    V(bool, downloadFailed, false)                                                                                \
    V(int, downloadedFileCount, 0)                                                                                \
    V(int, totalFileCount, 0)                                                                                     \
    V(qint64, bytesDownloaded, 0)                                                                                 \
    N(qint64, bytesTotal, clearBytesTotal)                                                                        \
    V(qint64, bytesTotalLowerBound, 0)                                                                            \
    N(double, downloadFraction, clearDownloadFraction)                                                            \
    V(int, downloadExpectedFiles, 0)                                                                              \
    V(int, activeDownloadFiles, 0)                                                                                \
    N(double, downloadBytesPerSecond, clearDownloadBytesPerSecond)                                                \
    V(bool, isNormalizing, false)                                                                                 \
    N(double, normalizationFraction, clearNormalizationFraction)                                                  \
    V(bool, normalizationStalled, false)                                                                          \
    V(bool, normalizationCancelled, false)                                                                        \
    V(int, normalizedFileCount, 0)                                                                                \
    V(int, totalNormalizationCount, 0)                                                                            \
    N(QString, separationError, clearSeparationError)                                                             \
    K(engine::ApiNoiseReport, noiseReport)                                                                        \
    V(double, deepFloorAmount, 0.0)                                                                               \
    V(double, exciterAmount, 0.0)                                                                                 \
    V(double, clampelAmount, 0.0)                                                                                 \
    V(bool, vantelEnabled, false)                                                                                 \
    V(bool, clampelEnabled, false)                                                                                \
    V(bool, spatialEnabled, false)                                                                                \
    V(DereverbLevel, dereverbLevel, DereverbLevel::off)                                                           \
    V(DereverbLevel, appliedDereverbLevel, DereverbLevel::off)                                                    \
    N(double, dereverbRenderProgress, clearDereverbRenderProgress)                                                \
    X(std::optional<double>, separationProgress, std::nullopt)                                                    \
    V(bool, hasBackgroundNoise, false)                                                                            \
    N(QString, effectsUnavailableReason, clearEffectsUnavailableReason)                                           \
    V(double, backgroundNoiseGlobalDb, 0.0)                                                                       \
    V(double, backgroundMusicGlobalDb, 0.0)                                                                       \
    V(QList<BreathOccurrence>, breaths, {})                                                                       \
    X(bool, showAllBreaths, false)                                                                                \
    F(BreathOccurrence, selectedBreath)                                                                           \
    V(int, breathSelectionRevision, 0)                                                                            \
    V(bool, breathSelectionReveal, false)                                                                         \
    V(bool, breathReviewOpen, false)                                                                              \
    V(bool, breathScanCompleted, false)                                                                           \
    F(double, breathScanProgress)                                                                                 \
    V(int, breathScanElapsedSeconds, 0)                                                                           \
    F(int, breathScanRemainingSeconds)                                                                            \
    V(bool, breathScanCancelling, false)                                                                          \
    V(bool, breathScanCancelled, false)                                                                           \
    V(bool, breathScanFailed, false)                                                                              \
    F(QString, breathError)                                                                                       \
    V(BreathReductionLevel, breathReductionLevel, BreathReductionLevel::off)                                      \
    V(bool, plosiveRepairEnabled, false)                                                                          \
    N(double, plosiveRepairRenderProgress, clearPlosiveRepairRenderProgress)                                      \
    V(bool, wordVolumeCorrectionEnabled, false)                                                                   \
    V(WordVolumeOriginals, wordVolumeCorrectionOriginals, {})                                                     \
    V(bool, autoLevelEnabled, false)                                                                              \
    V(SpeakerGainMap, autoLevelPreviousGains, {})                                                                 \
    V(bool, hasSeparatedMusicClips, false)                                                                        \
    V(bool, lastSeparationFoundNoMusic, false)                                                                    \
    K(engine::StemCacheState, stemCacheState)                                                                     \
    V(double, stemFilledSecs, 0.0)                                                                                \
    V(double, stemTotalSecs, 0.0)                                                                                 \
    N(QString, stemBlockedReason, clearStemBlockedReason)                                                         \
    V(int, stemCoverageEpoch, 0)                                                                                  \
    V(PreviewMap, previews, {})                                                                                   \
    V(int, previewsVersion, 0)                                                                                    \
    V(bool, isImporting, false)                                                                                   \
    N(ImportStage, importStage, clearImportStage)                                                                 \
    N(double, importProgress, clearImportProgress)                                                                \
    N(QString, importFileName, clearImportFileName)                                                               \
    N(ProjectInitError, projectInitError, clearProjectInitError)                                                  \
    V(QList<quint64>, copiedUnitIds, {})                                                                          \
    V(QString, copiedTextPreview, {})                                                                             \
    V(QString, lastCopyId, {})

// What a copy changes: one member per field (in field order), then the clear
// flags. Set the members that change:
//     TranscriptEditChanges c;
//     c.isBusy = true;
//     c.busyReason = BusyReason::pasting;
//     state.copyWith(c);
struct TranscriptEditChanges {
    // The rows become the members here, so field names and clear flag names share one scope and a
    // repeated name does not compile. An N row names two things, such as busyReason and
    // clearBusyReason: a reason left empty in a change set means that it does not change, so
    // removing the one in the snapshot needs the separate flag. For example, going busy sets
    // isBusy to true and gives a busyReason; ending it sets isBusy to false and clearBusyReason to
    // true. Leaving the flag out would keep the old reason in the next snapshot.
    CORVANE_STATE_CHANGES(CORVANE_TES_FIELDS)
};

// The immutable snapshot one editing session emits on every change.
struct CORVANE_APP_EXPORT TranscriptEditState {
    // The default written in a row is the value a fresh snapshot starts with: not busy,
    // dataVersion 0, both dereverb levels off, empty lists. The same members feed the defaulted
    // comparison below, so each field type needs its own equality operator, or that comparison is
    // deleted and its callers stop compiling. A single differing member makes two snapshots
    // unequal: mixVersion going from 4 to 5 is enough, even when all else is the same. Doubles
    // such as currentPosition are compared exactly, without a tolerance, so a tiny step in the
    // position also counts as a change.
    CORVANE_STATE_MEMBERS(CORVANE_TES_FIELDS)

    bool operator==(const TranscriptEditState &) const = default;

    // Copies the whole snapshot, applies the changes to the copy and returns it; the receiver
    // stays as it was, so old and new can be compared. With isBusy false and dataVersion 7, a
    // change set holding only isBusy = true gives isBusy true and dataVersion still 7. Fields that
    // are not in the change set come from the receiver, so after a co_await call this on the state
    // current at that moment: a snapshot kept from before the wait would bring its older values
    // back. Nothing is emitted here; the caller passes the result on, as refreshBreathsAfterRender
    // does with emitSnapshot.
    TranscriptEditState copyWith(const TranscriptEditChanges &changes) const;

    // Derived from the list instead of a flag of its own, so the answer changes in the same
    // copyWith that replaces undoList. One entry is enough for true, and a fresh snapshot gives
    // false. It does not look at isBusy: a busy session with history still answers true, so a
    // caller that must wait for the end of an operation has to check that as well.
    bool canUndo() const { return !undoList.isEmpty(); }
    // Looks at redoList alone and is independent of canUndo: three undo entries and no redo
    // entries give true there and false here, and with entries in both lists both are true.
    // Whoever replaces one list after an edit, an undo or a redo should set the other in the same
    // change set, or the two answers describe different points in the history.
    bool canRedo() const { return !redoList.isEmpty(); }
    // Gives the optimistic index while one is set and the current index otherwise. With optimistic
    // 5 and current 4 the result is 5; once clearOptimisticStateIndex has been applied it is 4. An
    // optimistic index that is never cleared therefore hides each later change of
    // currentStateIndex. With neither set the result is empty, so test it before reading the
    // number. The index is not checked against the length of any list.
    std::optional<int> effectiveStateIndex() const
    {
        // The condition tests whether an index is present, not whether it is nonzero: optimistic 0
        // with current 3 returns 0. Choosing between the two optionals keeps the empty case, where
        // value_or would need a plain number to fall back on and so lose the difference between no
        // index and a real one.
        return optimisticStateIndex ? optimisticStateIndex : currentStateIndex;
    }
    // With showAllBreaths set, the result is the full list; otherwise it holds just the breaths
    // classified as "likely". Positions in the result are not positions in breaths: for likely,
    // other, likely the result has two entries, and its index 1 is index 2 in the full list. The
    // filter ignores selectedBreath, so the selected breath can be absent from the result. The
    // filtered list is built anew at each call, so keep the result in a variable when looping over
    // it.
    QList<BreathOccurrence> visibleBreaths() const;
};

} // namespace corvane
