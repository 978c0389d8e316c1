/*
 * Lets overlapping callers share one run through m_running, m_failure and the finished signal.
 */
#include "corvane/live_guard.h"
#include "corvane/single_flight.h"

#include <QCoroSignal>
#include <QPointer>

#include <memory>

namespace corvane {

QCoro::Task<void> SingleFlight::run(std::function<QCoro::Task<void>()> work)
{
    const auto callable = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(work)); // before any wait
    const LiveGuard guard(this);
    if (m_running) {
        auto finished = qCoro(this, &SingleFlight::finished);
        co_await std::move(finished);
        if (guard && m_failure)
            std::rethrow_exception(m_failure);
        co_return;
    }
    m_running = true;
    m_failure = nullptr;
    std::exception_ptr failure;
    try {
        auto running = (*callable)();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        // Both fields are set before the signal, because waiters resume inside it and read
        // m_failure there.
        m_running = false;
        m_failure = failure;
        emit finished();
    }
    // The caller that started the run gets the failure from the local copy, which needs no living
    // SingleFlight.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvane
