#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace corvane::testing {

// Sleeps until the event loop has something to do, then does it. The
// thread sleeps meanwhile: processEvents() with a time limit ignores
// WaitForMoreEvents and would poll, taking a core from the work waited for.
// A repeating wake-up every `wakeUp` bounds the sleep, so that a caller
// polling a condition no event announces (a file another process writes, a
// deadline) looks again; it repeats because a nested loop may take a tick.
class EventWait {
public:
    explicit EventWait(std::chrono::milliseconds wakeUp)
    {
        m_wakeUp.setTimerType(Qt::PreciseTimer);
        m_wakeUp.start(std::max(wakeUp, std::chrono::milliseconds(1)));
    }
    void next() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

private:
    QTimer m_wakeUp;
};

// Processes events until `done` holds or `atMost` of wall time has passed,
// sleeping between events; returns done(). For conditions that no event
// announces, `wakeUp` is how often the condition is looked at regardless.
template<typename Done>
bool processEventsUntil(Done done, std::chrono::milliseconds atMost,
                        std::chrono::milliseconds wakeUp = std::chrono::milliseconds(10))
{
    QElapsedTimer elapsed;
    elapsed.start();
    EventWait wait(std::min(wakeUp, atMost));
    while (!done()) {
        if (elapsed.elapsed() >= atMost.count())
            return done();
        wait.next();
    }
    return true;
}

// Sleeps until an event comes or `atMost` has passed, and processes what came:
// one turn of a loop that also does something of its own between events.
inline void processEventsOnce(std::chrono::milliseconds atMost)
{
    EventWait wait(atMost);
    wait.next();
}

// Processes events for `duration` of wall time, sleeping between them.
inline void processEventsFor(std::chrono::milliseconds duration)
{
    processEventsUntil([] { return false; }, duration, duration);
}

// Runs an event loop until `task` finishes and returns its result (or
// rethrows its exception). Fails with std::runtime_error after `timeout` of
// wall time so a stuck coroutine fails the test instead of hanging it. The
// loop sleeps until the next event: the task's end is one.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(120),
          const std::function<void()> &pump = {})
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(0);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper();
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<EventWait> wait;
    if (!pump && !done)
        wait.emplace(std::min(timeout, std::chrono::milliseconds(250))); // only to notice the time-out
    while (!done) {
        if (elapsed.elapsed() > timeout.count())
            throw std::runtime_error("runTask: task did not finish in time");
        if (pump)
            pump(); // the caller drives the event loop (and fake time) itself
        else
            wait->next();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Processes events until `pred` holds or `timeout` passes; returns pred().
template<typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return processEventsUntil(std::move(pred), timeout);
}

} // namespace corvane::testing
