#include "app/services/engine/vesk_editor_runtime.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"

#include <QCoroSignal>

#include <exception>
#include <stdexcept>

namespace corvane {

namespace {

struct RuntimeState {
    bool initialized = false;
    bool initializing = false;
    std::exception_ptr lastFailure;
    detail::VeskEditorRuntimeSignals *notifier = nullptr;
};

RuntimeState &runtimeState()
{
    static RuntimeState s;
    if (!s.notifier)
        s.notifier = new detail::VeskEditorRuntimeSignals; // lives for the process
    return s;
}

QCoro::Task<void> startEngine()
{
    auto &library = engine::EngineLibrary::instance();
    // A failed start-up after binding leaves the library bound; it is not
    // bound a second time.
    if (!library.isBound()) {
        const auto path = engine::findEngineLibrary();
        if (!path) {
            const auto candidates = engine::engineLibraryCandidates();
            throw std::runtime_error("libveskeditor.so not found at "
                                     + (candidates.empty() ? std::string("(no candidate)") : candidates.front())
                                     + ".");
        }
        library.init(engine::EngineLibraryFile::open(*path));
    }
    co_await library.api().installPanicHook();
}

} // namespace

bool VeskEditorRuntime::isInitialized() { return runtimeState().initialized; }

QCoro::Task<void> VeskEditorRuntime::ensureInitialized()
{
    RuntimeState &s = runtimeState();
    if (s.initialized)
        co_return;
    if (s.initializing) {
        co_await qCoro(s.notifier, &detail::VeskEditorRuntimeSignals::finished);
        if (s.initialized)
            co_return;
        std::rethrow_exception(s.lastFailure);
    }
    s.initializing = true;
    std::exception_ptr failure;
    try {
        co_await startEngine();
        s.initialized = true;
    } catch (...) {
        failure = std::current_exception();
    }
    s.initializing = false;
    s.lastFailure = failure;
    emit s.notifier->finished();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvane
