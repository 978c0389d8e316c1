#pragma once

#include "engine/engine_failure.h"
#include "engine/faults.h"
#include "engine/runtime.h"
#include "engine/session.h"

#include <string_view>

namespace corvane::engine {

// What a handler knows about the call it serves. For operations on a
// session, the call owns the reference the application handed over with the
// handle and gives it back when the operation is done.
class Call {
public:
    explicit Call(std::string_view operation, const Fault *fault = nullptr) : m_operation(operation), m_fault(fault) {}
    ~Call()
    {
        if (m_session)
            m_session->release();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    std::string_view operation() const { return m_operation; }
    Runtime &runtime() const { return Runtime::instance(); }
    // The test fault read when the operation was dispatched, if any. Handlers
    // look here, never at the environment: a worker may run the operation
    // after the caller has changed the variable.
    const Fault *fault() const { return m_fault; }

    // Takes over the reference that came with the handle argument.
    void adoptSession(uint64_t pointer)
    {
        if (m_session)
            return;
        m_session = Session::lookup(pointer);
    }

    // The session of this call; fails when the handle named none.
    Session &session() const
    {
        if (!m_session)
            throw EngineFailure(std::string(m_operation) + ": unknown session handle");
        return *m_session;
    }

private:
    std::string_view m_operation;
    const Fault *m_fault = nullptr;
    Session *m_session = nullptr;
};

} // namespace corvane::engine
