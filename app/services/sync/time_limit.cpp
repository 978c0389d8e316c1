/*
 * Races a coroutine against a timer: whichever ends first sets `settled` on the shared race and
 * emits finished(), and the later one sees the flag and leaves the result alone.
 */
#include "app/services/sync/time_limit.h"

#include "corvane/clock.h"

#include <QCoroSignal>

#include <memory>

namespace corvane {

namespace {

// Shares ownership of the race, so work that overruns can still check `settled` after
// runWithTimeLimit() has thrown.
QCoro::Task<void> runRacing(std::shared_ptr<TimeLimitRace> race, std::function<QCoro::Task<void>()> work)
{
    std::exception_ptr error;
    try {
        co_await work();
    } catch (...) {
        error = std::current_exception();
    }
    if (race->settled)
        co_return;
    race->settled = true;
    race->error = error;
    emit race->finished();
}

} // namespace

QCoro::Task<void> runWithTimeLimit(std::function<QCoro::Task<void>()> work, TimerFactory &timers,
                                   std::chrono::milliseconds limit)
{
    auto race = std::make_shared<TimeLimitRace>();
    std::unique_ptr<Timer> timer = timers.createTimer();
    QObject::connect(timer.get(), &Timer::timeout, race.get(), [r = race.get()] {
        if (r->settled)
            return;
        r->settled = true;
        r->timedOut = true;
        emit r->finished();
    });
    timer->start(limit, true);
    runRacing(race, std::move(work));
    // Work that ended without suspending has already emitted finished(), and waiting for the
    // signal then would never resume.
    if (!race->settled)
        co_await qCoro(race.get(), &TimeLimitRace::finished);
    timer->stop();
    timer.release()->deleteLater(); // it may be the sender that resumed us
    if (race->timedOut)
        throw TimeLimitExceeded();
    if (race->error)
        std::rethrow_exception(race->error);
}

} // namespace corvane
