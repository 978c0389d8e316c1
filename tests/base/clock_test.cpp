/*
 * Drives timers and a coroutine delay on hand-moved time, so hours pass without waiting. Each test
 * builds a FakeClock, hands it to a FakeTimerFactory and moves both on with advance(), during
 * which due callbacks run. The clock must be declared before the factory that refers to it.
 */
#include "corvane/async.h"
#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace std::chrono_literals;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

TEST(FakeTimers, ThirtyMinutePeriodicTimerRunsInUnderASecond)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    int fired = 0;
    QList<qint64> firedAt;
    auto timer = timers.periodic(30min, [&] {
        ++fired;
        firedAt << clock.steadyMs();
    });

    QElapsedTimer wall;
    wall.start();
    timers.advance(2h);
    EXPECT_LT(wall.elapsed(), 1000);
    EXPECT_EQ(fired, 4);
    // Due times are each 30 minutes apart in milliseconds: a single advance of 2 h runs four
    // firings, and each callback sees its own deadline on the clock, not the end time.
    EXPECT_EQ(firedAt, (QList<qint64>{1800000, 3600000, 5400000, 7200000}));
    // The fake clock starts at noon, so two hours on it reads 14:00.
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 1), QTime(14, 0), Qt::UTC));
}

TEST(FakeTimers, FiresInDeadlineOrderAndHonoursStop)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QStringList order;
    auto late = timers.singleShot(300ms, [&] { order << "late"; });
    auto early = timers.singleShot(100ms, [&] { order << "early"; });
    auto stopped = timers.singleShot(200ms, [&] { order << "stopped"; });
    stopped->stop();
    // One millisecond short of the earliest deadline; the next step ends at 1099 ms, past all
    // three.
    timers.advance(99ms);
    EXPECT_TRUE(order.isEmpty());
    timers.advance(1s);
    EXPECT_EQ(order, (QStringList{"early", "late"}));
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

TEST(FakeTimers, DestroyedTimerNeverFires)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    bool fired = false;
    auto t = timers.singleShot(10ms, [&] { fired = true; });
    // Dropping the handle cancels the timer, so callers must keep it as long as they want the
    // callback.
    t.reset();
    timers.advance(1s);
    EXPECT_FALSE(fired);
}

TEST(Delay, ResumesWhenFakeTimeReachesTheDeadline)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    bool resumed = false;
    auto task = [&]() -> QCoro::Task<int> {
        co_await corvane::delay(timers, 5s);
        resumed = true;
        co_return 7;
    }();
    timers.advance(4s);
    EXPECT_FALSE(resumed);
    // 4 s + 1 s lands exactly on the deadline, which counts as reached.
    timers.advance(1s);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(corvane::testing::runTask(std::move(task)), 7);
}
