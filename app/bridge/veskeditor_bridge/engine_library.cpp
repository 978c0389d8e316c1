/*
 * Loads the engine's shared library, resolves its functions by name and manages the process-wide
 * binding from start to shutdown. The caller locates and opens a library, then passes it to init,
 * which compares operation table hashes before building the call table and connecting message
 * posting. Other entry points are looked up on first use and cached under a lock. Shutdown runs at
 * most once through the engine, then closes the ports on which replies are still awaited.
 */
#include "app/bridge/veskeditor_bridge/engine_library.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <atomic>

namespace corvane::engine {

// `path` is moved into m_path before m_description reads it, which relies on m_path being declared
// first. "/opt/x.so" gives "by open(/opt/x.so)".
EngineLibraryFile::EngineLibraryFile(void *handle, std::string path)
    : m_handle(handle), m_path(std::move(path)), m_description("by open(" + m_path + ")")
{
}

EngineLibraryFile::~EngineLibraryFile() = default; // never unloaded: engine threads may still run

std::shared_ptr<EngineLibraryFile> EngineLibraryFile::open(const std::string &path)
{
    // RTLD_NOW resolves the library's undefined symbols at once, so a missing dependency fails
    // here and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries
    // loaded afterwards.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        throw EngineBridgeFailure("Failed to load the engine library at " + path + ": " + (error ? error : "unknown error"));
    }
    // The constructor is protected, so std::make_shared could not reach it.
    return std::shared_ptr<EngineLibraryFile>(new EngineLibraryFile(handle, path));
}

void *EngineLibraryFile::lookup(const char *name) const
{
    // Clears any older loader error, so that the text read after a failed lookup belongs to this
    // symbol.
    dlerror();
    void *symbol = dlsym(m_handle, name);
    if (!symbol) {
        const char *error = dlerror();
        throw EngineBridgeFailure(std::string("Failed to lookup symbol '") + name + "': " + (error ? error : "not found")
            + " (" + m_description + ")\n" + captureStackTrace());
    }
    return symbol;
}

std::vector<std::string> engineLibraryCandidates()
{
    // Needs a live QCoreApplication. With the executable in /opt/app/bin, the candidates are
    // /opt/app/bin/libveskeditor.so and then /opt/app/lib/libveskeditor.so.
    const QString dir = QCoreApplication::applicationDirPath();
    return {
        QDir::cleanPath(dir + "/libveskeditor.so").toStdString(),
        QDir::cleanPath(dir + "/../lib/libveskeditor.so").toStdString(),
    };
}

std::optional<std::string> findEngineLibrary()
{
    // The first existing file wins; a directory of that name is passed over. Whether the file can
    // be loaded only shows in open().
    for (const auto &candidate : engineLibraryCandidates())
        if (QFileInfo(QString::fromStdString(candidate)).isFile())
            return candidate;
    return std::nullopt;
}

// One mutex guards all slots, so concurrent first uses look a name up once. If the lookup throws,
// the slot stays null and the next call tries again.
template<typename Fn>
Fn EngineEntryPoints::resolve(Fn &slot, const char *name)
{
    std::lock_guard lock(m_mutex);
    if (!slot)
        slot = reinterpret_cast<Fn>(m_library->lookup(name));
    return slot;
}

engine_buffer_new_fn EngineEntryPoints::bufferNew() { return resolve(m_bufferNew, "engine_buffer_new"); }
engine_buffer_resize_fn EngineEntryPoints::bufferResize() { return resolve(m_bufferResize, "engine_buffer_resize"); }
engine_dispatch_async_fn EngineEntryPoints::dispatchAsync() { return resolve(m_dispatchAsync, "engine_dispatch_async"); }
engine_dispatch_sync_fn EngineEntryPoints::dispatchSync() { return resolve(m_dispatchSync, "engine_dispatch_sync"); }
engine_free_sync_result_fn EngineEntryPoints::freeSyncResult() { return resolve(m_freeSyncResult, "engine_free_sync_result"); }
engine_object_encode_fn EngineEntryPoints::objectEncode() { return resolve(m_objectEncode, "engine_object_encode"); }
engine_object_decode_fn EngineEntryPoints::objectDecode() { return resolve(m_objectDecode, "engine_object_decode"); }
engine_object_drop_fn EngineEntryPoints::objectDrop() { return resolve(m_objectDrop, "engine_object_drop"); }
engine_callback_result_fn EngineEntryPoints::callbackResult() { return resolve(m_callbackResult, "engine_callback_result"); }

