#pragma once

// Running coroutines to completion and summing up timings in the library benchmarks.

#include <QCoreApplication>
#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::bench {

// Sleeps in the event loop between events, as the application does: a
// loop that polls would take a core from the threads being measured.
inline void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

inline void waitVoid(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    };
    auto started = runner();
    runUntil([&] { return done; });
}

template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<void> { out = co_await std::move(task); };
    waitVoid(runner());
    return *out;
}

struct Percentiles {
    double p50 = 0, p95 = 0, max = 0;
};

inline Percentiles percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {at(0.50), at(0.95), ms.back()};
}

} // namespace corvane::bench
