#pragma once

#include "engine/faults.h"
#include "engine/reply_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

// The answer of one operation: a byte message (action byte, then payload),
// or, for crashes reported the other way, a two-element list.
struct Reply {
    ReplyBytes bytes;
    bool isPair = false;
    int64_t pairAction = 0;
    std::string pairText;
};

// Decodes the arguments of operation `id` from `data`, runs its handler and
// encodes the answer. Never throws: failures become error or crash replies.
Reply runOperation(int32_t id, const uint8_t *data, size_t size, const std::optional<Fault> &fault);

// What an asynchronous operation does the moment it is accepted, on the
// caller's thread, before it waits for a worker: an export clears its
// session's cancel flag and progress here, so a cancel sent while the job
// waits is kept. Never throws.
void acceptOperation(int32_t id, const uint8_t *data, size_t size);

// True when `id` names an operation of the table.
bool isKnownOperation(int32_t id);

} // namespace corvane::engine
