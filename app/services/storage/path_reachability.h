#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace corvane {

// True when the file or folder exists; false when finding out takes longer
// than `limit` (an unmounted network volume). An error of the test reaches the
// caller. `probe` replaces the existence test (tests). The test runs on a
// worker thread.
CORVANE_APP_EXPORT QCoro::Task<bool> isReachable(const QString &path, TimerFactory &timers = TimerFactory::system(),
                                                 std::function<bool(const QString &)> probe = {},
                                                 std::chrono::milliseconds limit = std::chrono::seconds(2));

namespace detail {
// Signals the end of a race between a background test and a timer.
class ReachabilityRace : public QObject {
    Q_OBJECT
public:
    // Queued, so the waiting coroutine resumes (and destroys the timer and
    // the watcher) outside their own signal emissions.
    void decideLater()
    {
        QMetaObject::invokeMethod(this, [this] { emit decided(); }, Qt::QueuedConnection);
    }

signals:
    void decided();
};
} // namespace detail

} // namespace corvane
