#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace corvane::testing {

// Runs an event loop until `task` finishes and returns its result (or
// rethrows its exception). Fails with std::runtime_error after `timeout` of
// wall time so a stuck coroutine fails the test instead of hanging it.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30),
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
    while (!done) {
        if (elapsed.elapsed() > timeout.count())
            throw std::runtime_error("runTask: task did not finish in time");
        if (pump)
            pump(); // the caller drives the event loop (and fake time) itself
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Processes events until `pred` holds or `timeout` passes; returns pred().
template<typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred()) {
        if (elapsed.elapsed() > timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace corvane::testing
