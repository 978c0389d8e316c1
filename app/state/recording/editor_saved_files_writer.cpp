#include "app/state/recording/editor_saved_files_writer.h"

namespace corvane {

namespace {

struct WriterState {
    QHash<QString, qint64> clearEpoch;
    qint64 globalClearEpoch = 0;
    QHash<QString, std::shared_ptr<Completion>> recordingLocks;
    QHash<QString, int> journal; // files waiting per recording
};

WriterState &writer()
{
    static WriterState s;
    return s;
}

} // namespace

bool SavedFilesGeneration::isCurrentFor(const QString &id) const
{
    const WriterState &s = writer();
    return id == recordingId && s.clearEpoch.value(id, 0) == recordingEpoch && s.globalClearEpoch == globalEpoch;
}

SavedFilesGeneration EditorSavedFilesWriter::captureGeneration(const QString &recordingId)
{
    const WriterState &s = writer();
    return {recordingId, s.clearEpoch.value(recordingId, 0), s.globalClearEpoch};
}

bool EditorSavedFilesWriter::hasPendingOrSaving(const QString &recordingId)
{
    const WriterState &s = writer();
    return s.recordingLocks.contains(recordingId) || s.journal.value(recordingId, 0) > 0;
}

bool EditorSavedFilesWriter::hasAnyPendingOrSaving()
{
    const WriterState &s = writer();
    if (!s.recordingLocks.isEmpty())
        return true;
    for (auto it = s.journal.cbegin(); it != s.journal.cend(); ++it)
        if (it.value() > 0)
            return true;
    return false;
}

QCoro::Task<void> EditorSavedFilesWriter::clearPendingForRecording(QString recordingId)
{
    // Raised before waiting, so work queued or running sees itself stale.
    writer().clearEpoch[recordingId] = writer().clearEpoch.value(recordingId, 0) + 1;
    auto forget = [recordingId]() -> QCoro::Task<void> {
        writer().journal.remove(recordingId);
        co_return;
    };
    auto locked = withRecordingLock(recordingId, std::move(forget));
    co_await std::move(locked);
}

void EditorSavedFilesWriter::clearAllPending()
{
    WriterState &s = writer();
    ++s.globalClearEpoch;
    for (auto it = s.journal.cbegin(); it != s.journal.cend(); ++it)
        s.clearEpoch[it.key()] = s.clearEpoch.value(it.key(), 0) + 1;
    s.journal.clear();
}

int EditorSavedFilesWriter::journalSize(const QString &recordingId) { return writer().journal.value(recordingId, 0); }

void EditorSavedFilesWriter::setJournalSizeForTesting(const QString &recordingId, int size)
{
    if (size > 0)
        writer().journal[recordingId] = size;
    else
        writer().journal.remove(recordingId);
}

void EditorSavedFilesWriter::resetForTesting() { writer() = WriterState{}; }

std::shared_ptr<Completion> EditorSavedFilesWriter::takeTail(const QString &recordingId,
                                                             std::shared_ptr<Completion> next)
{
    auto &locks = writer().recordingLocks;
    auto previous = locks.value(recordingId);
    locks.insert(recordingId, std::move(next));
    return previous ? previous : Completion::completed();
}

void EditorSavedFilesWriter::releaseTail(const QString &recordingId, const std::shared_ptr<Completion> &mine)
{
    auto &locks = writer().recordingLocks;
    if (locks.value(recordingId) == mine)
        locks.remove(recordingId);
    mine->complete();
}

} // namespace corvane
