// The engine's worker pool on its own: every job submitted runs, in a burst
// and behind a job that holds its worker.
#include "engine/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane::engine {
namespace {

// Counts the jobs that ran; waits (a few seconds at most) until `n` did.
class Ran {
public:
    void one()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    bool reaches(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

TEST(EngineRuntime, EveryJobRunsInABurstAndBehindAJobThatHoldsItsWorker)
{
    Runtime &runtime = Runtime::instance();
    struct Case {
        const char *name;
        bool behindAHeldWorker;
        int jobs;
    };
    const Case cases[] = {
        {"one job", false, 1},
        {"a burst", false, 200},
        {"a burst behind a held worker", true, 200},
        {"one job behind a held worker", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex holdMutex;
        std::condition_variable holdChanged;
        bool held = c.behindAHeldWorker, released = false;
        if (c.behindAHeldWorker)
            runtime.submit([&] {
                std::unique_lock lock(holdMutex);
                holdChanged.wait(lock, [&] { return released; });
                held = false;
                holdChanged.notify_all();
            });
        Ran ran;
        for (int i = 0; i < c.jobs; ++i)
            runtime.submit([&ran] { ran.one(); });
        EXPECT_TRUE(ran.reaches(c.jobs));
        std::unique_lock lock(holdMutex);
        released = true;
        holdChanged.notify_all();
        EXPECT_TRUE(holdChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !held; }));
    }
    runtime.shutdown();
}

} // namespace
} // namespace corvane::engine
