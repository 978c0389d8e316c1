#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

// True when the file or folder exists; false when finding out takes longer
// than 2 s (an unmounted network volume). An error of the test reaches the
// caller. `probe` replaces the existence test (tests).
CORVANE_APP_EXPORT QCoro::Task<bool> isReachable(const QString &path, TimerFactory &timers = TimerFactory::system(),
                                                 std::function<bool(const QString &)> probe = {});

namespace detail {
// Signals the end of a race between a background test and a timer.
class ReachabilityRace : public QObject {
    Q_OBJECT
signals:
    void decided();
};
} // namespace detail

} // namespace corvane
