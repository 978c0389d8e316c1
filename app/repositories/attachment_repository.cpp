/*
 * Hands avatar saves and deletes to the attachment queue through one coroutine that checks the
 * queue and the id first.
 */
#include "app/repositories/attachment_repository.h"

#include "app/models/podcast_asset.h"
#include "app/repositories/repository_support.h"
#include "app/services/sync/session_services.h"

namespace corvane {

namespace {

using QueueCall = QCoro::Task<void> (ContactAvatarAttachmentQueue::*)(QString);

// Takes its arguments by value because the coroutine can outlive the caller's variables; the
// shared_ptr copy keeps the queue alive across the await.
QCoro::Task<void> callQueue(std::shared_ptr<ContactAvatarAttachmentQueue> queue, QueueCall call, QString fileId,
                            QString failure)
{
    // Both checks come before loggedWrite, so their exceptions bypass it.
    if (!queue)
        throw AvatarQueueUnavailable();
    if (!isSafeFileId(fileId))
        throw UnsafeFileName(QStringLiteral("Unsafe avatar id: ") + fileId);
    co_await repository_support::loggedWrite(failure, ((*queue).*call)(fileId));
}

} // namespace

QCoro::Task<void> AttachmentRepository::saveAvatarFile(QString fileId)
{
    return callQueue(m_queue, &ContactAvatarAttachmentQueue::saveFile, fileId,
                     QStringLiteral("Failed to save avatar file"));
}

QCoro::Task<void> AttachmentRepository::deleteAvatarFile(QString fileId)
{
    return callQueue(m_queue, &ContactAvatarAttachmentQueue::deleteFile, fileId,
                     QStringLiteral("Failed to delete avatar file"));
}

} // namespace corvane
