#pragma once

// Follows the server's upload session of one new podcast until the server
// takes over. One recording at a time (its id is the upload job's id): a
// poll after 2 s, backing off to one every 10 s while nothing changes; three
// polls in a row that find no session end it; an upload the server aborted,
// or one still in progress 12 hours after it began with nobody in this
// process sending it, marks the podcast upload-failed (the latter is also
// aborted on the server).

#include "app/app_export.h"
#include "app/attachments/vesk_api_service.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace sync {
class SyncDatabase;
}

class CORVANE_APP_EXPORT UploadStatusPoller final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInitialInterval{2000};
    static constexpr std::chrono::milliseconds kMaxInterval{10000};
    static constexpr int kMaxMisses = 3;
    static constexpr std::chrono::hours kOrphanAge{12};

    struct Hooks {
        // The upload service client; none while there is no session.
        std::function<std::shared_ptr<VeskApiService>()> api;
        // The last session report the holder shows, and how a new one reaches it.
        std::function<std::optional<UploadSessionInfo>()> lastSession;
        std::function<void(const UploadSessionInfo &session)> publishSession;
        // Whether this process is sending that recording's upload right now.
        std::function<bool(const QString &recordingId)> isActiveUpload;
        // The signed-in user, remembered when polling starts.
        std::function<std::optional<QString>()> userId;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
    };

    UploadStatusPoller(std::shared_ptr<sync::SyncDatabase> db, Hooks hooks, QObject *parent = nullptr);
    ~UploadStatusPoller() override;

    // Polls this recording from now on, unless it is polled already and its
    // next poll is scheduled; any other recording's polling stops.
    void start(const QString &recordingId);
    void stop();
    // Stops when the recording was polled for another account than this one.
    void followAccount(const std::optional<QString> &userId);

    std::optional<QString> polledId() const { return m_polledId; }
    bool isPolling(const QString &recordingId) const { return m_polledId == recordingId; }
    // The delay before the next poll.
    std::chrono::milliseconds interval() const { return m_interval; }
    int missCount() const { return m_misses; }
    // A poll waits on its timer (false while a request is on its way).
    bool isScheduled() const;

    // Writes the status uploadFailed (201) unless the recording is missing or
    // already uploadFailed or error. Failures are logged, never thrown.
    static QCoro::Task<void> markUploadFailed(std::shared_ptr<sync::SyncDatabase> db, QString recordingId);

private:
    QCoro::Task<void> poll();
    void handle(const QString &id, const JobStatusResponse &response);
    void miss();
    void backOff();
    void schedule();
    void abortOrphan(const QString &id, const UploadSessionInfo &session);

    std::shared_ptr<sync::SyncDatabase> m_db;
    Hooks m_hooks;
    std::unique_ptr<Timer> m_timer;
    std::optional<QString> m_polledId;
    std::optional<QString> m_owner;
    std::chrono::milliseconds m_interval = kInitialInterval;
    int m_misses = 0;
    // Raised by every start and stop: a poll answered after it is dropped.
    quint64 m_generation = 0;
};

} // namespace corvane
