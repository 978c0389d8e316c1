#pragma once

// The second file-attachment queue of an account: contact pictures in
// `avatar_attachments`, "attachments/<avatarId>.jpg" on disk. Every contact
// with an avatar is watched, so pictures this device lacks are downloaded;
// pictures saved here are uploaded, and deleted ones go everywhere.

#include "app/app_export.h"
#include "app/attachments/podcast_remote_storage.h"
#include "app/services/sync/session_services.h"

#include "corvane/clock.h"

#include <memory>

namespace corvane {

namespace sync {
class FileAttachmentQueue;
}

struct ContactAvatarAttachmentQueueOptions {
    // The application-support folder; empty means AppPaths::root().
    QString storageRoot;
    Clock *clock = nullptr;
    TimerFactory *timers = nullptr;
};

class CORVANE_APP_EXPORT ContactAvatarAttachmentQueueImpl final
    : public ContactAvatarAttachmentQueue,
      public std::enable_shared_from_this<ContactAvatarAttachmentQueueImpl> {
public:
    using Options = ContactAvatarAttachmentQueueOptions;

    // Builds the queue, not yet started. The legacy avatar queue is carried
    // over first thing in the first init().
    static std::shared_ptr<ContactAvatarAttachmentQueueImpl> create(std::shared_ptr<VeskApiService> api,
                                                                    std::shared_ptr<PodcastFilesRepository> files,
                                                                    Options options = {});
    ~ContactAvatarAttachmentQueueImpl() override;

    PodcastFilesRepository &repository() override { return *m_files; }
    // Throws StateError "A pending avatar upload is missing its local file: <id>".
    QCoro::Task<void> init() override;
    void disposeWatchers() override;
    QCoro::Task<void> close() override;
    QCoro::Task<void> saveFile(QString avatarId) override;
    // Throws when the avatar has no row.
    QCoro::Task<void> deleteFile(QString avatarId) override;

    // "<root>/attachments/<avatarId>.jpg".
    QString getLocalFile(const QString &avatarId) const;
    PodcastRemoteStorage &remoteStorage() { return *m_remote; }
    sync::FileAttachmentQueue &fileQueue() { return *m_queue; }

private:
    ContactAvatarAttachmentQueueImpl(std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> files,
                                     Options options);
    PodcastAsset asset(const QString &avatarId) const;

    std::shared_ptr<VeskApiService> m_api;
    std::shared_ptr<PodcastFilesRepository> m_files;
    QString m_root;
    std::unique_ptr<DownloadTracker> m_tracker;
    std::unique_ptr<AtomicLocalStorage> m_local;
    std::unique_ptr<FilesRepositoryRecords> m_records;
    std::unique_ptr<PodcastRemoteStorage> m_remote;
    std::unique_ptr<sync::AttachmentRemoteStorage> m_remoteAdapter;
    std::unique_ptr<sync::FileAttachmentQueue> m_queue;
    bool m_migrated = false;
};

} // namespace corvane
