/*
 * Passes edits and queries for one transcript to the engine handle given with the call, and waits
 * for the answer. The service keeps no state of its own, so the handle alone decides which session
 * is touched. Beyond converting numbers and strings, two methods add logic: replaceAtIndices
 * reduces a list of indices to one range and picks between two engine operations, and
 * resolvePlayheadStateIndex chains up to three engine reads. Exceptions are not caught here, so
 * they reach whoever awaits the returned task.
 */
#include "app/state/recording/editor_edit_service.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"

#include <algorithm>

namespace corvane {

namespace {
// Expects a value of zero or more: the cast does not check, and -1 would become
// 18446744073709551615.
uint64_t u(qint64 v) { return uint64_t(v); }
} // namespace

// The handle is taken by value, so the coroutine frame keeps its own copy until the engine has
// answered, even if the caller lets go of its handle meanwhile.
QCoro::Task<std::optional<uint64_t>> EditorEditService::insertSilence(Handle handle, qint64 afterStateIndex,
                                                                      qint64 durationMs) const
{
    auto call = handle->insertSilence(u(afterStateIndex), u(durationMs));
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<uint64_t>> EditorEditService::resizeSilence(Handle handle, qint64 stateIndex,
                                                                      qint64 durationMs) const
{
    auto call = handle->resizeSilence(u(stateIndex), u(durationMs));
    co_return co_await std::move(call);
}

QCoro::Task<engine::CommitEditResult> EditorEditService::insertSilenceAndCommit(Handle handle, qint64 stateIndex,
                                                                                qint64 durationMs,
                                                                                qint64 commitId) const
{
    auto call = handle->insertSilenceAndCommit(u(stateIndex), u(durationMs), u(commitId));
    co_return co_await std::move(call);
}

QCoro::Task<engine::CommitEditResult> EditorEditService::resizeSilenceAndCommit(Handle handle, qint64 stateIndex,
                                                                                qint64 durationMs,
                                                                                qint64 commitId) const
{
    auto call = handle->resizeSilenceAndCommit(u(stateIndex), u(durationMs), u(commitId));
    co_return co_await std::move(call);
}

QCoro::Task<engine::CommitEditResult> EditorEditService::assignSpeakerAndCommit(Handle handle, qint64 first,
                                                                                qint64 last, QString speakerId,
                                                                                qint64 commitId) const
{
    // Held as a local of the coroutine, the converted text stays alive across the await below,
    // whether the engine call copies it or only refers to it.
    const std::string speaker = speakerId.toStdString();
    auto call = handle->assignSpeakerAndCommit(u(first), u(last), speaker, u(commitId));
    co_return co_await std::move(call);
}

QCoro::Task<engine::CommitEditResult> EditorEditService::setParagraphStartAndCommit(Handle handle, qint64 stateIndex,
                                                                                    bool start, qint64 commitId) const
{
    auto call = handle->setParagraphStartAndCommit(u(stateIndex), start, u(commitId));
    co_return co_await std::move(call);
}

QCoro::Task<engine::RecalibrationOutcome> EditorEditService::recalibrateTargetWord(Handle handle, qint64 stateIndex,
                                                                                   qint64 newStartMs,
                                                                                   qint64 newEndMs) const
{
    // Milliseconds become seconds here. The cast to double comes before the division, so 1250
    // gives 1.25 and the fraction is kept.
    auto call = handle->recalibrateTargetWord(u(stateIndex), double(newStartMs) / 1000.0, double(newEndMs) / 1000.0);
    co_return co_await std::move(call);
}

// Unlike recalibrateTargetWord, the range is already in seconds and goes through unconverted.
QCoro::Task<double> EditorEditService::setTargetWordPreviewRange(Handle handle, qint64 stateIndex, double startSec,
                                                                 double endSec) const
{
    auto call = handle->setTargetWordPreviewRange(u(stateIndex), startSec, endSec);
    co_return co_await std::move(call);
}

QCoro::Task<void> EditorEditService::clearTargetWordPreview(Handle handle) const
{
    auto call = handle->clearTargetWordPreview();
    co_await std::move(call);
}

QCoro::Task<std::vector<engine::ApiWaveformBucket>>
EditorEditService::getSourceWaveformForUnit(Handle handle, qint64 stateIndex, double windowStartSec,
                                            double windowEndSec, quint32 bucketCount) const
{
    auto call = handle->getSourceWaveformForUnit(u(stateIndex), windowStartSec, windowEndSec, bucketCount);
    co_return co_await std::move(call);
}

QCoro::Task<void> EditorEditService::setUnitGainDb(Handle handle, qint64 stateIndex, double gainDb) const
{
    // The gain is narrowed from double to float, so digits beyond float precision are lost.
    auto call = handle->setUnitGainDb(u(stateIndex), float(gainDb));
    co_await std::move(call);
}

QCoro::Task<void> EditorEditService::setUnitGainDbLive(Handle handle, qint64 stateIndex, double gainDb) const
{
    auto call = handle->setUnitGainDbLive(u(stateIndex), float(gainDb));
    co_await std::move(call);
}

QCoro::Task<void> EditorEditService::clearUnitGainPreview(Handle handle, qint64 stateIndex) const
{
    auto call = handle->clearUnitGainPreview(u(stateIndex));
    co_await std::move(call);
}

QCoro::Task<std::optional<uint64_t>> EditorEditService::replaceAtIndices(Handle handle, QList<qint64> stateIndices,
                                                                         QString text, bool regenerateAudio) const
{
    // Must come before first() and last() below, which need a list with at least one element. An
    // empty list ends without an engine call and without a group.
    if (stateIndices.isEmpty()) {
        AppLogger::warning(QStringLiteral("Replace: No state indices provided"));
        co_return std::nullopt;
    }
    // Only the two ends of the sorted list are used, so gaps are covered too: 9, 5, 6 becomes the
    // range 5 to 9, including 7 and 8. The list is a by-value parameter, so the caller's order is
    // untouched.
    std::sort(stateIndices.begin(), stateIndices.end());
    const uint64_t first = u(stateIndices.first()), last = u(stateIndices.last());
    const std::string words = text.toStdString();
    if (!regenerateAudio) {
        auto call = handle->textOnlyReplace(first, last, words);
        co_return co_await std::move(call);
    }
    auto call = handle->replaceSentences(first, last, words);
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<qint64>> EditorEditService::resolvePlayheadStateIndex(Handle handle) const
{
    // Position and unit are read in two separate awaits, so during playback the answer belongs to
    // the position read first, not to the moment the task finishes.
    auto positionCall = handle->getPlaybackPosition();
    const double position = co_await std::move(positionCall);
    auto unitCall = handle->getUnitIndexAtPosition(position);
    const std::optional<uint64_t> unit = co_await std::move(unitCall);
    if (unit)
        co_return qint64(*unit);
    auto unitsCall = handle->currentUnits();
    const std::vector<uint64_t> units = co_await std::move(unitsCall);
    // Without this check an empty list would give -1 below instead of no index.
    if (units.empty())
        co_return std::nullopt;
    // Indices count from zero, so 12 units give 11.
    co_return qint64(units.size()) - 1;
}

} // namespace corvane
