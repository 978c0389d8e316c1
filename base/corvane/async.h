#pragma once

#include "corvane/clock.h"

#include <QCoroTask>
#include <QCoroSignal>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {

// Suspends the calling coroutine for `delay` on the given timer factory, so
// that waits follow the fake clock in tests.
inline QCoro::Task<void> delay(TimerFactory &timers, std::chrono::milliseconds delay)
{
    auto timer = timers.createTimer();
    timer->start(delay, true);
    co_await qCoro(timer.get(), &Timer::timeout);
}

// What a task threw; false when it threw nothing.
struct Caught {
    std::exception_ptr error;
    explicit operator bool() const { return static_cast<bool>(error); }
};

// Awaits `task` and hands back what it threw instead of throwing it.
inline QCoro::Task<Caught> failureOf(QCoro::Task<void> task)
{
    Caught caught;
    try {
        co_await std::move(task);
    } catch (...) {
        caught.error = std::current_exception();
    }
    co_return caught;
}

// Runs `task` on without anyone waiting for it; what it throws goes to
// `onFailure`. The task must hold what it uses itself.
inline void runDetached(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure)
{
    [](QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure) -> QCoro::Task<void> {
        const auto failed = std::make_shared<std::function<void(std::exception_ptr)>>(std::move(onFailure));
        auto watched = failureOf(std::move(task));
        const Caught failure = co_await std::move(watched);
        if (failure)
            (*failed)(failure.error);
    }(std::move(task), std::move(onFailure));
}

} // namespace corvane
