#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/state/library/recording_import.h"
#include "app/state/library/upload_status_poller.h"

#include <QSet>
#include <QString>

#include <memory>

namespace corvane {

// The uploads this process is sending, and which podcast's upload session is
// followed on the server: the newest import's, or the shown podcast's while
// it is still uploading.
class CORVANE_APP_EXPORT UploadFollow {
public:
    // `hooks.isActiveUpload` is filled here.
    UploadFollow(std::shared_ptr<sync::SyncDatabase> db, UploadStatusPoller::Hooks hooks);
    ~UploadFollow();

    // This process sends the podcast's upload from now on, and follows it.
    void sending(const QString &recordingId);
    void sent(const QString &recordingId);
    // An ended upload's last percent, written once its row is here.
    void landFinalProgress(const QString &recordingId, int percent) { m_finalProgress.land(recordingId, percent); }
    // The shown podcast (a row delivery).
    void follow(const Recording &shown);
    // Nothing shown: the follow stops unless this process sends that upload.
    void forgetShown();
    void followAccount(const std::optional<QString> &userId) { m_poller->followAccount(userId); }
    void stop();

    const UploadStatusPoller &poller() const { return *m_poller; }

private:
    QSet<QString> m_sending;
    std::unique_ptr<UploadStatusPoller> m_poller;
    FinalUploadProgress m_finalProgress;
};

} // namespace corvane
