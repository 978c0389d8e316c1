/*
 * Asks the server again and again for the upload session of one recording, publishes what it
 * reports and decides when to stop. A timer starts poll, handle interprets the answer, and unless
 * the polling has ended the timer is armed again, at a longer interval while nothing new is
 * reported. start and stop bump m_generation, so an answer to a request made before them is
 * dropped. An upload that the server aborted, or that has been left without a sender for too long,
 * is marked as failed in the local database.
 */
#include "app/state/library/upload_status_poller.h"

#include "app/repositories/recording_repository.h"
#include "app/services/app_logger.h"
#include "corvane/live_guard.h"
#include "platform/sync/sync_database.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

bool sameReport(const UploadSessionInfo &a, const UploadSessionInfo &b)
{
    // Only these three fields decide whether a report is news; a difference elsewhere neither
    // publishes the session nor resets the interval.
    return a.status == b.status && a.partsCompleted == b.partsCompleted && a.progress == b.progress;
}

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// Sent without waiting; its failure is a warning.
QCoro::Task<void> abortLogged(std::shared_ptr<VeskApiService> api, QString jobId, QString key, QString uploadId)
{
    // The arguments are held by value in the coroutine frame, so the service and the strings
    // outlive the caller, which doesn't wait. With nobody awaiting, an exception has to end here.
    try {
        auto pending = api->abortUpload(jobId, key, uploadId);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Server-side abort failed for stalled jobId=") + jobId + QStringLiteral(": ")
                           + QString::fromUtf8(e.what()));
    }
}

} // namespace

UploadStatusPoller::UploadStatusPoller(std::shared_ptr<sync::SyncDatabase> db, Hooks hooks, QObject *parent)
    : QObject(parent), m_db(std::move(db)), m_hooks(std::move(hooks))
{
    // Clock and timers fall back to the system ones; the remaining hooks may stay empty and are
    // tested before each use.
    if (!m_hooks.clock)
        m_hooks.clock = &Clock::system();
    if (!m_hooks.timers)
        m_hooks.timers = &TimerFactory::system();
    m_timer = m_hooks.timers->createTimer();
    connect(m_timer.get(), &Timer::timeout, this, [this] { poll(); }); // not awaited
}

UploadStatusPoller::~UploadStatusPoller() { stop(); }

bool UploadStatusPoller::isScheduled() const { return m_timer->isActive(); }

void UploadStatusPoller::start(const QString &recordingId)
{
    // While a request is under way the timer may be inactive; a start for the same id then begins
    // afresh and the pending answer is discarded.
    if (m_polledId == recordingId && m_timer->isActive())
        return;
    stop();
    m_polledId = recordingId;
    // Remembered so that followAccount can tell when the account has changed under the running
    // poll.
    m_owner = m_hooks.userId ? m_hooks.userId() : std::nullopt;
    schedule();
}

void UploadStatusPoller::stop()
{
    // Invalidates a request still in flight; the resets below give the next start the initial
    // interval and a miss count of zero.
    ++m_generation;
    m_timer->stop();
    m_polledId.reset();
    m_owner.reset();
    m_interval = kInitialInterval;
    m_misses = 0;
}

void UploadStatusPoller::followAccount(const std::optional<QString> &userId)
{
    if (m_polledId && userId != m_owner)
        stop();
}

void UploadStatusPoller::schedule()
{
    m_timer->stop();
    m_timer->start(m_interval, true);
}

// Doubles the wait up to the cap: i, 2i, 4i and so on. The cast is there because std::min needs
// both arguments to have the same type.
void UploadStatusPoller::backOff() { m_interval = std::min(m_interval * 2, std::chrono::milliseconds(kMaxInterval)); }

void UploadStatusPoller::miss()
{
    // A miss is a 404 or an answer without an upload session. The count runs over consecutive
    // misses, as handle sets it back to zero once a session is reported.
    if (++m_misses >= kMaxMisses) {
        stop();
        return;
    }
    backOff();
    schedule();
}

