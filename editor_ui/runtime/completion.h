#pragma once

#include <QVariant>

#include <coroutine>
#include <memory>
#include <vector>

namespace corvane::ui {

// A one-shot result that any number of coroutines can co_await. complete()
// resumes every waiter at once, in the order they started waiting; later
// waiters get the value without suspending. The state is shared, so the
// owner may go away while waiters run.
class Completion {
public:
    struct State {
        bool done = false;
        QVariant value;
        std::vector<std::coroutine_handle<>> waiters;
    };

    bool isDone() const { return m_state->done; }
    const QVariant &value() const { return m_state->value; }

    // Only the first call counts.
    void complete(const QVariant &value)
    {
        const std::shared_ptr<State> state = m_state;
        if (state->done)
            return;
        state->done = true;
        state->value = value;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(state->waiters);
        for (auto h : waiters)
            h.resume();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h) const;
        QVariant await_resume() const;
    };
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

inline bool Completion::Awaiter::await_ready() const noexcept { return state->done; }
inline void Completion::Awaiter::await_suspend(std::coroutine_handle<> h) const { state->waiters.push_back(h); }
inline QVariant Completion::Awaiter::await_resume() const { return state->value; }

} // namespace corvane::ui
