#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <atomic>
#include <cstdint>

namespace corvane::engine {

// Parameter lists of handle-level methods: no handle (it is `this`), no
// constants and no absent placeholders; those are filled in here.
#define CORVANE_HANDLE_PARAM_H(T, n, v)
#define CORVANE_HANDLE_PARAM_A(T, n, v) , ::corvane::engine::Param<T> n
#define CORVANE_HANDLE_PARAM_C(T, n, v)
#define CORVANE_HANDLE_PARAM_X(T, n, v)
#define CORVANE_HANDLE_PARAM_CB(T, n, v) , ::corvane::engine::EngineCallback n
#define CORVANE_HANDLE_PARAM_END(T, n, v)
#define CORVANE_HANDLE_PARAM_WALK_A(k, T, n, v) CORVANE_HANDLE_PARAM_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_HANDLE_PARAM_WALK_B)
#define CORVANE_HANDLE_PARAM_WALK_B(k, T, n, v) CORVANE_HANDLE_PARAM_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_HANDLE_PARAM_WALK_A)
#define CORVANE_HANDLE_PARAMS(ARGS) CORVANE_DROP_FIRST(CORVANE_WALK(CORVANE_HANDLE_PARAM_WALK_A, ARGS))

// One open engine session. Instance operations act on it; static operations
// (among them those that create sessions) and the top-level functions below
// need none. Every operation first checks that the binding is initialised.
class CORVANE_APP_EXPORT VeskEditorHandle {
public:
    virtual ~VeskEditorHandle() = default;

    // The engine's session pointer and its size estimate.
    virtual uint64_t sessionPointer() const = 0;
    virtual int32_t sizeHint() const = 0;

#define CORVANE_HANDLE_DECL_Instance(name_, mode_, R_, ARGS_)                                                     \
    virtual CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_)) = 0;
#define CORVANE_HANDLE_DECL_Static(name_, mode_, R_, ARGS_)                                                       \
    static CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_));
#define CORVANE_HANDLE_DECL_TopLevel(name_, mode_, R_, ARGS_)
#define CORVANE_HANDLE_DECL_ApiOnly(name_, mode_, R_, ARGS_)
#define CORVANE_HANDLE_DECL(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                     \
    CORVANE_HANDLE_DECL_##form_(name_, mode_, R_, ARGS_)
    CORVANE_ENGINE_OPERATIONS(CORVANE_HANDLE_DECL)
#undef CORVANE_HANDLE_DECL
};

// The one implementation: owns one engine reference to the session and gives
// it back when destroyed.
class VeskEditorHandleImpl final : public VeskEditorHandle {
public:
    // Wraps a session pointer from a reply; needs the bound library.
    CORVANE_APP_EXPORT static VeskEditorHandlePtr adopt(const HandleResult &result);
    ~VeskEditorHandleImpl() override;

    uint64_t sessionPointer() const override { return m_pointer; }
    int32_t sizeHint() const override { return m_sizeHint; }

#define CORVANE_HANDLE_IMPL_Instance(name_, mode_, R_, ARGS_)                                                     \
    CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_)) override;
#define CORVANE_HANDLE_IMPL_Static(name_, mode_, R_, ARGS_)
#define CORVANE_HANDLE_IMPL_TopLevel(name_, mode_, R_, ARGS_)
#define CORVANE_HANDLE_IMPL_ApiOnly(name_, mode_, R_, ARGS_)
#define CORVANE_HANDLE_IMPL(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                     \
    CORVANE_HANDLE_IMPL_##form_(name_, mode_, R_, ARGS_)
    CORVANE_ENGINE_OPERATIONS(CORVANE_HANDLE_IMPL)
#undef CORVANE_HANDLE_IMPL

private:
    struct ReleaseData;
    VeskEditorHandleImpl(uint64_t pointer, int32_t sizeHint, const ReleaseData &release);

    uint64_t m_pointer;
    int32_t m_sizeHint;
    void (*m_release)(const void *);
};

// Top-level operations: they need no session.
#define CORVANE_TOPLEVEL_DECL_Instance(name_, mode_, R_, ARGS_)
#define CORVANE_TOPLEVEL_DECL_Static(name_, mode_, R_, ARGS_)
#define CORVANE_TOPLEVEL_DECL_TopLevel(name_, mode_, R_, ARGS_)                                                   \
    CORVANE_APP_EXPORT CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_));
#define CORVANE_TOPLEVEL_DECL_ApiOnly(name_, mode_, R_, ARGS_)
#define CORVANE_TOPLEVEL_DECL(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                   \
    CORVANE_TOPLEVEL_DECL_##form_(name_, mode_, R_, ARGS_)
CORVANE_ENGINE_OPERATIONS(CORVANE_TOPLEVEL_DECL)
#undef CORVANE_TOPLEVEL_DECL

} // namespace corvane::engine
