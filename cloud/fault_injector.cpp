/*
 * Keeps the faults that tests queue and hands them out to the code that serves requests and
 * streams. Failure rules and row delays are used up as they are taken, in the order they were
 * added.
 */
#include "cloud/fault_injector.h"

namespace corvane::cloud {

void FaultInjector::failNext(const QString &service, int status, int count, const QString &pathPrefix)
{
    // A rule with count 0 would still fire once, as take() counts down after matching.
    if (count > 0)
        m_rules.push_back({service, pathPrefix, status, count});
}

std::optional<int> FaultInjector::take(const QString &service, const QString &path)
{
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        if ((it->service == service || it->service == QLatin1String("*")) && path.startsWith(it->pathPrefix)) {
            const int status = it->status;
            // With a count of 2, the second match brings this to 0 and drops the rule.
            if (--it->remaining <= 0)
                m_rules.erase(it);
            return status;
        }
    }
    return std::nullopt;
}

void FaultInjector::setStreamPaused(bool paused)
{
    if (paused == m_streamPaused)
        return;
    // Set before the signal, so slots already read the new state.
    m_streamPaused = paused;
    emit streamPausedChanged(paused);
}

void FaultInjector::delayRow(const QString &table, const QString &id, int ms)
{
    m_rowDelays.push_back({table, id, ms});
}

std::optional<int> FaultInjector::takeRowDelay(const QString &table, const QString &id)
{
    for (auto it = m_rowDelays.begin(); it != m_rowDelays.end(); ++it) {
        if (it->table == table && it->id == id) {
            const int ms = it->ms;
            m_rowDelays.erase(it);
            return ms;
        }
    }
    return std::nullopt;
}

void FaultInjector::clear()
{
    m_rules.clear();
    m_rowDelays.clear();
    m_refused.clear();
    // Goes through the setter so that paused streams hear of the change.
    setStreamPaused(false);
}

} // namespace corvane::cloud
