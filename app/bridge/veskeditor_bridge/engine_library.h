#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "engine_abi/protocol.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

class EngineApi;

// An engine library opened by path. Entry points are looked up by name;
// a missing one fails with the loader's text, the library's description
// ("by open(" path ")") and the stack of the lookup.
class CORVANE_APP_EXPORT EngineLibraryFile {
public:
    // Opens the library at `path`; fails with EngineBridgeFailure.
    static std::shared_ptr<EngineLibraryFile> open(const std::string &path);
    virtual ~EngineLibraryFile();

    virtual void *lookup(const char *name) const;
    const std::string &description() const { return m_description; }
    const std::string &path() const { return m_path; }

protected:
    EngineLibraryFile(void *handle, std::string path);

private:
    void *m_handle;
    std::string m_path;
    std::string m_description;
};

// Where the application looks for libveskeditor.so: beside the running
// executable, then in ../lib.
CORVANE_APP_EXPORT std::vector<std::string> engineLibraryCandidates();
CORVANE_APP_EXPORT std::optional<std::string> findEngineLibrary();

// The entry points of the bound library, each resolved on first use.
class CORVANE_APP_EXPORT EngineEntryPoints {
public:
    explicit EngineEntryPoints(std::shared_ptr<EngineLibraryFile> library) : m_library(std::move(library)) {}

    engine_buffer_new_fn bufferNew();
    engine_buffer_resize_fn bufferResize();
    engine_dispatch_async_fn dispatchAsync();
    engine_dispatch_sync_fn dispatchSync();
    engine_free_sync_result_fn freeSyncResult();
    engine_object_encode_fn objectEncode();
    engine_object_decode_fn objectDecode();
    engine_object_drop_fn objectDrop();
    engine_callback_result_fn callbackResult();

    const EngineLibraryFile &library() const { return *m_library; }

private:
    template<typename Fn>
    Fn resolve(Fn &slot, const char *name);

    std::shared_ptr<EngineLibraryFile> m_library;
    std::mutex m_mutex;
    engine_buffer_new_fn m_bufferNew = nullptr;
    engine_buffer_resize_fn m_bufferResize = nullptr;
    engine_dispatch_async_fn m_dispatchAsync = nullptr;
    engine_dispatch_sync_fn m_dispatchSync = nullptr;
    engine_free_sync_result_fn m_freeSyncResult = nullptr;
    engine_object_encode_fn m_objectEncode = nullptr;
    engine_object_decode_fn m_objectDecode = nullptr;
    engine_object_drop_fn m_objectDrop = nullptr;
    engine_callback_result_fn m_callbackResult = nullptr;
};

// The two entry points of the session handle, resolved on first use.
class CORVANE_APP_EXPORT EngineSymbols {
public:
    explicit EngineSymbols(std::shared_ptr<EngineLibraryFile> library) : m_library(std::move(library)) {}
    engine_handle_retain_fn retain();
    engine_handle_release_fn release();
    // The raw address of engine_handle_release, for use as a release hook.
    void *releaseAddress() { return reinterpret_cast<void *>(release()); }

private:
    std::shared_ptr<EngineLibraryFile> m_library;
    std::mutex m_mutex;
    engine_handle_retain_fn m_retain = nullptr;
    engine_handle_release_fn m_release = nullptr;
};

// The one process-wide binding of the engine library.
class CORVANE_APP_EXPORT EngineLibrary {
public:
    static EngineLibrary &instance();

    // Binds a library the caller has opened: checks its content hash, sets up
    // message posting and the shutdown hook. Fails with EngineStateError when
    // already bound or when the library was built from another operation
    // table; a failure leaves the binding unbound.
    void init(std::shared_ptr<EngineLibraryFile> library);

    bool isBound() const;
    // The operation table; fails with the not-initialised state error.
    EngineApi &api() const;

    // Shuts the engine down once its work is done: its worker threads finish,
    // then every call it still owes fails with the shut-down state error, as
    // does every asynchronous call made afterwards. Runs when the application
    // object goes away; a second run does nothing more.
    void shutDown();

private:
    EngineLibrary() = default;
    std::unique_ptr<EngineApi> m_api;
};

} // namespace corvane::engine
