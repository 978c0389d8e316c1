#pragma once

#include "corvane/clock.h"

#include <vector>

namespace corvane::testing {

// A clock that only moves when the test says so.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
        : m_start(std::move(start))
    {
    }
    QDateTime now() const override { return m_start.addMSecs(m_elapsedMs); }
    qint64 steadyMs() const override { return m_elapsedMs; }
    void setElapsed(qint64 ms) { m_elapsedMs = ms; }

private:
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
};

class FakeTimer;

// Makes timers that fire only inside advance(), in deadline order, with the
// clock set to each timer's deadline while it fires. Events posted by a firing
// timer are processed before the next one fires.
class FakeTimerFactory final : public TimerFactory {
public:
    explicit FakeTimerFactory(FakeClock &clock) : m_clock(clock) {}
    ~FakeTimerFactory() override;

    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward by `ms`, firing every timer that falls due.
    void advance(std::chrono::milliseconds ms);
    // Fires only the timers already due at the current time.
    void runDue() { advance(std::chrono::milliseconds(0)); }
    // Number of timers currently running.
    int activeTimerCount() const;

    FakeClock &clock() { return m_clock; }

private:
    friend class FakeTimer;
    FakeClock &m_clock;
    std::vector<FakeTimer *> m_timers;
};

} // namespace corvane::testing
