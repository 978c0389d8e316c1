#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace corvane {


using ProjectFileIdCallback = std::function<void(const QString &)>;

// The save side of one editing session: its saved-files writer and the
// generation of the recording's saved files captured when the session began.
class CORVANE_APP_EXPORT EditorPersistenceService {
public:
    explicit EditorPersistenceService(const QString &recordingId);

    const SavedFilesGeneration &generation() const { return m_generation; }

    // Stores the edit state in the active composition (on the untouched raw
    // one: in a new composition named `newCompositionName`), writes every
    // project file and hands them to the writer. Nothing is saved once the
    // recording's saved files were cleared.
    QCoro::Task<SaveResult> saveVeskProj(engine::VeskEditorHandlePtr handle, QString recordingId,
                                         std::optional<qint64> currentCommitId,
                                         std::optional<QString> newCompositionName, ProjectFileIdCallback onProjectFileId,
                                         SavedFilesTargets targets);
    // The engine side of a composition switch: stop, drop the pending groups, restore.
    QCoro::Task<void> restoreCommit(engine::VeskEditorHandlePtr handle, qint64 commitId, qint64 previousCommitId);
    QCoro::Task<bool> hasUnsavedChanges(engine::VeskEditorHandlePtr handle);

    // Hands the files an import or a save wrote to the writer; answers the
    // project-file uuid.
    QCoro::Task<std::optional<QString>> processSavedFilesFromImport(std::vector<engine::SavedFile> files,
                                                                    ProjectFileIdCallback onProjectFileId,
                                                                    QString recordingId, SavedFilesTargets targets);
    // Always writes the project files, then processes them.
    QCoro::Task<std::optional<QString>> saveProjectFiles(QString recordingId, ProjectFileIdCallback onProjectFileId,
                                                         SavedFilesTargets targets);
    // One detector-state file, under the generation it came with.
    QCoro::Task<void> persistDetectorState(engine::SavedFile file, SavedFilesGeneration generation,
                                           ProjectFileIdCallback onProjectFileId, QString recordingId,
                                           SavedFilesTargets targets);

private:
    EditorSavedFilesWriter m_writer;
    SavedFilesGeneration m_generation;
};

} // namespace corvane
