// The entry points of libveskeditor that the application's binding calls.

#include "engine/dispatcher.h"
#include "engine/runtime.h"
#include "engine/session.h"
#include "engine_abi/operations.h"
#include "engine_abi/protocol.h"

#include <cstdlib>
#include <cstring>

// C linkage keeps the symbol names unmangled so they can be looked up by name, and default
// visibility exports them even if the library is built with hidden symbols.
#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

using namespace corvane::engine;

namespace {

void shutdownEngine(void *)
{
    Runtime::instance().shutdown();
}

void postReply(int64_t port, Reply reply)
{
    if (reply.isPair)
        Runtime::instance().postPair(port, reply.pairAction, reply.pairText);
    else
        Runtime::instance().postBytes(port, std::move(reply.bytes));
}

// Lengths that contradict each other give 0, so the operation sees empty input and nothing is read
// past the buffer. A length of 80 with capacity 64 gives 0, not 64.
size_t checkedLength(uint8_t *buffer, int32_t capacity, int32_t length)
{
    if (!buffer || length < 0 || capacity < 0 || length > capacity)
        return 0;
    return size_t(length);
}

} // namespace

VESK_EXPORT int32_t engine_content_hash(void)
{
    return kOperationTableHash;
}

// Returns the same constant as engine_content_hash, so the two names cannot disagree.
VESK_EXPORT int32_t veskeditor_codegen_content_hash(void)
{
    return kOperationTableHash;
}

VESK_EXPORT void engine_store_post_message(CorvanePostFn post)
{
    Runtime::instance().setPostFunction(post);
}

VESK_EXPORT intptr_t engine_init_api(void *runtimeApi)
{
    Runtime::instance().setRuntimeApi(static_cast<const CorvaneRuntimeApi *>(runtimeApi));
    return 0;
}

VESK_EXPORT engine_shutdown_fn engine_shutdown_callback(void)
{
    return &shutdownEngine;
}

// Asks for at least one byte, because malloc(0) may return null and would look like a failed
// allocation. The block must come from malloc: the dispatch functions release it with free.
VESK_EXPORT uint8_t *engine_buffer_new(int32_t capacity)
{
    return static_cast<uint8_t *>(std::malloc(size_t(capacity > 0 ? capacity : 1)));
}

// The old pointer is invalid after a successful resize. If realloc returns null, the old block is
// still allocated and still belongs to the caller.
VESK_EXPORT uint8_t *engine_buffer_resize(uint8_t *buffer, int32_t oldCapacity, int32_t newCapacity)
{
    (void)oldCapacity;
    return static_cast<uint8_t *>(std::realloc(buffer, size_t(newCapacity > 0 ? newCapacity : 1)));
}

// Takes ownership of the buffer; the caller must not touch it after this call.
VESK_EXPORT void engine_dispatch_async(int32_t operation, int64_t port, uint8_t *buffer, int32_t capacity, int32_t length)
{
    const size_t size = checkedLength(buffer, capacity, length);
    // Faults are read here, on the caller's thread, so tests that change
    // the environment never race a worker.
    auto fault = faultFor(operation);
    // Must come before submit: once the job is queued, a worker may already have run it and freed
    // the buffer.
    acceptOperation(operation, buffer, size);
    Runtime::instance().submit([operation, port, buffer, size, fault = std::move(fault)] {
        Reply reply = runOperation(operation, buffer, size, fault);
        std::free(buffer);
        postReply(port, std::move(reply));
    });
}

// Runs the operation on the calling thread and frees the argument buffer. The caller owns the
// returned block and gives it back through engine_free_sync_result.
VESK_EXPORT SyncResultBuffer engine_dispatch_sync(int32_t operation, uint8_t *buffer, int32_t capacity, int32_t length)
{
    const size_t size = checkedLength(buffer, capacity, length);
    Reply reply = runOperation(operation, buffer, size, faultFor(operation));
    std::free(buffer);
    SyncResultBuffer result{nullptr, 0, 0};
    if (reply.isPair) {
        // The synchronous road carries bytes only: report the list's text as a crash.
        VectorWriter w;
        w.putRaw<uint8_t>(uint8_t(ReplyAction::Panic));
        wireWrite(w, reply.pairText);
        const auto bytes = w.bytes();
        // Copied into a malloc block because the writer's own bytes end with this scope and the
        // result is released with free.
        result.data = static_cast<uint8_t *>(std::malloc(bytes.size()));
        std::memcpy(result.data, bytes.data(), bytes.size());
        result.length = int32_t(bytes.size());
        return result;
    }
    // The reply's own block is handed over as it is.
    result.length = int32_t(reply.bytes.size());
    // An empty reply, as from the fault "reply:" without digits, still gets a block, so data is
    // not null merely because length is 0.
    result.data = reply.bytes.empty() ? static_cast<uint8_t *>(std::malloc(1)) : reply.bytes.release();
    return result;
}

VESK_EXPORT void engine_free_sync_result(SyncResultBuffer result)
{
    std::free(result.data);
}

VESK_EXPORT void *engine_object_encode(int64_t object, int64_t port)
{
    return reinterpret_cast<void *>(Runtime::instance().encodeObject(object, port));
}

VESK_EXPORT int64_t engine_object_decode(uintptr_t reference)
{
    return Runtime::instance().decodeObject(reference);
}

VESK_EXPORT void engine_object_drop(uintptr_t reference)
{
    Runtime::instance().dropObject(reference);
}

VESK_EXPORT void engine_callback_result(int32_t callId, uint8_t *buffer, int32_t capacity, int32_t length)
{
    const size_t size = checkedLength(buffer, capacity, length);
    // Copied before the buffer is freed, since the answer outlives it. A rejected length gives an
    // empty answer, which is still delivered.
    std::vector<uint8_t> answer(buffer, buffer + size);
    std::free(buffer);
    Runtime::instance().deliverCallbackResult(callId, std::move(answer));
}

// An operation on a session uses up one reference through its Call, so a caller that keeps using
// the handle needs one for itself. Pointers the lookup does not find are ignored.
VESK_EXPORT void engine_handle_retain(const void *session)
{
    if (Session *s = Session::lookup(reinterpret_cast<uint64_t>(session)))
        s->retain();
}

VESK_EXPORT void engine_handle_release(const void *session)
{
    if (Session *s = Session::lookup(reinterpret_cast<uint64_t>(session)))
        s->release();
}
