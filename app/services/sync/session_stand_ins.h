#pragma once

// Minimal file services for the sync session until the real ones exist.
// They record what was asked of them so the session's use can be checked.

#include "app/services/sync/session_services.h"

#include <QStringList>

namespace corvane {

// Either queue: counts starts, knows whether its watchers run and whether it
// is closed.
template<typename Base>
class StandInQueue : public Base {
public:
    explicit StandInQueue(std::shared_ptr<PodcastFilesRepository> repository) : m_repository(std::move(repository)) {}
    PodcastFilesRepository &repository() override { return *m_repository; }
    QCoro::Task<void> init() override
    {
        ++initCount;
        watching = true;
        co_return;
    }
    void disposeWatchers() override { watching = false; }
    QCoro::Task<void> close() override
    {
        watching = false;
        closed = true;
        co_return;
    }

    int initCount = 0;
    bool watching = false;
    bool closed = false;

private:
    std::shared_ptr<PodcastFilesRepository> m_repository;
};

class CORVANE_APP_EXPORT StandInPodcastQueue : public StandInQueue<PodcastAttachmentQueue> {
public:
    using StandInQueue::StandInQueue;
    void setRecordingParker(RecordingParker parker) override { m_parker = std::move(parker); }
    bool hasRecordingParker() const { return static_cast<bool>(m_parker); }
    void cancelAllDownloads() override { ++cancelAllCount; }
    QString storageRootDirectory() const override;
    // Deletes the recording's rows (sources, host links, the recording) in
    // one transaction; its files are left where they are.
    QCoro::Task<void> permanentlyDeleteRecording(QString recordingId) override;
    // Refuses while a change or a file of the account waits to be uploaded.
    QCoro::Task<void> ensureSafeToWipe() override;

    int cancelAllCount = 0;
    QStringList permanentlyDeleted;

private:
    RecordingParker m_parker;
};

class CORVANE_APP_EXPORT StandInAvatarQueue final : public StandInQueue<ContactAvatarAttachmentQueue> {
public:
    using StandInQueue::StandInQueue;
    QCoro::Task<void> saveFile(QString avatarId) override
    {
        saved << avatarId;
        co_return;
    }
    QCoro::Task<void> deleteFile(QString avatarId) override
    {
        deleted << avatarId;
        co_return;
    }
    QStringList saved, deleted;
};

class CORVANE_APP_EXPORT StandInReadinessService final : public RecordingAttachmentSyncService {
public:
    RecordingParker recordingParker() override;
    void forgetAllLocalState() override { ++forgetCount; }
    QCoro::Task<void> resetForRecording(QString recordingId) override
    {
        resetRecordings << recordingId;
        co_return;
    }
    int forgetCount = 0;
    QStringList resetRecordings;
};

class CORVANE_APP_EXPORT StandInStorageCubit final : public PodcastStorageCubit {
public:
    QCoro::Task<void> close() override
    {
        closed = true;
        co_return;
    }
    bool closed = false;
};

class CORVANE_APP_EXPORT StandInSessionServices : public SessionServicesFactory {
public:
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override;
    std::shared_ptr<DownloadTracker> createDownloadTracker(Clock &clock, TimerFactory &timers) override;
    std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db,
                                                                  const QString &ownerId) override;
    std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(std::shared_ptr<VeskApiService> api,
                                                               std::shared_ptr<PodcastFilesRepository> repository,
                                                               QDateTime sessionStart,
                                                               std::shared_ptr<DownloadTracker> tracker) override;
    std::shared_ptr<ContactAvatarAttachmentQueue> createAvatarQueue(
        std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository) override;
    std::shared_ptr<RecordingAttachmentSyncService> createReadinessService(
        sync::SyncDatabase &db, std::shared_ptr<PodcastAttachmentQueue> queue) override;
    std::shared_ptr<PodcastStorageCubit> createStorage(std::shared_ptr<PodcastFilesRepository> repository,
                                                       std::shared_ptr<PodcastAttachmentQueue> queue) override;
    // The editor's saved-files writer answers for real; the flag lets tests add to it.
    bool hasPendingSavedFilesForAccountSwitch() override;
    void clearAllPendingSavedFiles() override;
    QCoro::Task<void> reapWorkingCopies(sync::SyncDatabase &db) override;

    bool pendingSavedFiles = false;
    int reapCount = 0;
};

} // namespace corvane
