#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

namespace corvane {

class ContactAvatarAttachmentQueue;

// The queue is missing (no account's queues exist).
class AvatarQueueUnavailable : public std::runtime_error {
public:
    AvatarQueueUnavailable() : std::runtime_error("Avatar attachment queue not available") {}
};

// Contact avatar files, through the avatar attachment queue.
class CORVANE_APP_EXPORT AttachmentRepository {
public:
    explicit AttachmentRepository(std::shared_ptr<ContactAvatarAttachmentQueue> queue) : m_queue(std::move(queue)) {}

    // Queues the saved avatar for upload. Throws AvatarQueueUnavailable
    // (unlogged) without a queue, and UnsafeFileName for an id that cannot
    // name a file.
    QCoro::Task<void> saveAvatarFile(QString fileId);
    // Queues the avatar's deletion; the same failures.
    QCoro::Task<void> deleteAvatarFile(QString fileId);

private:
    std::shared_ptr<ContactAvatarAttachmentQueue> m_queue;
};

} // namespace corvane
