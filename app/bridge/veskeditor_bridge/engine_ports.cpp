/*
 * Carries what the engine posts from its own threads to the UI thread, where a message either
 * completes a waiting reply or runs an application callback. The engine enters through the two
 * static functions of the runtime table; postMessage finds the live EnginePorts through a
 * process-wide pointer, takes the message over and queues it for deliver. Reply ports and the
 * callback port draw their numbers from one counter. The map of open replies has no lock and
 * belongs to the UI thread, while the callback table has a mutex because releaseObject changes it
 * directly in the calling thread.
 */
#include "app/bridge/veskeditor_bridge/engine_ports.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QtDebug>

#include <atomic>
#include <cstdio>
#include <limits>
#include <utility>

namespace corvane::engine {

namespace {

// The static entry points get no context argument, so they find the instance here. The constructor
// stores it, the latest one winning; while it is null, postMessage returns false and releaseObject
// does nothing.
std::atomic<EnginePorts *> g_ports{nullptr};

// Writes into a buffer the engine allocated, growing it through the engine.
uint8_t *growEngineBuffer(void *context, uint8_t *data, int32_t oldCapacity, int32_t newCapacity)
{
    return static_cast<EngineEntryPoints *>(context)->bufferResize()(data, oldCapacity, newCapacity);
}

} // namespace

// The capacity told to the writer must equal the size asked of the engine, here 8 bytes. Growth
// goes through growEngineBuffer with the entry points as its context, so they must outlive the
// writing.
EngineArgumentBuffer::EngineArgumentBuffer(EngineEntryPoints &entryPoints)
    : m_writer(entryPoints.bufferNew()(8), 8, &growEngineBuffer, &entryPoints)
{
}

WireWriter &EngineArgumentBuffer::writer()
{
    if (m_handedOver)
        throw EngineStateError("The argument buffer belongs to the engine already");
    return m_writer;
}

void EngineArgumentBuffer::markHandedOver()
{
    // handOver calls this before it passes the memory on, so a hand-over that throws still counts
    // as done and cannot be repeated.
    if (m_handedOver)
        throw EngineStateError("The argument buffer was handed to the engine already");
    m_handedOver = true;
}

MessageBytes MessageBytes::adopt(const uint8_t *block, size_t size, Release release)
{
    MessageBytes bytes;
    bytes.m_block = block;
    // A null block has size 0 whatever the caller says, so the range from begin() to end() stays
    // empty.
    bytes.m_blockSize = block ? size : 0;
    bytes.m_release = release;
    return bytes;
}

// The exchanges leave the source without a release function, so only the new object gives the
// block back.
MessageBytes::MessageBytes(MessageBytes &&other) noexcept
    : m_copy(std::move(other.m_copy))
    , m_block(std::exchange(other.m_block, nullptr))
    , m_blockSize(std::exchange(other.m_blockSize, 0))
    , m_release(std::exchange(other.m_release, nullptr))
{
}

MessageBytes &MessageBytes::operator=(MessageBytes &&other) noexcept
{
    // Without this test a self-move would give back the block and then keep nothing.
    if (this != &other) {
        releaseBlock();
        m_copy = std::move(other.m_copy);
        m_block = std::exchange(other.m_block, nullptr);
        m_blockSize = std::exchange(other.m_blockSize, 0);
        m_release = std::exchange(other.m_release, nullptr);
    }
    return *this;
}

MessageBytes::~MessageBytes()
{
    releaseBlock();
}

void MessageBytes::releaseBlock() noexcept
{
    // The release function, not the block, marks ownership: a copied message has none. Clearing
    // all three fields makes a second call do nothing.
    if (m_release)
        m_release(m_block);
    m_block = nullptr;
    m_blockSize = 0;
    m_release = nullptr;
}

PostedMessage PostedMessage::from(const CorvaneEngineMessage &message)
{
    PostedMessage out;
    out.kind = message.kind;
    out.action = message.action;
    // A negative length would turn into a huge size_t, so it counts as 0: -1 gives 0 and 12 gives
    // 12.
    const size_t length = message.length > 0 ? size_t(message.length) : 0;
    if (message.releaseBytes)
        out.bytes = MessageBytes::adopt(message.bytes, length, message.releaseBytes);
    else if (message.bytes && length)
        out.bytes = MessageBytes(std::vector<uint8_t>(message.bytes, message.bytes + length));
    // The length counts elements here, not bytes: 3 copies three 64-bit integers.
    if (message.integers && length)
        out.integers.assign(message.integers, message.integers + length);
    return out;
}

// Builds the text for error messages: the integers 4 and 7 give "[4, 7]", no integers give "[]",
// and a pair shows its action followed by its bytes as text.
std::string PostedMessage::describe() const
{
    std::string text = "[";
    auto append = [&](const std::string &item) {
        if (text.size() > 1)
            text += ", ";
        text += item;
    };
    if (kind == CorvaneMessageIntegers) {
        for (int64_t v : integers)
            append(std::to_string(v));
    } else if (kind == CorvaneMessagePair) {
        append(std::to_string(action));
        append(std::string(bytes.begin(), bytes.end()));
    } else {
        for (uint8_t b : bytes)
            append(std::to_string(b));
    }
    return text + "]";
}

EnginePorts::EnginePorts(EngineEntryPoints &entryPoints) : m_entryPoints(entryPoints)
{
    // Replies and callbacks are handled on the application's UI thread.
    if (auto *app = QCoreApplication::instance())
        moveToThread(app->thread());
    // Published last, so a thread that finds the pointer queues to an object whose members and
    // thread are already set.
    g_ports.store(this);
}

EnginePorts::~EnginePorts()
{
    EnginePorts *self = this;
    // Clears the pointer only if it still names this instance, so destroying an older one leaves a
    // newer one reachable.
    g_ports.compare_exchange_strong(self, nullptr);
    // Nothing delivers replies from here on: a caller still waiting would
    // never be resumed, and its coroutine frames would never be freed.
    closeAll();
}

std::pair<int64_t, std::shared_ptr<PendingReply>> EnginePorts::openReplyPort()
{
    if (m_closed)
        throw engineShutDownError();
    // Numbers start at 1 and are not reused, so a late message for a closed port cannot complete a
    // newer request.
    const int64_t port = m_nextPort++;
    if (port == m_callbackPort)
        return openReplyPort();
    auto pending = std::make_shared<PendingReply>();
    m_pending.emplace(port, pending);
    return {port, pending};
}

void EnginePorts::closeReplyPort(int64_t port)
{
    // An unknown port is ignored. The caller's share of the reply stays alive, but a waiter is not
    // resumed, and deliver drops a message that comes later.
    m_pending.erase(port);
}

void EnginePorts::closeAll()
{
    m_closed = true;
    // Taken out whole first: a resumed caller may ask for a port (refused
    // now) or close one while the rest still wait their turn.
    auto pending = std::exchange(m_pending, {});
    for (auto &[port, reply] : pending) {
        // Stored before the resume, which runs the caller at once and has it look for the failure.
        // A caller that has not awaited yet has no waiter; it finds the failure in await_ready.
        reply->failure = std::make_exception_ptr(engineShutDownError());
        if (const auto waiter = std::exchange(reply->waiter, nullptr))
            waiter.resume();
    }
}

int64_t EnginePorts::callbackPort()
{
    // 0 means not created yet, which works because the counter starts at 1.
    if (!m_callbackPort)
        m_callbackPort = m_nextPort++;
    return m_callbackPort;
}

int64_t EnginePorts::addCallback(EngineCallback callback)
{
    std::lock_guard lock(m_callbacksMutex);
    // The id is the key by which invokeCallback finds the callback again and releaseObject erases
    // it.
    const int64_t id = m_nextObject++;
    m_callbacks.emplace(id, std::move(callback));
    return id;
}

size_t EnginePorts::callbackCount() const
{
    std::lock_guard lock(m_callbacksMutex);
    return m_callbacks.size();
}

bool EnginePorts::postMessage(int64_t port, const void *message)
{
    if (!message)
        return false;
    // Taken first: a handed-over block is the application's to give back
    // even when the message cannot be delivered.
    PostedMessage posted = PostedMessage::from(*static_cast<const CorvaneEngineMessage *>(message));
    // On the false return below, the local message goes out of scope and gives its block back.
    EnginePorts *ports = g_ports.load();
    if (!ports)
        return false;
    // The message travels in a shared holder: a queued call's functor must be
    // copyable, and the block must be given back once.
    auto holder = std::make_shared<PostedMessage>(std::move(posted));
    // True means queued, not delivered. With the instance as context, Qt discards the call if the
    // object is destroyed first, and the holder then still gives the block back.
    return QMetaObject::invokeMethod(
        ports, [ports, port, holder]() { ports->deliver(port, std::move(*holder)); }, Qt::QueuedConnection);
}

void EnginePorts::releaseObject(int64_t object)
{
    EnginePorts *ports = g_ports.load();
    if (!ports)
        return;
    std::lock_guard lock(ports->m_callbacksMutex);
    ports->m_callbacks.erase(object);
}

const CorvaneRuntimeApi *EnginePorts::runtimeApi()
{
    static const CorvaneRuntimeApi api{1, &EnginePorts::postMessage, &EnginePorts::releaseObject};
    return &api;
}

void EnginePorts::deliver(int64_t port, PostedMessage message)
{
    // The first test keeps a message for port 0 from matching while no callback port exists.
    if (m_callbackPort && port == m_callbackPort) {
        try {
            handleCallbackMessage(message);
        } catch (const std::exception &e) {
            qWarning("Engine callback message failed: %s", e.what());
        }
        return;
    }
    auto it = m_pending.find(port);
    if (it == m_pending.end())
        return; // the port is closed: its one message has arrived already
    // The entry goes before the caller is resumed, because the caller may open or close ports
    // while it runs. The local share keeps the reply alive meanwhile. Without a waiter the stored
    // message is picked up later by await_ready.
    auto pending = std::move(it->second);
    m_pending.erase(it);
    pending->message = std::move(message);
    if (pending->waiter)
        pending->waiter.resume();
}

void EnginePorts::handleCallbackMessage(const PostedMessage &message)
{
    if (message.kind != CorvaneMessageIntegers || message.integers.empty())
        throw EngineBridgeFailure("Unsupported message: " + message.describe());
    const auto &values = message.integers;
    // An invocation is the tag, a reference and a call id, so {kCallbackInvoke, 500, 7} runs the
    // callback behind reference 500 and answers call 7. A drop needs only the tag and the
    // reference.
    if (values[0] == kCallbackInvoke) {
        if (values.size() < 3)
            throw EngineStateError("Pattern matching error");
        invokeCallback(values[1], int32_t(values[2]));
    } else if (values[0] == kCallbackDrop && values.size() >= 2) {
        m_entryPoints.objectDrop()(uintptr_t(values[1]));
    } else {
        throw EngineBridgeFailure("Unsupported message: " + message.describe());
    }
}

void writeCallbackValue(WireWriter &w, const std::optional<std::string> &value)
{
    // An empty optional is still a success: the callback finished without a value.
    w.putRaw<uint8_t>(kCallbackAnswerValue);
    wireWrite(w, value);
}

void writeCallbackFailure(WireWriter &w, const std::string &text)
{
    w.putRaw<uint8_t>(kCallbackAnswerFailure);
    wireWrite(w, text);
}

void EnginePorts::invokeCallback(int64_t reference, int32_t callId)
{
    const int64_t object = m_entryPoints.objectDecode()(uintptr_t(reference));
    EngineCallback callback;
    {
        // The callback is copied out and the lock freed before it runs. It may then call
        // addCallback without a deadlock, and the engine may drop the entry during the call.
        std::lock_guard lock(m_callbacksMutex);
        auto it = m_callbacks.find(object);
        if (it != m_callbacks.end())
            callback = it->second;
    }
    // Everything the coroutine needs comes in as a by-value parameter, which is kept in its frame.
    // Captures would die with the lambda when invokeCallback returns, while the callback may still
    // be suspended.
    auto run = [](EngineEntryPoints *entry, EngineCallback fn, int32_t id) -> QCoro::Task<void> {
        std::optional<std::string> value;
        std::string failure;
        bool failed = false;
        try {
            // An id without an entry leaves the function empty. Throwing here sends a failure
            // answer, so the engine's call does not stay open.
            if (!fn)
                throw EngineBridgeFailure("The engine called a callback that is no longer registered");
            value = co_await fn();
        } catch (const std::exception &e) {
            failed = true;
            failure = std::string(e.what()) + "\n\n" + captureStackTrace();
        } catch (...) {
            failed = true;
            failure = "unknown failure\n\n" + captureStackTrace();
        }
        EngineArgumentBuffer buffer(*entry);
        if (failed)
            writeCallbackFailure(buffer.writer(), failure);
        else
            writeCallbackValue(buffer.writer(), value);
        const auto answer = entry->callbackResult();
        buffer.handOver([&](uint8_t *data, int32_t capacity, int32_t length) { answer(id, data, capacity, length); });
    };
    // The task is not kept: a QCoro task starts at once and its coroutine runs on after the task
    // object is gone.
    run(&m_entryPoints, std::move(callback), callId);
}

} // namespace corvane::engine
