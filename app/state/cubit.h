#pragma once

// The state-holder base every app-wide and screen state holder builds on.
//
// A state holder ("cubit") owns exactly one immutable snapshot of its state.
// Operations compute a new snapshot and hand it to emitState(); the snapshot
// replaces the current one and `changed()` fires only when it differs from
// the current one (operator== of the snapshot type). Views connect to
// `changed()` (or use listen()) and rebuild from state().
//
// close() ends the holder's life: emitting after close is a programming error
// and throws std::logic_error, so operations that wait for something check
// isClosed() before they emit.
//
//     struct CounterState { int value = 0; bool operator==(const CounterState &) const = default; };
//     class CounterCubit : public corvane::Cubit<CounterState> {
//     public:
//         CounterCubit() : Cubit(CounterState{}) {}
//         void increment() { emitState({state().value + 1}); }
//     };
//
//     cubit.listen(this, [](const CounterState &s) { ... });

#include "app/app_export.h"

#include <QObject>

#include <utility>

namespace corvane {

// The non-template part: the change signal and the open/closed flag.
class CORVANE_APP_EXPORT CubitBase : public QObject {
    Q_OBJECT
public:
    ~CubitBase() override;

    bool isClosed() const { return m_closed; }
    // Closes the holder; later emissions throw. Closing twice does nothing.
    virtual void close();

signals:
    // A new, different snapshot is now current.
    void changed();

protected:
    explicit CubitBase(QObject *parent) : QObject(parent) {}
    // Throws std::logic_error when the holder is closed.
    void ensureOpen() const;

private:
    bool m_closed = false;
};

template<typename State>
class Cubit : public CubitBase {
public:
    using StateType = State;

    const State &state() const { return m_state; }

    // Calls fn(state()) after every change, for as long as `context` lives.
    template<typename Fn>
    QMetaObject::Connection listen(QObject *context, Fn fn)
    {
        return QObject::connect(this, &CubitBase::changed, context, [this, fn = std::move(fn)] { fn(m_state); });
    }

protected:
    explicit Cubit(State initial, QObject *parent = nullptr) : CubitBase(parent), m_state(std::move(initial)) {}

    // Makes `next` the current snapshot and notifies listeners, unless it
    // equals the current one. Returns whether anything changed.
    bool emitState(State next)
    {
        ensureOpen();
        if (next == m_state)
            return false;
        m_state = std::move(next);
        emit changed();
        return true;
    }

private:
    State m_state;
};

} // namespace corvane
