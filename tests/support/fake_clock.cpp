/*
 * Timers that run on a test's clock instead of the event loop: starting one only records a
 * deadline, and advance() steps from deadline to deadline, setting the clock and emitting
 * timeout() itself. Factory and timers point at each other without ownership, so whichever dies
 * first unlinks itself from the other.
 */
#include "fake_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane::testing {

class FakeTimer final : public Timer {
public:
    explicit FakeTimer(FakeTimerFactory *factory) : m_factory(factory) { m_factory->m_timers.push_back(this); }
    ~FakeTimer() override
    {
        if (m_factory) {
            auto &v = m_factory->m_timers;
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
        }
    }
    void start(std::chrono::milliseconds interval, bool singleShot) override
    {
        m_interval = interval;
        m_singleShot = singleShot;
        // The deadline is absolute: started at 500 for 200 ms, the timer is due at 700. Starting
        // it again replaces the deadline.
        m_deadline = m_factory ? m_factory->m_clock.steadyMs() + interval.count() : 0;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    std::chrono::milliseconds interval() const override { return m_interval; }

    // Called by a dying factory; the timer may live on, but nothing fires it any more.
    void detach() { m_factory = nullptr; m_active = false; }

    FakeTimerFactory *m_factory;
    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = true;
    bool m_active = false;
    qint64 m_deadline = 0;
};

FakeTimerFactory::~FakeTimerFactory()
{
    for (auto *t : m_timers)
        t->detach();
}

std::unique_ptr<Timer> FakeTimerFactory::createTimer() { return std::make_unique<FakeTimer>(this); }

int FakeTimerFactory::activeTimerCount() const
{
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](FakeTimer *t) { return t->m_active; }));
}

void FakeTimerFactory::advance(std::chrono::milliseconds ms)
{
    const qint64 target = m_clock.steadyMs() + ms.count();
    // Events already posted run at the old time, so timers they start count from there.
    QCoreApplication::processEvents();
    for (;;) {
        // Searched afresh each round, since a handler may start, stop or delete timers. Among
        // equal deadlines the timer created first wins.
        FakeTimer *next = nullptr;
        for (auto *t : m_timers) {
            if (t->m_active && t->m_deadline <= target && (!next || t->m_deadline < next->m_deadline))
                next = t;
        }
        if (!next)
            break;
        // The maximum keeps an overdue timer from turning the clock back.
        m_clock.setElapsed(std::max(m_clock.steadyMs(), next->m_deadline));
        // The state is settled before the signal, because the handler may restart or delete the
        // timer. A repeating timer of 100 ms started at 0 fires at 100 and 200 during advance(250)
        // and is next due at 300.
        if (next->m_singleShot) {
            next->m_active = false;
        } else {
            // A zero interval would never let time move on.
            next->m_deadline += std::max<qint64>(1, next->m_interval.count());
        }
        emit next->timeout();
        QCoreApplication::processEvents();
    }
    m_clock.setElapsed(target);
    QCoreApplication::processEvents();
}

} // namespace corvane::testing
