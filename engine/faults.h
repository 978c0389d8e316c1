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
//   job:never-starts       (audio jobs) the job shows no progress record and
//                          waits until it is cancelled or forgotten
//   job:stalls:<frames>    (audio jobs) the job reports <frames> and no more
//                          until it is cancelled or forgotten
//   job:crawls             (audio jobs) every progress read moves the job on
//                          by one frame; it never finishes by itself
// A held job then fails as cancelled.
struct Fault {
    enum class Kind { Reply, Pair, Throw, Session, Job };
    Kind kind = Kind::Reply;
    std::vector<uint8_t> bytes;
    int64_t action = 0;
    std::string text; // for Job: "never-starts", "stalls" or "crawls"
    uint64_t frames = 0; // for Job: where a stalled job stops
};

std::optional<Fault> faultFor(int32_t operationId);

} // namespace corvane::engine
