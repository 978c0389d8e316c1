#include "app/state/library/upload_follow.h"

namespace corvane {

UploadFollow::UploadFollow(std::shared_ptr<sync::SyncDatabase> db, UploadStatusPoller::Hooks hooks)
    : m_finalProgress(db)
{
    hooks.isActiveUpload = [this](const QString &id) { return m_sending.contains(id); };
    m_poller = std::make_unique<UploadStatusPoller>(std::move(db), std::move(hooks));
}

UploadFollow::~UploadFollow() = default;

void UploadFollow::sending(const QString &recordingId)
{
    m_sending.insert(recordingId);
    m_poller->start(recordingId);
}

void UploadFollow::sent(const QString &recordingId) { m_sending.remove(recordingId); }

// A podcast still uploading is followed on the server; one that has left
// uploading is no longer, unless this process is sending it.
void UploadFollow::follow(const Recording &shown)
{
    const bool uploading = shown.status == RecordingStatus::uploading;
    if (uploading && !m_poller->isPolling(shown.id))
        m_poller->start(shown.id);
    else if (!uploading && m_poller->isPolling(shown.id) && !m_sending.contains(shown.id))
        m_poller->stop();
}

void UploadFollow::forgetShown()
{
    if (const auto polled = m_poller->polledId(); polled && !m_sending.contains(*polled))
        m_poller->stop();
}

void UploadFollow::stop()
{
    m_poller->stop();
    m_finalProgress.stopAll();
}

} // namespace corvane
