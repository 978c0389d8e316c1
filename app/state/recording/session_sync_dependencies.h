#pragma once

#include "app/app_export.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "app/state/recording/editor_saved_files_writer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace auth {
class VeskAuthClient;
}

class DownloadTracker;
class EditorFileQueue;
struct PowerSyncState;
class RecordingAttachmentSyncService;
class RecordingRepository;
class VeskRepository;

// What an editing session follows of its recording's files: the readiness
// snapshots, normalisation retries and the working copy the engine loads.
// The readiness service offers it (editorReadinessOf); tests give their own.
class CORVANE_APP_EXPORT EditorReadiness {
public:
    using SnapshotListener = std::function<void(const RecordingAttachmentSyncSnapshot &)>;

    virtual ~EditorReadiness();
    virtual QCoro::Task<RecordingAttachmentSyncSnapshot> getSnapshot(QString recordingId) = 0;
    // The recording's snapshots as they change; destroying the returned
    // object stops them.
    virtual std::unique_ptr<QObject> watch(QString recordingId, SnapshotListener onSnapshot) = 0;
    virtual void retryNormalization(QString recordingId) = 0;
    virtual QCoro::Task<void> resetForRecording(QString recordingId) = 0;
    virtual QCoro::Task<QString> resolveWorkingAudioPath(QString fileId, QString recordingId, QString fallbackPath) = 0;
};

// The readiness service of the sync session seen by an editing session;
// none when `service` is not the real readiness service.
std::shared_ptr<EditorReadiness> editorReadinessOf(
    std::shared_ptr<RecordingAttachmentSyncService> service);

// What the details screen hands an editing session once the signed-in user
// is known: repositories on the sync session's database, the media queue (in
// its two roles), the owner id, the readiness service and the download
// tracker of the sync state.
struct EditorSyncDependencies {
    std::shared_ptr<EditorFileQueue> veskQueue;
    VeskRepository *veskRepository = nullptr;
    std::optional<QString> ownerId;
    std::shared_ptr<EditorFileQueue> recordingQueue;
    RecordingRepository *recordingRepository = nullptr;
    std::shared_ptr<EditorReadiness> attachmentSyncService;
    std::shared_ptr<DownloadTracker> downloadTracker;
    // Whose access token the engine's speech requests carry, and where the
    // speech service lives; unset: the application's sign-in client and the
    // environment's API base.
    std::shared_ptr<auth::VeskAuthClient> auth;
    std::optional<QString> apiBaseUrl;

    // What the details screen hands over from the sync session's state: the
    // media queue in its editor role (none while the queue does not offer
    // it), the readiness service and the download tracker.
    CORVANE_APP_EXPORT static EditorSyncDependencies fromSyncState(const PowerSyncState &state,
                                                                   VeskRepository *veskRepository,
                                                                   RecordingRepository *recordingRepository,
                                                                   std::optional<QString> ownerId);

    SavedFilesTargets targets() const
    {
        return {recordingQueue, recordingRepository, veskRepository, veskQueue, ownerId};
    }
};

} // namespace corvane
