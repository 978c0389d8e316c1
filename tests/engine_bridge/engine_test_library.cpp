/*
 * Stands between the binding and the real engine library, so tests can count calls, inspect
 * argument bytes and replace answers. ensureBound gives EngineLibrary a TappedLibraryFile, whose
 * constructor fills the table behind real() and whose lookup hands out wrappers for seven entry
 * points. The wrappers share the process-wide tap(): they update its counters and records, and its
 * switches decide whether a dispatch reaches the engine. The table must be filled before a wrapper
 * runs.
 */
#include "engine_test_library.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_ports.h"
#include "run_task.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvane::engine::testing {

namespace {

struct Real {
    engine_content_hash_fn contentHash = nullptr;
    engine_dispatch_async_fn dispatchAsync = nullptr;
    engine_dispatch_sync_fn dispatchSync = nullptr;
    engine_free_sync_result_fn freeSync = nullptr;
    engine_handle_retain_fn retain = nullptr;
    engine_handle_release_fn release = nullptr;
    engine_object_encode_fn objectEncode = nullptr;
};

Real &real()
{
    static Real r;
    return r;
}

int32_t tappedContentHash()
{
    // The real hash is fetched even when an override is set, because value_or evaluates its
    // argument first.
    return tap().contentHashOverride.value_or(real().contentHash());
}

void keepArguments(int32_t operation, uint8_t *buffer, int32_t capacity, int32_t length)
{
    tap().lastOperation = operation;
    tap().lastCapacity = capacity;
    // Copied, since the buffer is freed or handed to the engine right after this call.
    tap().lastArguments.assign(buffer, buffer + length);
}

void tappedDispatchAsync(int32_t operation, int64_t port, uint8_t *buffer, int32_t capacity, int32_t length)
{
    ++tap().dispatches;
    // Tested before capture, so withholding wins when both are set. Nothing is posted to the port,
    // which leaves the caller's task waiting.
    if (tap().withhold) {
        keepArguments(operation, buffer, capacity, length);
        std::free(buffer);
        return;
    }
    // Passing through hands the buffer on with the call; the paths that skip the engine have to
    // free it themselves.
    if (!tap().capture) {
        keepArguments(operation, buffer, capacity, length);
        real().dispatchAsync(operation, port, buffer, capacity, length);
        return;
    }
    keepArguments(operation, buffer, capacity, length);
    std::free(buffer); // the engine allocates with malloc
    const auto &reply = tap().reply;
    // The message points into tap().reply without owning a copy, so the reply must stay unchanged
    // while it is posted.
    CorvaneEngineMessage message{CorvaneMessageBytes, int32_t(reply.size()), reply.data(), nullptr, 0, nullptr};
    EnginePorts::postMessage(port, &message);
}

SyncResultBuffer tappedDispatchSync(int32_t operation, uint8_t *buffer, int32_t capacity, int32_t length)
{
    ++tap().dispatches;
    keepArguments(operation, buffer, capacity, length);
    // Applies with or without capture. The buffer is freed first because the rethrow leaves the
    // function at once.
    if (tap().syncDispatchFailure) {
        std::free(buffer);
        std::rethrow_exception(tap().syncDispatchFailure);
    }
    if (!tap().capture)
        return real().dispatchSync(operation, buffer, capacity, length);
    std::free(buffer);
    const auto &reply = tap().reply;
    // Allocated with malloc because tappedFreeSync passes the result to the engine to free. The
    // extra byte keeps the request above zero for an empty reply, where malloc may return null;
    // the reported size leaves it out.
    auto *data = static_cast<uint8_t *>(std::malloc(reply.size() + 1));
    std::memcpy(data, reply.data(), reply.size());
    return SyncResultBuffer{data, int32_t(reply.size()), 0};
}

void tappedFreeSync(SyncResultBuffer result)
{
    ++tap().syncFrees;
    real().freeSync(result);
}

void *tappedObjectEncode(int64_t object, int64_t port)
{
    void *reference = real().objectEncode(object, port);
    tap().lastObjectReference = int64_t(reinterpret_cast<intptr_t>(reference));
    return reference;
}

void tappedRetain(const void *session)
{
    ++tap().retains;
    real().retain(session);
}

void tappedRelease(const void *session)
{
    ++tap().releases;
    real().release(session);
}

} // namespace

