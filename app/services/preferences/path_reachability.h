#pragma once

#include "app/app_export.h"

#include "corvane/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace corvane {

// Whether a file or folder exists, decided within a time limit: a test that
// takes longer (a folder on an unmounted network or removable volume) counts
// as not reachable, so a dialog never stalls on it. The existence test runs
// on a worker thread.
class CORVANE_APP_EXPORT PathReachability {
public:
    using ExistsFn = std::function<bool(const QString &path)>;
    static constexpr std::chrono::milliseconds defaultLimit{2000};

    // `exists` defaults to the file system's own test.
    explicit PathReachability(TimerFactory &timers, ExistsFn exists = {},
                              std::chrono::milliseconds limit = defaultLimit);

    QCoro::Task<bool> isReachable(QString path);

    // The process-wide instance on the real timers.
    static PathReachability &shared();

private:
    TimerFactory &m_timers;
    ExistsFn m_exists;
    std::chrono::milliseconds m_limit;
};

} // namespace corvane
