/*
 * Races a body against a one-shot timer. Both end by emitting settled on one shared state, and the
 * first emission resumes the waiter, which reads `done` to tell which side won.
 */
#include "app/services/quit/bounded_wait.h"

#include <QCoroSignal>

#include <memory>
#include <stdexcept>

namespace corvane {

namespace {

// State and body are held by value because this coroutine may go on after the waiter has timed out
// and left.
QCoro::Task<void> runToEnd(std::shared_ptr<detail::BoundedWaitState> state, std::function<QCoro::Task<void>()> body)
{
    try {
        co_await body();
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    emit state->settled();
}

} // namespace

QCoro::Task<BoundedWaitResult> waitAtMost(TimerFactory &timers, std::chrono::milliseconds limit,
                                          std::function<QCoro::Task<void>()> body)
{
    auto state = std::make_shared<detail::BoundedWaitState>();
    {
        // The task runs on by itself when dropped; the shared state outlives it.
        auto running = runToEnd(state, std::move(body));
    }
    // A body that finishes without suspending has already emitted settled, so the wait is skipped.
    if (!state->done) {
        auto timer = timers.createTimer();
        QObject::connect(timer.get(), &Timer::timeout, state.get(), &detail::BoundedWaitState::settled);
        timer->start(limit, true);
        co_await qCoro(state.get(), &detail::BoundedWaitState::settled);
    }
    co_return BoundedWaitResult{!state->done, state->done ? state->error : std::exception_ptr{}};
}

} // namespace corvane
