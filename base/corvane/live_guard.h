#pragma once

// Guards for the resumes of coroutines and the calls of timers that may run
// after their owner is gone, closed, or on to a newer attempt.
//
//     QCoro::Task<void> ExportCubit::start(QString path)
//     {
//         const LiveGuard guard(this);
//         auto service = m_service; // what the await needs stays alive in the frame
//         const ExportOutcome outcome = co_await service->run(path);
//         if (!guard)
//             co_return;           // destroyed or closed meanwhile: `this` is not touched
//         emitState(state().finished(outcome));
//     }
//
// A guard lives in the coroutine frame; it never keeps its holder alive.

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>

namespace corvane {

// A QObject holder that is still there and, when it has a closed flag
// (isClosed()), not yet closed.
template<typename Holder>
class LiveGuard {
public:
    explicit LiveGuard(Holder *holder) : m_self(holder) {}

    // Still there and not closed.
    explicit operator bool() const { return alive(); }
    bool alive() const
    {
        if (!m_self)
            return false;
        if constexpr (requires(const Holder &h) { h.isClosed(); })
            return !m_self->isClosed();
        else
            return true;
    }
    // Still there and, for a holder that closes in two steps (isClosing():
    // closing, then closed), not closing either. Work a user started checks
    // this after every wait: it stops once close has begun, while the
    // holder's own teardown (a last save) still runs.
    bool open() const
    {
        if (!alive())
            return false;
        if constexpr (requires(const Holder &h) { h.isClosing(); })
            return !m_self->isClosing();
        else
            return true;
    }
    // Still there, closed or not (for the holder's own teardown).
    bool exists() const { return !m_self.isNull(); }

    Holder *get() const { return m_self.data(); }
    Holder *operator->() const { return m_self.data(); }
    Holder &operator*() const { return *m_self; }

private:
    QPointer<Holder> m_self;
};

template<typename Holder>
LiveGuard(Holder *) -> LiveGuard<Holder>;

// A LiveGuard that also holds while the holder's generation counter keeps
// the value it had when the guard was made: work that a newer request
// replaces (a stream, a reconnect, a search) stops at its next resume.
//
//     const GenerationGuard guard(this, ++m_generation);
//     ... co_await ...
//     if (!guard)
//         co_return;
template<typename Holder, typename Generation>
class GenerationGuard {
public:
    // `counter` is a member of `holder`; it is read only while the holder exists.
    GenerationGuard(Holder *holder, const Generation &counter) : m_live(holder), m_counter(&counter), m_captured(counter)
    {
    }

    explicit operator bool() const { return m_live.alive() && *m_counter == m_captured; }
    const Generation &generation() const { return m_captured; }
    Holder *get() const { return m_live.get(); }
    Holder *operator->() const { return m_live.get(); }

private:
    LiveGuard<Holder> m_live;
    const Generation *m_counter;
    Generation m_captured;
};

class LifeToken;

// The watching side of a LifeToken: false once the token's owner is gone.
class LifeWatch {
public:
    LifeWatch() = default;
    explicit operator bool() const { return !m_alive.expired(); }

private:
    friend class LifeToken;
    explicit LifeWatch(std::weak_ptr<const void> alive) : m_alive(std::move(alive)) {}
    std::weak_ptr<const void> m_alive;
};

// The liveness of a plain (non-QObject) owner, or of a QObject that ends its
// life at the top of its destructor (end()): it keeps a LifeToken member,
// and work that may outlive it keeps a LifeWatch and checks it after every
// await. A copied or moved owner gets a life of its own.
class LifeToken {
public:
    LifeToken() : m_alive(std::make_shared<char>(0)) {}
    LifeToken(const LifeToken &) : LifeToken() {}
    LifeToken &operator=(const LifeToken &) { return *this; }
    ~LifeToken() = default;

    LifeWatch watch() const { return LifeWatch(m_alive); }
    // Ends the life before the owner's members go: an owner whose members
    // may call back while they are destroyed (a widget's children, a
    // notifier it owns) calls this first thing in its destructor. A QPointer
    // (LiveGuard) would still see such an owner there.
    void end() { m_alive.reset(); }

private:
    std::shared_ptr<const void> m_alive;
};

} // namespace corvane
