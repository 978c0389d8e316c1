#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace sync {
class SyncDatabase;
}

class AssistantSessionReset;
class SyncSessionHolder;

// Takes a podcast back to before any editing: saved editor files, the
// engine's handle and breath data, the working copies, the session sources,
// the project files, and (not awaited) the assistant's conversation.
class CORVANE_APP_EXPORT RecordingReset {
public:
    struct Steps {
        std::function<QCoro::Task<void>(QString projectDir, QStringList sourceIds)> resetBreathData;
        std::function<QCoro::Task<void>(QString recordingId)> clearPendingSavedFiles;
        std::function<QCoro::Task<void>(QString recordingId)> invalidateEditorHandle;
        // Where the project folder is without a podcast queue.
        std::function<QString()> attachmentsDirectory;
        // Base address of the assistant.
        QString assistantUrl;
    };

    // The session is only read while `stillWanted` (given to run) holds.
    RecordingReset(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, Steps steps);
    ~RecordingReset();

    struct Outcome {
        // `stillWanted` stopped it after a step.
        bool stopped = false;
        // The first failing step's text ("User not authenticated" when
        // signed out); the working copies' failure is only a warning.
        std::optional<QString> failure;
    };
    // Every step checks `stillWanted` after its wait and stops there when it
    // no longer holds. The steps can all be repeated, so a later reset
    // finishes the job. Never throws; runs to its end when this object goes.
    QCoro::Task<Outcome> run(QString recordingId, std::function<bool()> stillWanted) const;

private:
    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    Steps m_steps;
    // Shared with a request that outlives the holder.
    std::shared_ptr<AssistantSessionReset> m_assistant;
};

} // namespace corvane