QCoro::Task<void> UploadStatusPoller::poll()
{
    if (!m_polledId)
        co_return;
    const LiveGuard guard(this);
    // A copy, because stop resets m_polledId while handle and the log messages still use the id.
    const QString id = *m_polledId;
    const quint64 generation = m_generation;
    std::optional<JobStatusResponse> response;
    bool notFound = false;
    QString failure;
    try {
        const std::shared_ptr<VeskApiService> api = m_hooks.api ? m_hooks.api() : nullptr;
        if (!api)
            throw std::runtime_error("the upload service is not available");
        auto pending = api->getJobStatus(id);
        JobStatusResponse answered = co_await std::move(pending);
        response = std::move(answered);
    } catch (const JobNotFoundException &) {
        notFound = true;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The guard is tested first: if the poller was destroyed during the request, m_generation must
    // not be read.
    if (!guard || generation != m_generation)
        co_return; // stopped, or another recording is polled now
    if (notFound) {
        // Tested before calling miss, which stops the polling at the limit and thereby sets the
        // count back to zero.
        if (m_misses + 1 >= kMaxMisses)
            AppLogger::warning(QStringLiteral("Upload status poller giving up after ") + QString::number(kMaxMisses)
                               + QStringLiteral(" 404s for ") + id);
        miss();
        co_return;
    }
    if (response) {
        try {
            handle(id, *response);
            co_return;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // handle may have stopped or restarted the polling before it threw; arming the timer then
        // would revive a poll that has ended.
        if (generation != m_generation)
            co_return;
    }
    AppLogger::warning(QStringLiteral("Upload status poll failed for ") + id + QStringLiteral(": ") + failure);
    // Other failures, such as a missing service or a network error, don't count as misses, so they
    // slow the polling down but never end it.
    backOff();
    schedule();
}

void UploadStatusPoller::handle(const QString &id, const JobStatusResponse &response)
{
    if (!response.upload) {
        miss();
        return;
    }
    const UploadSessionInfo session = *response.upload;
    m_misses = 0;
    const std::optional<UploadSessionInfo> last = m_hooks.lastSession ? m_hooks.lastSession() : std::nullopt;
    // An unchanged report lengthens the wait; a changed or first one is published and returns to
    // the initial interval, so a moving upload is followed closely.
    if (last && sameReport(*last, session)) {
        backOff();
    } else {
        if (m_hooks.publishSession)
            m_hooks.publishSession(session);
        m_interval = kInitialInterval;
    }
    switch (session.status) {
    case UploadSessionStatus::completed:
        stop(); // the server now moves the recording's status on through sync
        return;
    case UploadSessionStatus::aborted:
        AppLogger::warning(QStringLiteral("Upload status for ") + id
                           + QStringLiteral(" is ABORTED (server-authoritative); flipping local Recording.status to "
                                            "uploadFailed"));
        markUploadFailed(m_db, id); // not awaited
        stop();
        return;
    case UploadSessionStatus::inProgress: {
        const bool active = m_hooks.isActiveUpload && m_hooks.isActiveUpload(id);
        // An upload this process is sending is never taken for an orphan, however old it is, and
        // without a creation time no age can be worked out.
        if (active || !response.createdAt)
            break;
        const qint64 ageSeconds = response.createdAt->secsTo(m_hooks.clock->now().toUTC());
        // A creation time ahead of the local clock gives a negative age, which also ends here. In
        // the message below the hours are rounded down: 90000 seconds read as 25h.
        if (ageSeconds < std::chrono::duration_cast<std::chrono::seconds>(kOrphanAge).count())
            break;
        AppLogger::warning(QStringLiteral("Upload session for ") + id + QStringLiteral(" still IN_PROGRESS ")
                           + QString::number(ageSeconds / 3600)
                           + QStringLiteral("h after creation with no active uploader in this process; treating as "
                                            "orphan and marking uploadFailed"));
        abortOrphan(id, session);
        markUploadFailed(m_db, id); // not awaited
        stop();
        return;
    }
    case UploadSessionStatus::awaitingComplete:
    case UploadSessionStatus::unknown:
        break;
    }
    schedule();
}

void UploadStatusPoller::abortOrphan(const QString &id, const UploadSessionInfo &session)
{
    // The server-side abort needs both values. When it is skipped here or for want of a service,
    // the caller still marks the recording as failed locally.
    if (!present(session.uploadId) || !present(session.s3Key))
        return;
    const std::shared_ptr<VeskApiService> api = m_hooks.api ? m_hooks.api() : nullptr;
    if (!api)
        return;
    abortLogged(api, id, *session.s3Key, *session.uploadId); // not awaited
}

QCoro::Task<void> UploadStatusPoller::markUploadFailed(std::shared_ptr<sync::SyncDatabase> db, QString recordingId)
{
    try {
        if (!db)
            throw std::runtime_error("no database");
        RecordingRepository recordings(*db);
        auto reading = recordings.getById(recordingId);
        const std::optional<Recording> recording = co_await std::move(reading);
        // Nothing is written when the row is missing or already shows a failure, so an existing
        // error status isn't overwritten.
        if (!recording || recording->status == RecordingStatus::uploadFailed
            || recording->status == RecordingStatus::error)
            co_return;
        // Starts from the row just read, so its other fields are written back as they were and
        // only the status differs.
        const Recording failed = recording->copyWith({.status = RecordingStatus::uploadFailed});
        auto writing = recordings.update(failed);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to flip recording ") + recordingId
                           + QStringLiteral(" to uploadFailed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
