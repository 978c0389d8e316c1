/*
 * Saves and restores the edit state of one recording by driving the engine through its handle and
 * passing the files the engine writes to the saved-files writer. A save first stores the edit
 * state in a commit, then has the engine write the project, then gives the files to the writer, so
 * the files are written after the commit step. The generation captured at construction goes along
 * with the saves made here, and once the recording's files are cleared it turns stale and a save
 * ends with an empty result.
 */
#include "app/state/recording/editor_persistence_service.h"

#include "app/attachments/upload_backoff.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"

namespace corvane {

// A clear of this recording's saved files after this point makes the generation stale for good, so
// saving again afterwards takes a new object.
EditorPersistenceService::EditorPersistenceService(const QString &recordingId)
    : m_generation(EditorSavedFilesWriter::captureGeneration(recordingId))
{
}

QCoro::Task<SaveResult> EditorPersistenceService::saveVeskProj(engine::VeskEditorHandlePtr handle,
                                                               QString recordingId,
                                                               std::optional<qint64> currentCommitId,
                                                               std::optional<QString> newCompositionName,
                                                               ProjectFileIdCallback onProjectFileId,
                                                               SavedFilesTargets targets)
{
    // Also false when the id is not the one given to the constructor, since the generation carries
    // its own recording id.
    if (!m_generation.isCurrentFor(recordingId))
        co_return SaveResult{};
    std::optional<qint64> newCommitId;
    auto readingGroups = handle->getPendingGroups();
    const auto groups = co_await std::move(readingGroups);
    // With groups still pending no commit is touched; the project files are written all the same.
    if (groups.empty() && currentCommitId) {
        auto readingCommits = handle->getCommits();
        const auto commits = co_await std::move(readingCommits);
        for (const auto &c : commits) {
            if (qint64(c.commitId) != *currentCommitId)
                continue;
            // A commit that is not raw is updated in place, so newCommitId stays empty and the
            // result tells the caller that the active commit did not change.
            if (!c.isRaw) {
                auto updating = handle->updateCommit(uint64_t(*currentCommitId));
                co_await std::move(updating);
            } else {
                // The untouched recording is never overwritten.
                const std::optional<std::string> name =
                    newCompositionName ? std::optional<std::string>(newCompositionName->toStdString()) : std::nullopt;
                auto committing = handle->commit(name);
                newCommitId = qint64(co_await std::move(committing));
            }
            break;
        }
    }
    auto saving = VeskEditorService::saveProjectForRecording(recordingId);
    const auto files = co_await std::move(saving);
    // The engine answers nothing when it no longer holds the project, and this save reports that
    // as an error, while saveProjectFiles only logs it.
    if (!files)
        throw StateError("Project for " + recordingId + " is no longer loaded (switched away?)");
    const std::optional<QString> projectFileUuid = EditorSavedFilesWriter::veskprojUuidOf(*files);
    try {
        auto processing = m_writer.processSavedFiles(*files, m_generation, onProjectFileId, recordingId, targets);
        co_await std::move(processing);
    } catch (const SavedFileProcessingException &e) {
        // The writer knows nothing of commits, so its exception is rebuilt with the id of the
        // commit made above; otherwise the caller would not learn that a new composition exists.
        throw SavedFileProcessingException(e.recordingId, e.deferredCount, e.sessionLinkageFailed, newCommitId);
    }
    // The recording may have been cleared while the writer was awaited, so the generation is
    // checked a second time.
    if (!m_generation.isCurrentFor(recordingId))
        co_return SaveResult{};
    // Read again because the commit step may have added one, and the count in the result has to
    // include it.
    auto readingCommits = handle->getCommits();
    const auto commits = co_await std::move(readingCommits);
    co_return SaveResult{newCommitId, int(commits.size()), projectFileUuid};
}

QCoro::Task<void> EditorPersistenceService::restoreCommit(engine::VeskEditorHandlePtr handle, qint64 commitId,
                                                          qint64 previousCommitId)
{
    auto stopping = handle->stopAudio();
    co_await std::move(stopping);
    auto reading = handle->getPendingGroups();
    const auto groups = co_await std::move(reading);
    // Groups are rejected one after another, each awaited, so that none is left pending when the
    // commit is restored.
    for (const auto &g : groups) {
        auto rejecting = handle->rejectGroup(g.groupId);
        co_await std::move(rejecting);
    }
    auto restoring = handle->restoreCommit(uint64_t(commitId), uint64_t(previousCommitId));
    co_await std::move(restoring);
}

QCoro::Task<bool> EditorPersistenceService::hasUnsavedChanges(engine::VeskEditorHandlePtr handle)
{
    auto asking = handle->hasUnsavedProjectChanges();
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> EditorPersistenceService::processSavedFilesFromImport(
    std::vector<engine::SavedFile> files, ProjectFileIdCallback onProjectFileId, QString recordingId,
    SavedFilesTargets targets)
{
    // A file the writer had to defer surfaces here as SavedFileProcessingException, not as an
    // empty answer.
    auto processing = m_writer.processSavedFilesFromImport(std::move(files), m_generation, std::move(onProjectFileId),
                                                           recordingId, std::move(targets));
    co_return co_await std::move(processing);
}

QCoro::Task<std::optional<QString>> EditorPersistenceService::saveProjectFiles(QString recordingId,
                                                                               ProjectFileIdCallback onProjectFileId,
                                                                               SavedFilesTargets targets)
{
    if (!m_generation.isCurrentFor(recordingId))
        co_return std::nullopt;
    // No commit is created or updated on this path; the engine writes the project as it stands.
    auto saving = VeskEditorService::saveProjectForRecording(recordingId);
    const auto files = co_await std::move(saving);
    if (!files) {
        AppLogger::warning(QStringLiteral("Skipped project-only save: engine no longer holds ") + recordingId);
        co_return std::nullopt;
    }
    auto processing = m_writer.processSavedFilesFromImport(*files, m_generation, std::move(onProjectFileId),
                                                           recordingId, std::move(targets));
    co_return co_await std::move(processing);
}

QCoro::Task<void> EditorPersistenceService::persistDetectorState(engine::SavedFile file,
                                                                 SavedFilesGeneration generation,
                                                                 ProjectFileIdCallback onProjectFileId,
                                                                 QString recordingId, SavedFilesTargets targets)
{
    // Detector state is recorded through the recording queue alone, so the session targets are
    // removed from this local copy. A session file left in the journal that still exists on disk
    // then fails without using up one of its attempts, and stays deferred.
    targets.veskRepository = nullptr;
    targets.veskQueue = nullptr;
    targets.ownerId.reset();
    auto processing =
        m_writer.processSavedFiles({std::move(file)}, generation, std::move(onProjectFileId), recordingId, targets);
    co_await std::move(processing);
}

} // namespace corvane
