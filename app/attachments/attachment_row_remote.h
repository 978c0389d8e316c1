#pragma once

#include "app/app_export.h"
#include "app/attachments/podcast_remote_storage.h"
#include "platform/sync/file_attachment_queue.h"

namespace corvane {

// The remote store of an attachment queue over its rows: each row's asset
// comes from its metadata and goes to the presigned remote storage. Remote
// copies are never deleted from here.
class AttachmentRowRemoteStore final : public sync::AttachmentRemoteStorage {
public:
    explicit AttachmentRowRemoteStore(PodcastRemoteStorage &remote) : m_remote(remote) {}
    QCoro::Task<void> uploadFile(sync::Row row) override;
    QCoro::Task<sync::ByteStream> downloadFile(sync::Row row) override;
    QCoro::Task<void> deleteFile(sync::Row row) override;

private:
    PodcastRemoteStorage &m_remote;
};

} // namespace corvane