engine_handle_retain_fn EngineSymbols::retain()
{
    std::lock_guard lock(m_mutex);
    if (!m_retain)
        m_retain = reinterpret_cast<engine_handle_retain_fn>(m_library->lookup("engine_handle_retain"));
    return m_retain;
}

engine_handle_release_fn EngineSymbols::release()
{
    std::lock_guard lock(m_mutex);
    if (!m_release)
        m_release = reinterpret_cast<engine_handle_release_fn>(m_library->lookup("engine_handle_release"));
    return m_release;
}

namespace {

// Taken out by exchange in shutDown(), so the engine's shutdown function is called at most once
// even if shutDown() runs again.
std::atomic<engine_shutdown_fn> g_shutdown{nullptr};
std::atomic<bool> g_shutdownRegistered{false};

// A plain function, because qAddPostRoutine takes a function pointer without context.
void runEngineShutdown()
{
    EngineLibrary::instance().shutDown();
}

} // namespace

EngineLibrary &EngineLibrary::instance()
{
    static EngineLibrary library;
    return library;
}

bool EngineLibrary::isBound() const
{
    return m_api != nullptr;
}

EngineApi &EngineLibrary::api() const
{
    if (!m_api)
        throw notInitializedError();
    return *m_api;
}

void EngineLibrary::shutDown()
{
    // The engine's workers are joined first: once its shutdown returns, no
    // thread of the engine posts a reply any more, so what is still awaited
    // now will never come.
    if (auto fn = g_shutdown.exchange(nullptr))
        fn(nullptr);
    // The table stays in place after closing, so isBound() remains true and api() still returns
    // it.
    if (m_api)
        m_api->ports().closeAll();
}

void EngineLibrary::init(std::shared_ptr<EngineLibraryFile> library)
{
    // m_api is read and written without a lock, so init must finish before other threads use the
    // binding.
    if (m_api)
        throw EngineStateError("The engine binding is already initialised and must not be initialised twice.");
    if (!library)
        throw EngineStateError("No engine library given.");

    // The hash is compared before any other engine function is called, since a differing table
    // could give the same operation id another meaning.
    const auto contentHash = reinterpret_cast<engine_content_hash_fn>(library->lookup("engine_content_hash"));
    const int32_t engineHash = contentHash();
    if (engineHash != kOperationTableHash)
        throw EngineStateError("Content hash mismatch: the binding expects " + std::to_string(kOperationTableHash)
            + " but the engine library reports " + std::to_string(engineHash)
            + "; the binding and the engine were built from different code.");

    // Held locally until everything has succeeded; an exception below destroys it and leaves m_api
    // null.
    auto api = std::make_unique<EngineApi>(library);
    // All three lookups come before the first of these functions is called, so a missing symbol
    // fails before the engine has been given any pointer.
    const auto storePost = reinterpret_cast<engine_store_post_message_fn>(library->lookup("engine_store_post_message"));
    const auto initApi = reinterpret_cast<engine_init_api_fn>(library->lookup("engine_init_api"));
    const auto shutdownCallback = reinterpret_cast<engine_shutdown_callback_fn>(library->lookup("engine_shutdown_callback"));
    storePost(&EnginePorts::postMessage);
    (void)initApi(const_cast<CorvaneRuntimeApi *>(EnginePorts::runtimeApi()));
    if (!g_shutdownRegistered.exchange(true)) {
        g_shutdown.store(shutdownCallback());
        // Runs when the application object goes away.
        qAddPostRoutine(&runEngineShutdown);
    }
    // Published last: from here on isBound() is true and api() stops throwing.
    m_api = std::move(api);
}

} // namespace corvane::engine
