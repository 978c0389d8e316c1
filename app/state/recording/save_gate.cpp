/*
 * Serialises asynchronous saves through a shared slot that holds the running save's completion; a
 * waiter tests the slot again after each wait and installs its own completion once it is empty.
 */
#include "app/state/recording/save_gate.h"

#include <exception>

namespace corvane {

QCoro::Task<bool> SaveGate::run(std::function<QCoro::Task<void>()> fn, std::function<bool()> abort)
{
    const std::shared_ptr<Slot> slot = m_slot;
    // A loop, because another waiter may resume first and take the slot.
    while (slot->inFlight) {
        const auto running = slot->inFlight;
        co_await running->wait();
        if (abort && abort())
            co_return false;
    }
    const auto mine = Completion::create();
    slot->inFlight = mine;
    std::exception_ptr failure;
    try {
        auto saving = fn();
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (slot->inFlight == mine)
        slot->inFlight.reset();
    // Completed after the slot is freed, so that resumed waiters find it empty.
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<void> SaveGate::waitUntilIdle()
{
    const std::shared_ptr<Slot> slot = m_slot;
    while (slot->inFlight) {
        const auto running = slot->inFlight;
        co_await running->wait();
    }
}

} // namespace corvane