// Lookups, the content hash override and the last object reference keep their values. Operation -1
// matches no table entry, so a dispatch that never happened cannot pass for an expected one.
void EngineTap::reset()
{
    retains = 0;
    releases = 0;
    syncFrees = 0;
    dispatches = 0;
    capture = false;
    withhold = false;
    syncDispatchFailure = nullptr;
    reply.clear();
    lastOperation = -1;
    lastCapacity = 0;
    lastArguments.clear();
}

EngineTap &tap()
{
    static EngineTap t;
    return t;
}

// The base class gets no library handle; m_real holds the opened library. These lookups go
// straight to m_real and so are not counted. Constructing another instance refills the same shared
// table.
TappedLibraryFile::TappedLibraryFile(const std::string &path)
    : EngineLibraryFile(nullptr, path), m_real(EngineLibraryFile::open(path))
{
    auto &r = real();
    r.contentHash = reinterpret_cast<engine_content_hash_fn>(m_real->lookup("engine_content_hash"));
    r.dispatchAsync = reinterpret_cast<engine_dispatch_async_fn>(m_real->lookup("engine_dispatch_async"));
    r.dispatchSync = reinterpret_cast<engine_dispatch_sync_fn>(m_real->lookup("engine_dispatch_sync"));
    r.freeSync = reinterpret_cast<engine_free_sync_result_fn>(m_real->lookup("engine_free_sync_result"));
    r.retain = reinterpret_cast<engine_handle_retain_fn>(m_real->lookup("engine_handle_retain"));
    r.release = reinterpret_cast<engine_handle_release_fn>(m_real->lookup("engine_handle_release"));
    r.objectEncode = reinterpret_cast<engine_object_encode_fn>(m_real->lookup("engine_object_encode"));
}

void *TappedLibraryFile::lookup(const char *name) const
{
    ++tap().lookups;
    const std::string n(name);
    if (n == "engine_content_hash")
        return reinterpret_cast<void *>(&tappedContentHash);
    if (n == "engine_dispatch_async")
        return reinterpret_cast<void *>(&tappedDispatchAsync);
    if (n == "engine_dispatch_sync")
        return reinterpret_cast<void *>(&tappedDispatchSync);
    if (n == "engine_free_sync_result")
        return reinterpret_cast<void *>(&tappedFreeSync);
    if (n == "engine_object_encode")
        return reinterpret_cast<void *>(&tappedObjectEncode);
    if (n == "engine_handle_retain")
        return reinterpret_cast<void *>(&tappedRetain);
    if (n == "engine_handle_release")
        return reinterpret_cast<void *>(&tappedRelease);
    return m_real->lookup(name);
}

std::string engineLibraryPath()
{
    auto path = findEngineLibrary();
    if (!path)
        throw std::runtime_error("libveskeditor.so not found beside the test binary");
    return *path;
}

void ensureBound()
{
    // A second init would throw, so later calls must stop here.
    if (!EngineLibrary::instance().isBound())
        EngineLibrary::instance().init(std::make_shared<TappedLibraryFile>(engineLibraryPath()));
}

ScopedFaults::ScopedFaults(const std::string &faults)
{
    setenv("VESKEDITOR_FAULTS", faults.c_str(), 1);
}

ScopedFaults::~ScopedFaults()
{
    // The variable is removed, not put back to an earlier value, so use one scope at a time.
    unsetenv("VESKEDITOR_FAULTS");
}

VeskEditorHandlePtr openBareSession()
{
    // Declared before the call so that the variable stays set until runTask has finished the
    // import.
    ScopedFaults faults("118=session");
    auto [handle, files] = corvane::testing::runTask(
        VeskEditorHandle::importRecording("/a.wav", "/t.json", "/dir", std::nullopt, std::nullopt, std::nullopt));
    return handle;
}

} // namespace corvane::engine::testing
