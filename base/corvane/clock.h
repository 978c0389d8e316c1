#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "corvane/base_export.h"

namespace corvane {

// Wall and steady time, injected into every object that reads the time or
// owns a timer, so tests can drive time by hand.
class CORVANE_BASE_EXPORT Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 steadyMs() const = 0;

    qint64 nowMsSinceEpoch() const { return now().toMSecsSinceEpoch(); }

    // The process-wide real clock.
    static Clock &system();
};

// One timer, single-shot or periodic. Emits timeout() on the thread that owns it.
class CORVANE_BASE_EXPORT Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    virtual void start(std::chrono::milliseconds interval, bool singleShot) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual std::chrono::milliseconds interval() const = 0;

signals:
    void timeout();
};

// Makes timers. The real factory wraps QTimer; tests use a fake one whose
// timers fire only when the test advances time.
class CORVANE_BASE_EXPORT TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // Convenience: a started single-shot timer that calls fn once. The timer
    // is owned by the caller; destroying it cancels the call.
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn);
    // Convenience: a started periodic timer.
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> fn);

    // The process-wide real factory.
    static TimerFactory &system();
};

} // namespace corvane
