/*
 * Adapts the sync session's state to what an editing session needs. fromSyncState narrows the
 * queues and the attachment service by dynamic casts, so a collaborator of another type arrives as
 * null instead of failing. The attachment service is also wrapped in a view that forwards each
 * call to it and shares its ownership.
 */
#include "app/state/recording/session_sync_dependencies.h"

#include "app/state/power_sync_state.h"

namespace corvane {

EditorReadiness::~EditorReadiness() = default;

namespace {

class ReadinessServiceView final : public EditorReadiness {
public:
    explicit ReadinessServiceView(std::shared_ptr<RecordingReadinessService> service) : m_service(std::move(service)) {}

    QCoro::Task<RecordingAttachmentSyncSnapshot> getSnapshot(QString recordingId) override
    {
        // Not a coroutine: the service's own task is passed through, and this view adds no hold on
        // the service for as long as that task runs.
        return m_service->getSnapshot(std::move(recordingId));
    }
    std::unique_ptr<QObject> watch(QString recordingId, SnapshotListener onSnapshot) override
    {
        std::unique_ptr<RecordingSnapshotWatch> w = m_service->watch(std::move(recordingId));
        // The watch is both sender and context, so destroying it ends the connection and frees the
        // listener with whatever it captured.
        QObject::connect(w.get(), &RecordingSnapshotWatch::snapshot, w.get(),
                         [onSnapshot = std::move(onSnapshot)](const RecordingAttachmentSyncSnapshot &s) { onSnapshot(s); });
        return w;
    }
    void retryNormalization(QString recordingId) override { m_service->retryNormalization(std::move(recordingId)); }
    QCoro::Task<void> resetForRecording(QString recordingId) override
    {
        return m_service->resetForRecording(std::move(recordingId));
    }
    QCoro::Task<QString> resolveWorkingAudioPath(QString fileId, QString recordingId, QString fallbackPath) override
    {
        return m_service->resolveWorkingAudioPath(std::move(fileId), std::move(recordingId), std::move(fallbackPath));
    }

private:
    std::shared_ptr<RecordingReadinessService> m_service;
};

} // namespace

std::shared_ptr<EditorReadiness> editorReadinessOf(std::shared_ptr<RecordingAttachmentSyncService> service)
{
    // A null `service` also ends up here as null, so callers have one case to check.
    auto real = std::dynamic_pointer_cast<RecordingReadinessService>(std::move(service));
    if (!real)
        return nullptr;
    return std::make_shared<ReadinessServiceView>(std::move(real));
}

EditorSyncDependencies EditorSyncDependencies::fromSyncState(const PowerSyncState &state,
                                                             VeskRepository *veskRepository,
                                                             RecordingRepository *recordingRepository,
                                                             std::optional<QString> ownerId)
{
    // `auth` and `apiBaseUrl` stay unset here. The repositories are borrowed raw pointers and must
    // outlive their use through the result, while the queues and tracker are shared.
    EditorSyncDependencies deps;
    deps.veskQueue = std::dynamic_pointer_cast<EditorFileQueue>(state.veskQueue);
    deps.recordingQueue = std::dynamic_pointer_cast<EditorFileQueue>(state.recordingQueue);
    deps.veskRepository = veskRepository;
    deps.recordingRepository = recordingRepository;
    deps.ownerId = std::move(ownerId);
    deps.attachmentSyncService = editorReadinessOf(state.recordingAttachmentSyncService);
    deps.downloadTracker = state.downloadTracker;
    return deps;
}

} // namespace corvane
