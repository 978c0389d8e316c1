/*
 * Defines the handle-level operations by expanding the shared operation list, and manages the
 * engine reference that a handle owns. Each generated function checks that the library is bound
 * and then forwards to the EngineApi function of the same name. The form of an operation selects
 * where it is defined, and its mode selects how a failed check reaches the caller. Handles come
 * from adopt, which wraps a pointer from a reply, and their destructor gives the reference back.
 */
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"

#include <mutex>

namespace corvane::engine {

namespace {

// An operation called before the binding is initialised fails at once,
// before anything is encoded.
template<typename T>
QCoro::Task<T> notInitializedTask()
{
    // The co_return below makes this a coroutine, so the exception is stored in the task and
    // appears when the caller awaits it. Without it the throw would leave directly from the call.
    throw notInitializedError();
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

} // namespace

// Shared by every handle: created with the first one, from the bound library.
struct VeskEditorHandleImpl::ReleaseData {
    engine_handle_retain_fn retain = nullptr;
    engine_handle_release_fn release = nullptr;
    void *releaseAddress = nullptr;
};

VeskEditorHandlePtr VeskEditorHandleImpl::adopt(const HandleResult &result)
{
    static std::mutex mutex;
    static std::optional<ReleaseData> data;
    {
        std::lock_guard lock(mutex);
        // Filled once and not changed afterwards, so reading it below needs no lock. If the
        // library lookup throws, it stays empty and the next call tries again.
        if (!data) {
            EngineApi &api = EngineLibrary::instance().api();
            data = ReleaseData{api.symbols().retain(), api.symbols().release(), api.symbols().releaseAddress()};
        }
    }
    // The constructor is private, so a standard make function could not reach it.
    return VeskEditorHandlePtr(new VeskEditorHandleImpl(result.pointer, result.sizeHint, *data));
}

// Takes the reference over without retaining it, so one reference from the engine must be wrapped
// only once; two handles on it would release it twice.
VeskEditorHandleImpl::VeskEditorHandleImpl(uint64_t pointer, int32_t sizeHint, const ReleaseData &release)
    : m_pointer(pointer), m_sizeHint(sizeHint), m_release(release.release)
{
}

VeskEditorHandleImpl::~VeskEditorHandleImpl()
{
    if (m_release)
        m_release(reinterpret_cast<const void *>(m_pointer));
}

// Arguments handed on to EngineApi: the handle, the caller's arguments and
// the constants the handle-level method fills in.
#define CORVANE_FWD_H(T, n, v) , *this
// Each argument that is passed on brings a leading comma, and CORVANE_FWD removes the first: a
// handle, an argument x and a constant 5 give ", *this , x , 5" and then "*this, x, 5".
#define CORVANE_FWD_A(T, n, v) , n
#define CORVANE_FWD_C(T, n, v) , v
#define CORVANE_FWD_X(T, n, v)
#define CORVANE_FWD_CB(T, n, v) , n
#define CORVANE_FWD_END(T, n, v)
// Two walkers name each other in turn, because the preprocessor does not expand a macro again
// inside its own expansion.
#define CORVANE_FWD_WALK_A(k, T, n, v) CORVANE_FWD_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_FWD_WALK_B)
#define CORVANE_FWD_WALK_B(k, T, n, v) CORVANE_FWD_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_FWD_WALK_A)
#define CORVANE_FWD(ARGS) CORVANE_DROP_FIRST(CORVANE_WALK(CORVANE_FWD_WALK_A, ARGS))

// The check comes before api() is touched, and its failure travels in the returned task like a
// failure of the operation itself.
#define CORVANE_BOUND_CALL_Async(R_, name_, ...)                                                                  \
    if (!EngineLibrary::instance().isBound())                                                                     \
        return notInitializedTask<BindingResult<R_>>();                                                           \
    return EngineLibrary::instance().api().name_(__VA_ARGS__);
// Here the same failure is thrown straight from the call.
#define CORVANE_BOUND_CALL_Sync(R_, name_, ...)                                                                   \
    if (!EngineLibrary::instance().isBound())                                                                     \
        throw notInitializedError();                                                                              \
    return EngineLibrary::instance().api().name_(__VA_ARGS__);

#define CORVANE_HANDLE_DEF_Instance(name_, mode_, R_, ARGS_)                                                      \
    CORVANE_BINDING_RET_##mode_(R_) VeskEditorHandleImpl::name_(CORVANE_HANDLE_PARAMS(ARGS_))                    \
    {                                                                                                             \
        CORVANE_BOUND_CALL_##mode_(R_, name_, CORVANE_FWD(ARGS_))                                                 \
    }
// There is no object here, so *this would not compile: an operation of this form cannot have a
// handle in its argument list. The same holds for the top-level form.
#define CORVANE_HANDLE_DEF_Static(name_, mode_, R_, ARGS_)                                                        \
    CORVANE_BINDING_RET_##mode_(R_) VeskEditorHandle::name_(CORVANE_HANDLE_PARAMS(ARGS_))                        \
    {                                                                                                             \
        CORVANE_BOUND_CALL_##mode_(R_, name_, CORVANE_FWD(ARGS_))                                                 \
    }
#define CORVANE_HANDLE_DEF_TopLevel(name_, mode_, R_, ARGS_)                                                      \
    CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_))                                          \
    {                                                                                                             \
        CORVANE_BOUND_CALL_##mode_(R_, name_, CORVANE_FWD(ARGS_))                                                 \
    }
// Expands to nothing, so such an operation has no handle-level function.
#define CORVANE_HANDLE_DEF_ApiOnly(name_, mode_, R_, ARGS_)
// The form and the mode are pasted into macro names, so a new value of either needs its own macros
// here and in the header.
#define CORVANE_HANDLE_DEF(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                      \
    CORVANE_HANDLE_DEF_##form_(name_, mode_, R_, ARGS_)
CORVANE_ENGINE_OPERATIONS(CORVANE_HANDLE_DEF)
#undef CORVANE_HANDLE_DEF

} // namespace corvane::engine
