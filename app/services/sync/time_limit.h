#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace corvane {

class TimerFactory;

// Thrown when awaited work outlives its time limit. Every time limit in the
// application throws this one type.
class TimeLimitExceeded : public std::runtime_error {
public:
    TimeLimitExceeded() : std::runtime_error("Timed out") {}
    explicit TimeLimitExceeded(const std::string &message) : std::runtime_error(message) {}
};

// Which of the work and its time limit ended first.
class TimeLimitRace : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool timedOut = false;
    std::exception_ptr error;

signals:
    void finished();
};

// Runs `work` and waits for it at most `limit` on the injected timers; then
// throws TimeLimitExceeded. Work that overruns goes on in the background and
// its outcome is dropped, so it must keep what it uses alive itself.
QCoro::Task<void> runWithTimeLimit(std::function<QCoro::Task<void>()> work, TimerFactory &timers,
                                                      std::chrono::milliseconds limit);

} // namespace corvane
