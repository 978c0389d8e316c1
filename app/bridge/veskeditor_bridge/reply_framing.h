#pragma once

// Decoding of one reply: the action byte, then the result, an EngineError,
// an EnginePanic or a failure of the binding.

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_ports.h"
#include "engine_abi/protocol.h"
#include "engine_abi/wire.h"

#include <string>

namespace corvane::engine {

// Fails the call for every action but success; returns the payload reader
// for a success reply of the byte form.
WireReader openReply(const uint8_t *data, size_t size, bool hasErrorDecoder);
// Fails the call for a reply that is not a byte message.
[[noreturn]] CORVANE_APP_EXPORT void failNonByteReply(const PostedMessage &message);

template<typename R>
R decodeReply(const uint8_t *data, size_t size, bool hasErrorDecoder)
{
    WireReader reader = openReply(data, size, hasErrorDecoder);
    R value{};
    wireRead(reader, value);
    return value; // bytes left after the result are not read
}

template<typename R>
R decodeReply(const PostedMessage &message, bool hasErrorDecoder)
{
    if (message.kind != CorvaneMessageBytes)
        failNonByteReply(message);
    return decodeReply<R>(message.bytes.data(), message.bytes.size(), hasErrorDecoder);
}

} // namespace corvane::engine
