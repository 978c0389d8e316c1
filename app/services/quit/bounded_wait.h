#pragma once

#include "app/app_export.h"
#include "app/utils/describe_error.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>

namespace corvane {

// How a bounded wait ended.
struct BoundedWaitResult {
    bool timedOut = false;
    std::exception_ptr error; // set when the body failed before the limit
};

// Starts `body` at once and waits for it at most `limit` on the given timers.
// A body that outlives the limit is not cancelled: it carries on by itself and
// is simply no longer waited for. Never throws.
QCoro::Task<BoundedWaitResult> waitAtMost(TimerFactory &timers, std::chrono::milliseconds limit,
                                                             std::function<QCoro::Task<void>()> body);


namespace detail {
class BoundedWaitState : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
signals:
    void settled();
};
} // namespace detail

} // namespace corvane
