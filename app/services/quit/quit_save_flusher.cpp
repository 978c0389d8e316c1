/*
 * Holds one save callback per owner pointer and runs them all at quit. flushAll starts a flushOne
 * for each entry of a copied list, and flushOne bounds the save through waitAtMost. A timeout or
 * an error becomes a log entry there, so one bad save does not stop the others.
 */
#include "app/services/quit/quit_save_flusher.h"

#include "app/services/quit/bounded_wait.h"
#include "app/services/quit/quit_log.h"

#include <algorithm>

namespace corvane {

QuitSaveFlusher::QuitSaveFlusher(TimerFactory &timers, QuitLog *log)
    : m_timers(timers)
    , m_log(log ? log : &QuitLog::console())
{
}

QuitSaveFlusher &QuitSaveFlusher::instance()
{
    static QuitSaveFlusher flusher(TimerFactory::system());
    return flusher;
}

QuitSaveFlusher::SaveCallback QuitSaveFlusher::registerSave(const void *owner, SaveCallback callback)
{
    // A known owner keeps its position and the list its size; just the callback is exchanged.
    for (auto &entry : m_flushes) {
        if (entry.first == owner) {
            entry.second = callback;
            return callback;
        }
    }
    m_flushes.emplace_back(owner, callback);
    return callback;
}

QuitSaveFlusher::SaveCallback QuitSaveFlusher::unregister(const void *owner)
{
    auto it = std::find_if(m_flushes.begin(), m_flushes.end(), [owner](const auto &e) { return e.first == owner; });
    if (it == m_flushes.end())
        return {};
    // Moved out first, since erasing destroys the entry that holds it.
    SaveCallback callback = std::move(it->second);
    m_flushes.erase(it);
    return callback;
}

QCoro::Task<void> QuitSaveFlusher::flushOne(SaveCallback callback)
{
    const auto result = co_await waitAtMost(m_timers, flushTimeout, std::move(callback));
    if (result.timedOut) {
        m_log->error(QStringLiteral("Quit-time save flush failed (allowing close)"),
                     QStringLiteral("save did not finish within %1 s").arg(flushTimeout.count()));
    } else if (result.error) {
        m_log->error(QStringLiteral("Quit-time save flush failed (allowing close)"), describeError(result.error));
    }
}

QCoro::Task<void> QuitSaveFlusher::flushAll()
{
    // A save may register or unregister callbacks while it runs; looping over a copy keeps the
    // iteration valid.
    const auto snapshot = m_flushes;
    std::vector<QCoro::Task<void>> running;
    running.reserve(snapshot.size());
    // Tasks start eagerly: every save is under way before the first is awaited.
    for (const auto &entry : snapshot)
        running.push_back(flushOne(entry.second));
    // The limits run side by side, so awaiting in turn does not add them up: three hanging saves
    // end after about 10 s, not 30 s.
    for (auto &task : running)
        co_await std::move(task);
}

} // namespace corvane
