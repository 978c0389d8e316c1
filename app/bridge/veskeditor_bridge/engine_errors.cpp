/*
 * Builds the binding's error texts and captures call stacks for them. what() carries the error
 * kind around the text, while message() keeps it bare: "no file" gives "EngineError(no file)".
 */
#include "app/bridge/veskeditor_bridge/engine_errors.h"

#include <execinfo.h>

#include <cstdlib>

namespace corvane::engine {

EngineError::EngineError(const std::string &message)
    : std::runtime_error("EngineError(" + message + ")"), m_message(message)
{
}

EnginePanic::EnginePanic(const std::string &message)
    : std::runtime_error("EnginePanic(" + message + ")"), m_message(message)
{
}

std::string captureStackTrace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    std::string text;
    // Frame 0 is this function itself, so it is skipped and its caller becomes #0; 64 captured
    // frames give 63 lines.
    for (int i = 1; i < count; ++i) {
        text += '#';
        text += std::to_string(i - 1);
        text += ' ';
        text += symbols ? symbols[i] : "?";
        text += '\n';
    }
    std::free(symbols);
    return text;
}

EngineStateError notInitializedError()
{
    return EngineStateError(
        "The engine binding has not been initialised. Await EngineLibrary::init before calling any engine operation.");
}

EngineStateError engineShutDownError()
{
    return EngineStateError("The engine has shut down and answers no more calls.");
}

} // namespace corvane::engine
