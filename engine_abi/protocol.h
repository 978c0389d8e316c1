#pragma once

// The C interface between the application and the engine library: entry
// point signatures, the in-memory form of posted messages and the table of
// application functions handed to the engine at start-up.

#include <cstdint>

extern "C" {

// The application's post function: copies `message` (an EngineMessage) and
// delivers it to `port` on the application's event loop. Callable from any
// thread. Returns false when the message could not be queued.
typedef bool (*CorvanePostFn)(int64_t port, const void *message);

// One message posted by the engine. Without `releaseBytes` the engine owns
// the memory and it stays valid only for the duration of the post call, so
// the application copies it. With `releaseBytes` the engine hands the block
// of `bytes` over: the application keeps it instead of copying it and calls
// `releaseBytes` with it exactly once when it is done, also when the post
// fails; the engine does not touch the block after the post.
struct CorvaneEngineMessage {
    int32_t kind;          // CorvaneMessageKind
    int32_t length;        // bytes in `bytes`, or entries in `integers`
    const uint8_t *bytes;  // Bytes and Pair
    const int64_t *integers; // Integers
    int64_t action;        // Pair: the first element
    void (*releaseBytes)(const uint8_t *bytes); // Bytes: set when the block is handed over
};

enum CorvaneMessageKind : int32_t {
    CorvaneMessageBytes = 0,    // a byte message: action byte then payload
    CorvaneMessageIntegers = 1, // a list of integers (callback requests)
    CorvaneMessagePair = 2,     // a two-element list (action, text payload bytes)
};

// Application functions the engine may call, handed over by engine_init_api.
struct CorvaneRuntimeApi {
    int32_t version;
    CorvanePostFn post;
    // Drops the application's entry for a persistent object reference.
    void (*releaseObject)(int64_t object);
};

// A synchronous result: the reply bytes (owned by the engine until
// engine_free_sync_result) and their length.
struct SyncResultBuffer {
    uint8_t *data;
    int32_t length;
    int32_t padding;
};
static_assert(sizeof(SyncResultBuffer) == 16, "SyncResultBuffer is 16 bytes");

typedef int32_t (*engine_content_hash_fn)(void);
typedef void (*engine_store_post_message_fn)(CorvanePostFn post);
typedef intptr_t (*engine_init_api_fn)(void *runtimeApi);
typedef void (*engine_shutdown_fn)(void *);
typedef engine_shutdown_fn (*engine_shutdown_callback_fn)(void);
typedef uint8_t *(*engine_buffer_new_fn)(int32_t capacity);
typedef uint8_t *(*engine_buffer_resize_fn)(uint8_t *buffer, int32_t oldCapacity, int32_t newCapacity);
typedef void (*engine_dispatch_async_fn)(int32_t operation, int64_t port, uint8_t *buffer, int32_t capacity, int32_t length);
typedef SyncResultBuffer (*engine_dispatch_sync_fn)(int32_t operation, uint8_t *buffer, int32_t capacity, int32_t length);
typedef void (*engine_free_sync_result_fn)(SyncResultBuffer result);
typedef void *(*engine_object_encode_fn)(int64_t object, int64_t port);
typedef int64_t (*engine_object_decode_fn)(uintptr_t reference);
typedef void (*engine_object_drop_fn)(uintptr_t reference);
typedef void (*engine_callback_result_fn)(int32_t callId, uint8_t *buffer, int32_t capacity, int32_t length);
typedef void (*engine_handle_retain_fn)(const void *session);
typedef void (*engine_handle_release_fn)(const void *session);
typedef int32_t (*veskeditor_codegen_content_hash_fn)(void);
}

namespace corvane::engine {

// The first byte of every reply.
enum class ReplyAction : uint8_t { Success = 0, Error = 1, EndOfStream = 2, Panic = 3 };

// Callback requests the engine posts to the callback port, as integer lists:
// (1, reference, call id) invokes, (0, reference) drops.
inline constexpr int64_t kCallbackInvoke = 1;
inline constexpr int64_t kCallbackDrop = 0;

// Callback answers: tag 0 then Option<String>, or tag 1 then the failure text.
inline constexpr uint8_t kCallbackAnswerValue = 0;
inline constexpr uint8_t kCallbackAnswerFailure = 1;

} // namespace corvane::engine
