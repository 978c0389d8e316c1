#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <vector>

namespace corvane {

class QuitLog;

// The save callbacks that open editing sessions offer to the quit sequence.
// At quit every callback runs at once, each waited for at most flushTimeout;
// a failing or hanging save never keeps the application from closing.
class CORVANE_APP_EXPORT QuitSaveFlusher {
public:
    using SaveCallback = std::function<QCoro::Task<void>()>;
    static constexpr std::chrono::seconds flushTimeout{10};

    explicit QuitSaveFlusher(TimerFactory &timers, QuitLog *log = nullptr);

    // The process-wide flusher, on the real timers.
    static QuitSaveFlusher &instance();

    // Registers, or replaces in place, the save callback of `owner` (compared
    // by identity). Returns the callback.
    SaveCallback registerSave(const void *owner, SaveCallback callback);
    // Removes the owner's callback and returns it; an empty function when the
    // owner had none.
    SaveCallback unregister(const void *owner);
    int size() const { return int(m_flushes.size()); }

    // Runs a snapshot of the registered callbacks in parallel and completes
    // when each has finished, failed or passed flushTimeout. Never fails.
    QCoro::Task<void> flushAll();

private:
    QCoro::Task<void> flushOne(SaveCallback callback);

    TimerFactory &m_timers;
    QuitLog *m_log;
    std::vector<std::pair<const void *, SaveCallback>> m_flushes;
};

} // namespace corvane
