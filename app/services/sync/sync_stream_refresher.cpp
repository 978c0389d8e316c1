/*
 * Limits how often the sync stream is restarted: a request has to pass the state and spacing
 * checks, is then time-stamped, and only after that runs the opening callback.
 */
#include "app/services/sync/sync_stream_refresher.h"

#include "app/services/app_logger.h"
#include "corvane/clock.h"

namespace corvane {

SyncStreamRefresher::SyncStreamRefresher(std::function<QCoro::Task<void>()> openSyncStream, Clock &clock)
    : m_openSyncStream(std::move(openSyncStream)), m_clock(clock)
{
}

bool SyncStreamRefresher::shouldRefresh(bool hasDatabase, bool isLoggedIn, PowerSyncStatus status) const
{
    if (!m_enabled || !hasDatabase || !isLoggedIn || status != PowerSyncStatus::connected)
        return false;
    // The first restart needs no waiting. With a spacing of 30000 ms and a last restart at 100000,
    // a request at 129999 is refused and one at 130000 passes.
    return !m_lastRestartMs || m_clock.steadyMs() - *m_lastRestartMs >= minimumSpacingMs;
}

QCoro::Task<bool> SyncStreamRefresher::refresh(bool hasDatabase, bool isLoggedIn, QString reason,
                                               PowerSyncStatus status)
{
    Q_UNUSED(reason);
    if (!shouldRefresh(hasDatabase, isLoggedIn, status))
        co_return false;
    // Stamped before the wait, so a second request during the reopening is refused and a failed
    // attempt also uses up the interval.
    m_lastRestartMs = m_clock.steadyMs();
    // Copied: the refresher may go away while the stream reopens.
    auto open = m_openSyncStream;
    try {
        co_await open();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("PowerSync stream restart failed"), e);
    }
    // True means a restart was tried, even if it failed and was only logged.
    co_return true;
}

} // namespace corvane
