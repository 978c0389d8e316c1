#include "app/state/recording/save_gate.h"

#include <exception>

namespace corvane {

QCoro::Task<bool> SaveGate::run(std::function<QCoro::Task<void>()> fn, std::function<bool()> abort)
{
    while (m_inFlight) {
        const auto running = m_inFlight;
        co_await running->wait();
        if (abort && abort())
            co_return false;
    }
    const auto mine = Completion::create();
    m_inFlight = mine;
    std::exception_ptr failure;
    try {
        auto saving = fn();
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_inFlight == mine)
        m_inFlight.reset();
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<void> SaveGate::waitUntilIdle()
{
    while (m_inFlight) {
        const auto running = m_inFlight;
        co_await running->wait();
    }
}

} // namespace corvane
