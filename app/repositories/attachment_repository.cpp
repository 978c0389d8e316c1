#include "app/repositories/attachment_repository.h"

#include "app/models/podcast_asset.h"
#include "app/repositories/repository_support.h"
#include "app/services/sync/session_services.h"

namespace corvane {

namespace {
void requireSafeAvatarId(const QString &fileId)
{
    if (!isSafeFileId(fileId))
        throw UnsafeFileName(QStringLiteral("Unsafe avatar id: ") + fileId);
}
} // namespace

QCoro::Task<void> AttachmentRepository::saveAvatarFile(QString fileId)
{
    auto queue = m_queue;
    if (!queue)
        throw AvatarQueueUnavailable();
    requireSafeAvatarId(fileId);
    co_await repository_support::loggedWrite(QStringLiteral("Failed to save avatar file"), queue->saveFile(fileId));
}

QCoro::Task<void> AttachmentRepository::deleteAvatarFile(QString fileId)
{
    auto queue = m_queue;
    if (!queue)
        throw AvatarQueueUnavailable();
    requireSafeAvatarId(fileId);
    co_await repository_support::loggedWrite(QStringLiteral("Failed to delete avatar file"), queue->deleteFile(fileId));
}

} // namespace corvane
