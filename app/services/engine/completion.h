#pragma once

#include <coroutine>
#include <memory>
#include <vector>

namespace corvane {

// A one-shot event that coroutines can wait for. complete() resumes every
// waiter in the order it started waiting; waiting on a completed event
// continues at once.
class Completion : public std::enable_shared_from_this<corvane::Completion> {
public:
    static std::shared_ptr<corvane::Completion> create() { return std::shared_ptr<corvane::Completion>(new corvane::Completion); }
    static std::shared_ptr<corvane::Completion> completed()
    {
        auto c = create();
        c->m_done = true;
        return c;
    }

    bool isDone() const { return m_done; }

    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        const auto keep = shared_from_this(); // a resumed waiter may drop the last other reference
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto waiter : waiters)
            waiter.resume();
    }

    // Holds a plain pointer: the waiter keeps its own reference to the event
    // while it waits (GCC 12 released a shared reference held by a temporary
    // awaiter once too often).
    struct Awaiter {
        corvane::Completion *completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> handle) { completion->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    Completion() = default;
    bool m_done = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace corvane
