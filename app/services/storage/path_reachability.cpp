/*
 * Tests a path on a worker thread while a timer runs, and resumes the waiting coroutine with
 * whichever result comes first. Both handlers write to one shared state, whose done flag lets the
 * first settle the outcome and makes the second return without effect.
 */
#include "app/services/storage/path_reachability.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace corvane {

namespace {

struct ProbeResult {
    bool exists = false;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<bool> isReachable(const QString &path, TimerFactory &timers, std::function<bool(const QString &)> probe,
                              std::chrono::milliseconds limit)
{
    if (!probe)
        probe = [](const QString &p) { return QFileInfo::exists(p); };
    struct State {
        bool done = false;
        ProbeResult result;
    };
    auto state = std::make_shared<State>();
    detail::ReachabilityRace race;
    QFutureWatcher<ProbeResult> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &race, [state, &watcher, &race] {
        if (state->done)
            return;
        state->done = true;
        state->result = watcher.result();
        race.decideLater();
    });
    const QString target = path;
    // The worker captures copies of the probe and path, since after a timeout it may still be
    // running when this coroutine has ended.
    watcher.setFuture(QtConcurrent::run([probe, target] {
        ProbeResult r;
        try {
            r.exists = probe(target);
        } catch (...) {
            // The exception travels as a value in the result, to be rethrown in the coroutine
            // below.
            r.error = std::current_exception();
        }
        return r;
    }));
    auto timer = timers.singleShot(limit, [state, &race] {
        if (state->done)
            return;
        state->done = true;
        // A default result means not existing and no error, so a timeout answers false rather than
        // throwing.
        state->result = ProbeResult{};
        race.decideLater();
    });
    co_await qCoro(&race, &detail::ReachabilityRace::decided);
    // A test that never finishes keeps its thread; the watcher no longer listens.
    watcher.disconnect();
    if (state->result.error)
        std::rethrow_exception(state->result.error);
    co_return state->result.exists;
}

} // namespace corvane
