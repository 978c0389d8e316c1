/*
 * Spaces out reconnect attempts with a growing delay and can also react to the network coming
 * back. The attempt count grows with each schedule and falls back only through reset, so callers
 * reset after a success.
 */
#include "app/services/sync/reconnect_schedule.h"

#include "app/services/connectivity_service.h"
#include "corvane/clock.h"

#include <algorithm>

namespace corvane {

ReconnectSchedule::ReconnectSchedule(TimerFactory &timers) : m_timers(timers) {}

ReconnectSchedule::~ReconnectSchedule() { stop(); }

std::chrono::seconds ReconnectSchedule::delay(int attempt)
{
    // Attempt 3 gives 5 * 8 = 40 s; attempt 4 gives 80, cut to 60. Higher numbers count as 4,
    // which also keeps the shift small, and negative ones as 0.
    const int i = std::clamp(attempt, 0, 4);
    return std::chrono::seconds(std::min(5 * (1 << i), 60));
}

void ReconnectSchedule::schedule(std::function<void()> due)
{
    cancel();
    const auto wait = delay(m_attempt);
    m_attempt++;
    m_timer = m_timers.singleShot(wait, std::move(due));
}

void ReconnectSchedule::cancel()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // It may be the timer whose timeout is running right now.
    m_timer.release()->deleteLater();
}

void ReconnectSchedule::reset()
{
    cancel();
    m_attempt = 0;
}

void ReconnectSchedule::followConnectivity(ConnectivityService &connectivity, QObject *context,
                                           std::function<void()> online)
{
    // A connection tests false once it is disconnected or its context is destroyed, so following
    // can start again after either.
    if (m_connectivity)
        return;
    m_connectivity = QObject::connect(&connectivity, &ConnectivityService::onConnectivityChange, context,
                                      [online = std::move(online)](bool isOnline) {
                                          if (isOnline)
                                              online();
                                      });
}

void ReconnectSchedule::stopFollowingConnectivity() { QObject::disconnect(m_connectivity); }

} // namespace corvane
