#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::engine {

// A failure the engine answers with an error reply carrying its text. Any
// other exception escaping an operation is a crash.
class EngineFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation whose behaviour is not built yet.
class NotImplemented : public EngineFailure {
public:
    explicit NotImplemented(std::string_view operation)
        : EngineFailure(std::string(operation) + " is not implemented yet")
    {
    }
};

} // namespace corvane::engine
