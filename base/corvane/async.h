#pragma once

#include "corvane/clock.h"

#include <QCoroTask>
#include <QCoroSignal>

#include <chrono>

namespace corvane {

// Suspends the calling coroutine for `delay` on the given timer factory, so
// that waits follow the fake clock in tests.
inline QCoro::Task<void> delay(TimerFactory &timers, std::chrono::milliseconds delay)
{
    auto timer = timers.createTimer();
    timer->start(delay, true);
    co_await qCoro(timer.get(), &Timer::timeout);
}

} // namespace corvane
