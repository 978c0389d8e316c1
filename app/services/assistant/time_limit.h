#pragma once

// Awaiting a task under a time limit on the injected timers. The task is not
// stopped when the limit passes: it runs on, and its late result is dropped.

#include "app/services/engine/completion.h"
#include "app/services/sync/time_limit.h"
#include "corvane/clock.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

// Stops a timer and lets the event loop delete it, so a timer may be dropped
// from inside its own timeout.
inline void dropTimer(std::unique_ptr<Timer> &timer)
{
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

namespace detail {

template<typename T>
struct LimitRace {
    std::shared_ptr<corvane::Completion> done = corvane::Completion::create();
    std::optional<T> value;
    std::exception_ptr error;
    bool timedOut = false;
};

template<typename T>
QCoro::Task<void> feedLimitRace(std::shared_ptr<LimitRace<T>> race, QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        if (!race->done->isDone())
            race->value.emplace(std::move(value));
    } catch (...) {
        if (!race->done->isDone())
            race->error = std::current_exception();
    }
    race->done->complete();
}

} // namespace detail

// The task's result, or TimeLimitExceeded(message) once `limit` has passed.
template<typename T>
QCoro::Task<T> withTimeLimit(TimerFactory &timers, QCoro::Task<T> task, std::chrono::milliseconds limit,
                             QString message)
{
    auto race = std::make_shared<detail::LimitRace<T>>();
    detail::feedLimitRace<T>(race, std::move(task));
    if (!race->done->isDone()) {
        std::unique_ptr<Timer> timer = timers.singleShot(limit, [race] {
            race->timedOut = true;
            race->done->complete();
        });
        co_await race->done->wait();
        // The timer may be the one whose timeout resumed us: let the loop delete it.
        dropTimer(timer);
    }
    if (race->error)
        std::rethrow_exception(race->error);
    if (!race->value)
        throw TimeLimitExceeded(message.toStdString());
    T value = std::move(*race->value);
    co_return value;
}

} // namespace corvane
