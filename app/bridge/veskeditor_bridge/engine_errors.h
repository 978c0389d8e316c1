#pragma once

#include "app/app_export.h"

#include <stdexcept>
#include <string>

namespace corvane::engine {

// The engine refused or failed an operation; `message` is the engine's text.
// Text form: "EngineError(" message ")".
class CORVANE_APP_EXPORT EngineError : public std::runtime_error {
public:
    explicit EngineError(const std::string &message);
    const std::string &message() const { return m_message; }
    std::string toString() const { return what(); }

private:
    std::string m_message;
};

// The engine crashed while running an operation; `message` is its crash text.
// Text form: "EnginePanic(" message ")".
class CORVANE_APP_EXPORT EnginePanic : public std::runtime_error {
public:
    explicit EnginePanic(const std::string &message);
    const std::string &message() const { return m_message; }
    std::string toString() const { return what(); }

private:
    std::string m_message;
};

// A failure of the binding itself: an unexpected reply, a missing entry point.
class CORVANE_APP_EXPORT EngineBridgeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The binding was used in a state that does not allow it (not initialised,
// initialised twice, built from another operation table).
class EngineStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The text of the current call stack, one frame per line.
CORVANE_APP_EXPORT std::string captureStackTrace();

// The state error of an operation called before the binding was initialised.
EngineStateError notInitializedError();

// The state error of a call the engine will never answer: the engine has
// shut down (the application is ending) before its reply came, or before
// the call was made.
CORVANE_APP_EXPORT EngineStateError engineShutDownError();

} // namespace corvane::engine
