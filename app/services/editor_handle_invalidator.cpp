/*
 * Forwards each storage or sync request to a callback kept in one process-wide Hooks value. The
 * setters fill its slots and each operation looks up its slot when it runs, so a replaced hook
 * takes effect from the next call. Apart from currentlyLoadedRecordingId, which turns a failure
 * into no id, the operations pass a hook's failure on to their caller.
 */
#include "app/services/editor_handle_invalidator.h"

namespace corvane {

namespace {

struct Hooks {
    EditorHandleInvalidator::RecordingHook invalidate;
    EditorHandleInvalidator::PendingWorkTest pendingWork;
    EditorHandleInvalidator::RecordingHook disposeIfHolding;
    EditorHandleInvalidator::LoadedRecordingHook loadedRecording;
    EditorHandleInvalidator::DisposeAllHook disposeAll;
};

Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

} // namespace

void EditorHandleInvalidator::setInvalidateHook(RecordingHook hook) { hooks().invalidate = std::move(hook); }
void EditorHandleInvalidator::setPendingWorkHook(PendingWorkTest hook) { hooks().pendingWork = std::move(hook); }
void EditorHandleInvalidator::setDisposeIfHoldingHook(RecordingHook hook)
{
    hooks().disposeIfHolding = std::move(hook);
}
void EditorHandleInvalidator::setLoadedRecordingHook(LoadedRecordingHook hook)
{
    hooks().loadedRecording = std::move(hook);
}
void EditorHandleInvalidator::setDisposeAllHook(DisposeAllHook hook) { hooks().disposeAll = std::move(hook); }

QCoro::Task<void> EditorHandleInvalidator::invalidateForRecording(QString recordingId)
{
    // A copy of the hook stays in this coroutine while the hook's task runs, so replacing or
    // resetting the hooks meanwhile doesn't destroy the callable in use.
    const auto hook = hooks().invalidate;
    if (hook)
        co_await hook(std::move(recordingId));
}

QCoro::Task<void> EditorHandleInvalidator::disposeForRecording(QString recordingId)
{
    const auto hook = hooks().disposeIfHolding;
    if (hook)
        co_await hook(std::move(recordingId));
}

QCoro::Task<std::optional<QString>> EditorHandleInvalidator::currentlyLoadedRecordingId()
{
    const auto hook = hooks().loadedRecording;
    if (!hook)
        co_return std::nullopt;
    // The await has to be inside the try block: the hook's task can fail after it has suspended,
    // and that too must answer none.
    try {
        co_return co_await hook();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> EditorHandleInvalidator::disposeAll()
{
    const auto hook = hooks().disposeAll;
    if (hook)
        co_await hook();
}

QCoro::Task<bool> EditorHandleInvalidator::hasPendingWork(QString recordingId)
{
    const auto hook = hooks().pendingWork;
    if (!hook)
        co_return false;
    auto asking = hook(std::move(recordingId));
    co_return co_await std::move(asking);
}

bool EditorHandleInvalidator::hooksInstalled()
{
    const Hooks &h = hooks();
    return h.invalidate && h.pendingWork && h.disposeIfHolding && h.loadedRecording && h.disposeAll;
}

void EditorHandleInvalidator::resetForTesting() { hooks() = Hooks{}; }

} // namespace corvane
