#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "engine_abi/protocol.h"

#include <QObject>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

class EngineEntryPoints;

// The bytes of a posted message: a block the engine handed over (given back
// to the engine when this goes), or a copy.
class MessageBytes {
public:
    using Release = void (*)(const uint8_t *);
    MessageBytes() = default;
    MessageBytes(std::vector<uint8_t> copy) : m_copy(std::move(copy)) {}
    MessageBytes(std::initializer_list<uint8_t> copy) : m_copy(copy) {}
    // Takes over `size` bytes at `block`; `release` gets the block back.
    static MessageBytes adopt(const uint8_t *block, size_t size, Release release);
    MessageBytes(MessageBytes &&other) noexcept;
    MessageBytes &operator=(MessageBytes &&other) noexcept;
    MessageBytes(const MessageBytes &) = delete;
    MessageBytes &operator=(const MessageBytes &) = delete;
    CORVANE_APP_EXPORT ~MessageBytes();

    const uint8_t *data() const { return m_block ? m_block : m_copy.data(); }
    size_t size() const { return m_block ? m_blockSize : m_copy.size(); }
    bool empty() const { return size() == 0; }
    const uint8_t *begin() const { return data(); }
    const uint8_t *end() const { return data() + size(); }

private:
    void releaseBlock() noexcept;
    std::vector<uint8_t> m_copy;
    const uint8_t *m_block = nullptr;
    size_t m_blockSize = 0;
    Release m_release = nullptr;
};

// A message the engine posted: its bytes handed over or copied out of engine
// memory, its integers copied.
struct PostedMessage {
    int32_t kind = CorvaneMessageBytes;
    MessageBytes bytes;
    std::vector<int64_t> integers;
    int64_t action = 0;

    // Takes over a handed-over block, copies everything else.
    static PostedMessage from(const CorvaneEngineMessage &message);
    std::string describe() const;
};

// The one reply expected on a one-shot reply port, or why it will never come.
struct PendingReply {
    std::optional<PostedMessage> message;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;
};

// Awaits the reply of one port on the application's event loop; rethrows the
// failure of a reply that will never come.
struct ReplyAwaiter {
    std::shared_ptr<PendingReply> pending;
    bool await_ready() const noexcept { return pending->message.has_value() || pending->failure; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    PostedMessage await_resume()
    {
        if (pending->failure)
            std::rethrow_exception(pending->failure);
        return std::move(*pending->message);
    }
};

// Owns the reply ports, the callback port and the table of application
// callbacks that the engine holds references to. Lives on the UI thread;
// messages posted from any engine thread are copied and queued to it.
class CORVANE_APP_EXPORT EnginePorts : public QObject {
    Q_OBJECT
public:
    explicit EnginePorts(EngineEntryPoints &entryPoints);
    ~EnginePorts() override;

    // A new one-shot reply port; the port closes when its message arrives.
    // Fails with the shut-down state error once the ports are closed.
    std::pair<int64_t, std::shared_ptr<PendingReply>> openReplyPort();
    void closeReplyPort(int64_t port);
    // For when the engine has shut down and will post nothing more: every
    // reply still awaited fails with the shut-down state error, its waiter
    // resumed here, and so does every port asked for later.
    void closeAll();

    // The callback port (created on first use).
    int64_t callbackPort();
    // Keeps `callback` until the engine drops it; returns its object id.
    int64_t addCallback(EngineCallback callback);
    size_t callbackCount() const;
    // Replies asked for and not yet arrived.
    size_t pendingReplyCount() const { return m_pending.size(); }

    // Handles one posted message (on the UI thread).
    void deliver(int64_t port, PostedMessage message);
    // Handles one request on the callback port; fails on a malformed one.
    void handleCallbackMessage(const PostedMessage &message);

    // The post function handed to the engine, and the runtime table.
    static bool postMessage(int64_t port, const void *message);
    static const CorvaneRuntimeApi *runtimeApi();

private:
    void invokeCallback(int64_t reference, int32_t callId);
    static void releaseObject(int64_t object);

    EngineEntryPoints &m_entryPoints;
    std::map<int64_t, std::shared_ptr<PendingReply>> m_pending;
    bool m_closed = false;
    int64_t m_nextPort = 1;
    int64_t m_callbackPort = 0;
    mutable std::mutex m_callbacksMutex;
    std::map<int64_t, EngineCallback> m_callbacks;
    int64_t m_nextObject = 1;
};

// One argument buffer allocated by the engine: written, then handed to the
// engine exactly once (a dispatch or a callback answer).
class CORVANE_APP_EXPORT EngineArgumentBuffer {
public:
    explicit EngineArgumentBuffer(EngineEntryPoints &entryPoints);
    WireWriter &writer();
    // Calls `handOver(data, capacity, length)`; refuses a second hand-over.
    template<typename F>
    decltype(auto) handOver(F &&handOver)
    {
        markHandedOver();
        return handOver(m_writer.data(), m_writer.capacity(), m_writer.length());
    }

private:
    void markHandedOver();
    WireWriter m_writer;
    bool m_handedOver = false;
};

// The answer of a callback, written after its tag byte.
CORVANE_APP_EXPORT void writeCallbackValue(WireWriter &w, const std::optional<std::string> &value);
CORVANE_APP_EXPORT void writeCallbackFailure(WireWriter &w, const std::string &text);

} // namespace corvane::engine
