#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

// The thin layer through which the editing session calls the engine's
// pause, speaker, paragraph, word-timing and word-gain operations. State
// indices become unsigned 64-bit values; results are handed back unchanged.
class CORVANE_APP_EXPORT EditorEditService {
public:
    using Handle = engine::VeskEditorHandlePtr;

    QCoro::Task<std::optional<uint64_t>> insertSilence(Handle handle, qint64 afterStateIndex, qint64 durationMs) const;
    QCoro::Task<std::optional<uint64_t>> resizeSilence(Handle handle, qint64 stateIndex, qint64 durationMs) const;
    QCoro::Task<engine::CommitEditResult> insertSilenceAndCommit(Handle handle, qint64 stateIndex, qint64 durationMs,
                                                                 qint64 commitId) const;
    QCoro::Task<engine::CommitEditResult> resizeSilenceAndCommit(Handle handle, qint64 stateIndex, qint64 durationMs,
                                                                 qint64 commitId) const;
    QCoro::Task<engine::CommitEditResult> assignSpeakerAndCommit(Handle handle, qint64 first, qint64 last,
                                                                 QString speakerId, qint64 commitId) const;
    QCoro::Task<engine::CommitEditResult> setParagraphStartAndCommit(Handle handle, qint64 stateIndex, bool start,
                                                                     qint64 commitId) const;
    QCoro::Task<engine::RecalibrationOutcome> recalibrateTargetWord(Handle handle, qint64 stateIndex, qint64 newStartMs,
                                                                    qint64 newEndMs) const;
    QCoro::Task<double> setTargetWordPreviewRange(Handle handle, qint64 stateIndex, double startSec,
                                                  double endSec) const;
    QCoro::Task<void> clearTargetWordPreview(Handle handle) const;
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSourceWaveformForUnit(Handle handle, qint64 stateIndex,
                                                                                double windowStartSec,
                                                                                double windowEndSec,
                                                                                quint32 bucketCount) const;
    QCoro::Task<void> setUnitGainDb(Handle handle, qint64 stateIndex, double gainDb) const;
    QCoro::Task<void> setUnitGainDbLive(Handle handle, qint64 stateIndex, double gainDb) const;
    QCoro::Task<void> clearUnitGainPreview(Handle handle, qint64 stateIndex) const;
    // A correction of the words first..last of the sorted indices: the text
    // alone, or with regenerated speech. Answers the pending group it made.
    QCoro::Task<std::optional<uint64_t>> replaceAtIndices(Handle handle, QList<qint64> stateIndices, QString text,
                                                          bool regenerateAudio) const;
    // The unit under the playhead, else the last unit; none without units.
    QCoro::Task<std::optional<qint64>> resolvePlayheadStateIndex(Handle handle) const;
};

} // namespace corvane
