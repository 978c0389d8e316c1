#pragma once

// Fault-injection answers for libveskeditor.so (VESKEDITOR_FAULTS): success
// replies for the reads of a session refresh that our engine does not answer
// yet, so the refresh can run end to end. Entries the engine answers itself
// later are simply overridden by these empty answers.

#include "engine_abi/records.h"
#include "engine_abi/wire.h"

#include <string>
#include <vector>

namespace corvane::testing {

// A success reply carrying `value`, as hex for a "reply:" fault.
template<typename T>
std::string successReplyHex(const T &value)
{
    engine::VectorWriter w;
    w.putRaw<uint8_t>(0);
    engine::wireWrite(w, value);
    std::string hex;
    static const char *digits = "0123456789abcdef";
    for (uint8_t b : w.bytes()) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// No music clips, no background noise, no previews, no breaths, reduction off.
inline std::string emptyRefreshReadFaults()
{
    return "78=reply:" + successReplyHex(std::vector<engine::ApiSeparatedMusicClip>{})
        + ";110=reply:" + successReplyHex(false)
        + ";53=reply:" + successReplyHex(std::vector<engine::TtsPreviewStateDto>{})
        + ";64=reply:" + successReplyHex(std::vector<engine::ApiBreathOccurrence>{})
        + ";61=reply:" + successReplyHex(std::string("off"));
}

} // namespace corvane::testing
