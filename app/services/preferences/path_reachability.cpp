/*
 * Binds the free function corvane::isReachable to a fixed set of timers, existence test and time
 * limit.
 */
#include "app/services/preferences/path_reachability.h"

#include "app/services/storage/path_reachability.h"

namespace corvane {

PathReachability::PathReachability(TimerFactory &timers, ExistsFn exists, std::chrono::milliseconds limit)
    : m_timers(timers), m_exists(std::move(exists)), m_limit(limit)
{
}

QCoro::Task<bool> PathReachability::isReachable(QString path)
{
    // A failing existence test counts as "not reachable" here.
    bool reachable = false;
    try {
        // The corvane:: prefix is needed: the bare name would find this member function and not
        // the free one.
        reachable = co_await corvane::isReachable(path, m_timers, m_exists, m_limit);
    } catch (...) {
        reachable = false;
    }
    co_return reachable;
}

PathReachability &PathReachability::shared()
{
    static PathReachability instance(TimerFactory::system());
    return instance;
}

} // namespace corvane
