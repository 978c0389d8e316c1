#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

// Fault injection for tests, read from the environment variable
// VESKEDITOR_FAULTS when an operation is dispatched. Entries are separated by
// ';', each "<operation id>=<fault>":
//   reply:<hex bytes>      answer exactly these bytes (action byte first)
//   pair:<action>:<text>   answer with the two-element list (action, text)
//   throw:<text>           the operation crashes with this text
//   session                answer with a new empty session (the operations
//                          that create sessions)
struct Fault {
    enum class Kind { Reply, Pair, Throw, Session };
    Kind kind = Kind::Reply;
    std::vector<uint8_t> bytes;
    int64_t action = 0;
    std::string text;
};

std::optional<Fault> faultFor(int32_t operationId);

} // namespace corvane::engine
