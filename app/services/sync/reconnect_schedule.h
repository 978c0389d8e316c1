#pragma once

#include "app/app_export.h"

#include <QMetaObject>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

class ConnectivityService;
class Timer;
class TimerFactory;

// When to try a failed connect again: after 5, 10, 20, 40, then every 60 s,
// on the injected timers, and whenever the network comes back.
class CORVANE_APP_EXPORT ReconnectSchedule {
public:
    explicit ReconnectSchedule(TimerFactory &timers);
    ~ReconnectSchedule();

    // The wait before the attempt with this number (from 0).
    static std::chrono::seconds delay(int attempt);

    // Replaces any waiting attempt: `due` runs once after the next delay.
    void schedule(std::function<void()> due);
    // Drops the waiting attempt, if any; the count stays.
    void cancel();
    // Drops the waiting attempt and starts the count again from 5 s.
    void reset();
    int attempts() const { return m_attempt; }
    // Calls `online` whenever the network comes back, while `context` lives;
    // the first call subscribes, later ones keep that subscription.
    void followConnectivity(ConnectivityService &connectivity, QObject *context, std::function<void()> online);
    void stopFollowingConnectivity();
    // Both: no attempt waits and the network is no longer followed.
    void stop()
    {
        cancel();
        stopFollowingConnectivity();
    }
    bool isWaiting() const { return m_timer != nullptr; }

private:
    TimerFactory &m_timers;
    std::unique_ptr<Timer> m_timer;
    int m_attempt = 0;
    QMetaObject::Connection m_connectivity;
};

} // namespace corvane
