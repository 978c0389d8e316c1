#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/editor_saved_files_writer.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

#include <exception>
#include <optional>

namespace corvane {

class SessionCore;
class SessionWatch;

// A save, import or detector file whose files were not all recorded: logged
// as `what`; with the session still there the save-failure notice shown,
// and (unless closing) the debounced save scheduled, which takes the journaled files up again.
void noteDeferredSave(const SessionWatch &alive, const QString &what, const std::exception &error);


// What a session does around the engine's background detectors once a
// recording has opened, and the recovery of a project load that failed for
// history-only audio not yet on this device: each missing file is registered
// with the media queue and waited for, recorded in the healed-audio
// manifest, and the opening retried.
class CORVANE_APP_EXPORT SessionHealing {
public:
    explicit SessionHealing(SessionCore &session) : m_session(session) {}
    QCoro::Task<void> healMissingEngineAudio(QString errorText, int generation);

    // Marks the audio as being analysed while the detectors run, and
    // without waiting for them takes over their result, the noise verdict,
    // a project-file save and the music separation on open.
    QCoro::Task<void> runDetectorStep(engine::VeskEditorHandlePtr handle, int generation);
    // Records a detector-state file on the row of the recording it belongs
    // to, under the generation it came with (none: the session's own).
    // Never throws.
    QCoro::Task<void> persistDetectorRunResult(engine::DetectorRunResult result,
                                               std::optional<SavedFilesGeneration> generation = std::nullopt);
    QCoro::Task<void> saveProjectFiles();
    QCoro::Task<void> maybeAuthorSeparationOnOpen();

private:
    void recordInManifest(const QString &folder, const QString &id);
    QCoro::Task<void> awaitDetectors(engine::VeskEditorHandlePtr handle, int generation, bool markedAnalyzing);
    QCoro::Task<void> whenDetectorsFinish(engine::VeskEditorHandlePtr handle, int generation,
                                          std::optional<engine::DetectorRunResult> result);
    bool stillCurrent(int generation) const;

    SessionCore &m_session;
    QSet<QString> m_attempted;
};

} // namespace corvane
