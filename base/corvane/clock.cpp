/*
 * Supplies the system clock and Qt-backed timers behind the abstract Clock and TimerFactory. The
 * factory helpers build on createTimer, so a factory that overrides it supplies their timers too.
 */
#include "corvane/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace corvane {

namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { m_steady.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    // Milliseconds since this clock was constructed, useful only for differences; changes to the
    // wall clock do not affect it.
    qint64 steadyMs() const override { return m_steady.elapsed(); }

private:
    QElapsedTimer m_steady;
};

class QtTimer final : public Timer {
public:
    QtTimer()
    {
        // Qt's default coarse timers may be off by about 5%.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void start(std::chrono::milliseconds interval, bool singleShot) override
    {
        m_timer.setSingleShot(singleShot);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    std::chrono::milliseconds interval() const override { return m_timer.intervalAsDuration(); }

private:
    QTimer m_timer;
};

class SystemTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }
};

} // namespace

Clock &Clock::system()
{
    // One shared instance, so all steadyMs readings from it have the same starting point.
    static SystemClock clock;
    return clock;
}

TimerFactory &TimerFactory::system()
{
    static SystemTimerFactory factory;
    return factory;
}

std::unique_ptr<Timer> TimerFactory::singleShot(std::chrono::milliseconds delay, std::function<void()> fn)
{
    auto timer = createTimer();
    // The timer is also the connection's context, and the caller owns it: destroying the returned
    // pointer before the delay ends means `fn` never runs.
    QObject::connect(timer.get(), &Timer::timeout, timer.get(), std::move(fn));
    timer->start(delay, true);
    return timer;
}

std::unique_ptr<Timer> TimerFactory::periodic(std::chrono::milliseconds interval, std::function<void()> fn)
{
    auto timer = createTimer();
    QObject::connect(timer.get(), &Timer::timeout, timer.get(), std::move(fn));
    // Repeats until stopped or until the returned pointer is destroyed.
    timer->start(interval, false);
    return timer;
}

} // namespace corvane
