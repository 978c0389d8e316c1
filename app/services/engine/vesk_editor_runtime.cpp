/*
 * Brings the engine library from a file path to a usable state. ensureInitialized lets one caller
 * through to startEngine, which picks the file, opens it on a worker thread, binds it, compares
 * its operation-table hash and installs the panic hook; other callers wait on a signal for the
 * outcome. The flags, the last failure and the notifier live in one RuntimeState without a lock,
 * so ensureInitialized must be called from a single thread.
 */
#include "app/services/engine/vesk_editor_runtime.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/utils/after_paint.h"
#include "engine_abi/operations.h"
#include "engine_abi/protocol.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>

namespace corvane {

namespace {

struct RuntimeState {
    bool initialized = false;
    bool initializing = false;
    std::exception_ptr lastFailure;
    std::vector<std::string> candidatesOverride;
    detail::VeskEditorRuntimeSignals *notifier = nullptr;
};

RuntimeState &runtimeState()
{
    static RuntimeState s;
    if (!s.notifier)
        s.notifier = new detail::VeskEditorRuntimeSignals; // lives for the process
    return s;
}

std::string resolveLibraryPath()
{
    const RuntimeState &s = runtimeState();
    const auto candidates = s.candidatesOverride.empty() ? engine::engineLibraryCandidates() : s.candidatesOverride;
    // The first candidate that is an existing file wins. The search is repeated at each start-up
    // attempt, so a library installed after a failure can be found.
    for (const auto &candidate : candidates)
        if (QFileInfo(QString::fromStdString(candidate)).isFile())
            return candidate;
    throw std::runtime_error(VeskEditorRuntime::libraryMissingText(candidates));
}

QCoro::Task<void> startEngine()
{
    const std::string path = resolveLibraryPath();
    auto &library = engine::EngineLibrary::instance();
    // A start-up that failed after binding leaves the library bound; it is
    // not bound a second time.
    if (!library.isBound()) {
        // Mapping and relocating the engine with its decoder libraries takes
        // long enough to hold up the window's frames, so it runs on a worker
        // thread, and only once the frame the window has pending is drawn:
        // while the loader maps the engine no thread of the process can start
        // (a new thread's storage waits for the loader), and drawing may
        // start one. The binding itself happens back on this thread.
        co_await afterNextPaint(std::chrono::milliseconds(100));
        using Opened = std::pair<std::shared_ptr<engine::EngineLibraryFile>, std::exception_ptr>;
        // The worker hands its exception back as a value beside the file, so that it can be
        // rethrown on the calling side with its type intact.
        QFuture<Opened> opening = QtConcurrent::run([path]() -> Opened {
            try {
                return {engine::EngineLibraryFile::open(path), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        });
        const Opened opened = co_await std::move(opening);
        if (opened.second)
            std::rethrow_exception(opened.second);
        // Checked again because the awaits above let other code run, which may have bound the
        // library meanwhile.
        if (!library.isBound())
            library.init(opened.first);
    }
    // The hash is compared before this function calls its first engine operation, and also when an
    // earlier attempt had already bound the library.
    VeskEditorRuntime::checkBindingHash(path);
    co_await library.api().installPanicHook();
}

} // namespace

std::string VeskEditorRuntime::libraryMissingText(const std::vector<std::string> &candidates)
{
    return std::string("libveskeditor.so") + " not found at "
        + (candidates.empty() ? std::string("(no candidate path)") : candidates.front()) + ".\n"
        + "Make sure it is installed beside the Corvane_Studio executable or in its \"../lib\" folder.";
}

void VeskEditorRuntime::checkBindingHash(const std::string &path)
{
    int32_t value = 0;
    try {
        const auto file = engine::EngineLibraryFile::open(path);
        const auto read =
            reinterpret_cast<veskeditor_codegen_content_hash_fn>(file->lookup("veskeditor_codegen_content_hash"));
        value = read();
    } catch (const std::exception &e) {
        throw engine::EngineStateError(
            std::string("veskeditor binding-hash check failed: could not read veskeditor_codegen_content_hash from "
                        "the native engine (native engine predates the binding-hash check; bump the veskeditor "
                        "submodule). Underlying error: ")
            + e.what());
    }
    // Outside the try block, so a mismatch keeps its own message instead of being reported as an
    // unreadable hash.
    if (value != engine::kOperationTableHash)
        throw engine::EngineStateError("veskeditor binding-hash check failed: the native engine reports "
                                       + std::to_string(value) + " but the binding expects "
                                       + std::to_string(engine::kOperationTableHash)
                                       + "; the loaded engine and the operation table were built from different "
                                         "code and must both be rebuilt.");
}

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
    // No suspension lies between the test of initializing and this line, so a second call can't
    // slip in and start the engine twice.
    s.initializing = true;
    std::exception_ptr failure;
    try {
        co_await startEngine();
        s.initialized = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The outcome is stored before the signal goes out, because a resumed waiter reads it and may
    // itself start a new attempt. The local failure keeps this caller's result apart from such an
    // attempt.
    s.initializing = false;
    s.lastFailure = failure;
    emit s.notifier->finished();
    if (failure)
        std::rethrow_exception(failure);
}

void VeskEditorRuntime::setLibraryCandidatesForTesting(std::vector<std::string> candidates)
{
    runtimeState().candidatesOverride = std::move(candidates);
}

// The next start-up finds the library bound, skips the opening, and repeats the hash check and the
// panic hook.
void VeskEditorRuntime::resetForTesting() { runtimeState().initialized = false; }

} // namespace corvane
