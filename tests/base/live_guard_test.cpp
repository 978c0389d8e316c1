// The resume guards: a holder destroyed or closed while a coroutine waits is
// not touched when the coroutine resumes; a newer generation stops older work.
#include "corvane/live_guard.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QCoroTask>

#include <memory>

using corvane::GenerationGuard;
using corvane::LifeToken;
using corvane::LifeWatch;
using corvane::LiveGuard;

namespace {

// What a holder's coroutine waits for: released by the test.
class Gate : public QObject {
    Q_OBJECT
public:
    // Releases each coroutine waiting at that moment; one that starts to wait later needs another
    // open().
    void open() { emit opened(); }
signals:
    void opened();
};

// Stands for an object whose coroutine may outlive it. The coroutines report through pointers into
// the test's own variables, so their outcome can be read even after the holder is gone.
class Holder : public QObject {
    Q_OBJECT
public:
    // The gate is kept by reference and must outlive the holder and its waiting coroutines, so the
    // tests declare it first.
    explicit Holder(Gate &gate) : m_gate(gate) {}
    bool isClosed() const { return m_closed; }
    void close() { m_closed = true; }

    // Counts one resume unless the holder is gone or closed meanwhile.
    QCoro::Task<void> waitAndCount(bool *finished)
    {
        // Taken before the first wait, while the holder surely exists. It lives in the coroutine's
        // frame, not in the holder, so it can still be asked afterwards.
        const LiveGuard guard(this);
        Gate &gate = m_gate;
        // From here on the holder may be gone, so the next lines use just locals and the caller's
        // pointer until the guard has been asked.
        co_await qCoro(&gate, &Gate::opened);
        *finished = true;
        if (!guard)
            co_return;
        // Touches a member, hence after the check: on a destroyed holder this would write to freed
        // memory.
        ++m_resumes;
    }
    QCoro::Task<void> search(bool *stale)
    {
        // The increment comes first, so the guard holds the new number: the first search runs as
        // 1, a second as 2, which makes the first one stale.
        const GenerationGuard guard(this, ++m_generation);
        Gate &gate = m_gate;
        co_await qCoro(&gate, &Gate::opened);
        *stale = !guard;
        if (guard)
            ++m_resumes;
    }
    int resumes() const { return m_resumes; }
    quint64 generation() const { return m_generation; }

private:
    Gate &m_gate;
    bool m_closed = false;
    int m_resumes = 0;
    quint64 m_generation = 0;
};

// A holder without a closed flag.
class Plain : public QObject {
    Q_OBJECT
};

} // namespace

TEST(LiveGuardTest, AResumeAfterTheHolderIsDestroyedOrClosedDoesNotTouchIt)
{
    Gate gate;
    for (const bool destroy : {true, false}) {
        auto holder = std::make_unique<Holder>(gate);
        bool finished = false;
        auto waiting = holder->waitAndCount(&finished);
        // The task is held by the test and not by the holder, so the waiting coroutine survives
        // this.
        if (destroy)
            holder.reset();
        else
            holder->close();
        gate.open();
        corvane::testing::runTask(std::move(waiting));
        // Shows that the coroutine did resume; without it a count of 0 could just mean that it
        // never ran.
        EXPECT_TRUE(finished);
        if (holder) {
            EXPECT_EQ(holder->resumes(), 0);
        }
    }

    // The counterpart: with the holder alive and open the same coroutine counts its resume, so the
    // guard does not refuse everything.
    auto holder = std::make_unique<Holder>(gate);
    bool finished = false;
    auto waiting = holder->waitAndCount(&finished);
    gate.open();
    corvane::testing::runTask(std::move(waiting));
    EXPECT_EQ(holder->resumes(), 1);
}

TEST(LiveGuardTest, ExistsIgnoresTheClosedFlagAndHoldersWithoutOneOnlyNeedToExist)
{
    Gate gate;
    auto holder = std::make_unique<Holder>(gate);
    const LiveGuard guard(holder.get());
    EXPECT_TRUE(guard);
    holder->close();
    // Closed but not destroyed: the guard turns false while exists() and get() still reach the
    // object.
    EXPECT_FALSE(guard);
    EXPECT_TRUE(guard.exists());
    EXPECT_EQ(guard.get(), holder.get());
    holder.reset();
    EXPECT_FALSE(guard.exists());
    EXPECT_EQ(guard.get(), nullptr);

    auto plain = std::make_unique<Plain>();
    const LiveGuard plainGuard(plain.get());
    EXPECT_TRUE(plainGuard);
    plain.reset();
    EXPECT_FALSE(plainGuard);
}

TEST(LiveGuardTest, ANewerGenerationStopsTheOlderWorkAndADestroyedHolderIsNotRead)
{
    Gate gate;
    auto holder = std::make_unique<Holder>(gate);
    // Both start at the opposite of the expected result, so a coroutine that never writes its flag
    // fails the test.
    bool firstStale = false, secondStale = true;
    auto first = holder->search(&firstStale);
    auto second = holder->search(&secondStale);
    // One opening releases both searches. The holder is at generation 2, so the search with 1 is
    // stale and just the other adds a resume.
    gate.open();
    corvane::testing::runTask(std::move(first));
    corvane::testing::runTask(std::move(second));
    EXPECT_TRUE(firstStale);
    EXPECT_FALSE(secondStale);
    EXPECT_EQ(holder->resumes(), 1);

    bool stale = false;
    // This search is the newest, so only the destruction of the holder can make it stale.
    auto orphan = holder->search(&stale);
    holder.reset();
    gate.open();
    corvane::testing::runTask(std::move(orphan));
    EXPECT_TRUE(stale);
}

TEST(LiveGuardTest, ALifeWatchEndsWithItsTokenAndACopiedOwnerHasALifeOfItsOwn)
{
    LifeWatch watch;
    EXPECT_FALSE(watch);
    auto token = std::make_unique<LifeToken>();
    watch = token->watch();
    EXPECT_TRUE(watch);
    // Copied while the original lives, yet it starts a life of its own: ending the original leaves
    // the copy's watch true.
    const LifeToken copy = *token;
    const LifeWatch copyWatch = copy.watch();
    token.reset();
    EXPECT_FALSE(watch);
    EXPECT_TRUE(copyWatch);
}

#include "live_guard_test.moc"
