/*
 * Turns a reply into a reader over its payload or into an exception. decodeReply sends byte
 * messages to openReply, where the first byte is the action and the rest its payload, and other
 * kinds to failNonByteReply, where a pair carries the action beside the bytes. An engine error
 * becomes EngineError and a panic EnginePanic, while replies that do not fit the protocol become
 * binding failures.
 */
#include "app/bridge/veskeditor_bridge/reply_framing.h"

namespace corvane::engine {

namespace {

std::string listBytes(const uint8_t *data, size_t size)
{
    std::string text = "[";
    for (size_t i = 0; i < size; ++i) {
        if (i)
            text += ", ";
        text += std::to_string(data[i]);
    }
    return text + "]";
}

[[noreturn]] void failUnsupported(int64_t action)
{
    throw EngineBridgeFailure("Unsupported message (action=" + std::to_string(action) + ")");
}

} // namespace

WireReader openReply(const uint8_t *data, size_t size, bool hasErrorDecoder)
{
    // Must come first: data[0] needs one byte, and size - 1 would wrap for 0. A reply of 5 bytes
    // leaves a payload of 4.
    if (size == 0)
        throw EngineBridgeFailure("Empty reply from the engine");
    const uint8_t action = data[0];
    WireReader payload(data + 1, size - 1);
    switch (action) {
    case uint8_t(ReplyAction::Success):
        return payload;
    case uint8_t(ReplyAction::Error): {
        // Without a decoder the payload is not read as a string; the failure lists the whole reply
        // as numbers, action byte included.
        if (!hasErrorDecoder)
            throw EngineBridgeFailure(
                "Received an error reply, but the operation has no error decoder: " + listBytes(data, size));
        std::string message;
        wireRead(payload, message);
        throw EngineError(message);
    }
    case uint8_t(ReplyAction::EndOfStream):
        throw EngineBridgeFailure("Stream closed: the engine ended the reply stream without a value");
    case uint8_t(ReplyAction::Panic): {
        std::string message;
        wireRead(payload, message);
        throw EnginePanic(message);
    }
    default:
        failUnsupported(action);
    }
}

void failNonByteReply(const PostedMessage &message)
{
    if (message.kind != CorvaneMessagePair)
        throw EngineBridgeFailure("Unsupported message: " + message.describe());
    switch (message.action) {
    case int64_t(ReplyAction::Panic): {
        // These bytes become text directly instead of through wireRead, so their encoding is
        // checked here.
        if (!isValidUtf8(message.bytes.data(), message.bytes.size()))
            throw WireError(WireError::Kind::Format, "malformed UTF-8 in string");
        throw EnginePanic(std::string(message.bytes.begin(), message.bytes.end()));
    }
    case int64_t(ReplyAction::Error):
        throw EngineBridgeFailure(
            "Received an error reply, but the operation has no error decoder: " + message.describe());
    case int64_t(ReplyAction::Success):
        throw EngineBridgeFailure("Unimplemented: a success reply as a list is not supported");
    default:
        failUnsupported(message.action);
    }
}

} // namespace corvane::engine
