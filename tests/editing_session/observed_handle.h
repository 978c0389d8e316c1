/*
 * Generates an override for each instance operation in the engine's operation table, which appends
 * the operation's name to a shared list and then calls the wrapped handle with the same arguments.
 * The helper macros serve that one expansion and are undefined after it.
 */
#pragma once

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"

#include <QStringList>

#include <memory>

namespace corvane::engine {

// A handle that forwards every operation to a real one and notes the name of
// each call, so tests can see which engine operations ran and in what order.
class ObservedHandle : public VeskEditorHandle {
public:
    // Both pointers are used without a check, so neither may be null.
    ObservedHandle(VeskEditorHandlePtr inner, std::shared_ptr<QStringList> calls)
        : m_inner(std::move(inner)), m_calls(std::move(calls))
    {
    }
    const VeskEditorHandlePtr &inner() const { return m_inner; }

    // This and sizeHint are written by hand and leave no entry in the list.
    uint64_t sessionPointer() const override { return m_inner->sessionPointer(); }
    int32_t sizeHint() const override { return m_inner->sizeHint(); }

// Only the A and CB kinds put a name into the forwarded call; the others expand to nothing.
#define OBS_ARG_H(T, n, v)
#define OBS_ARG_A(T, n, v) , n
#define OBS_ARG_C(T, n, v)
#define OBS_ARG_X(T, n, v)
#define OBS_ARG_CB(T, n, v) , n
#define OBS_ARG_END(T, n, v)
// The two walkers take turns because a macro cannot expand again inside itself.
#define OBS_ARG_WALK_A(k, T, n, v) OBS_ARG_##k(T, n, v) CORVANE_NEXT_##k(OBS_ARG_WALK_B)
#define OBS_ARG_WALK_B(k, T, n, v) OBS_ARG_##k(T, n, v) CORVANE_NEXT_##k(OBS_ARG_WALK_A)
// Arguments a and b are gathered as ", a, b"; dropping the empty first item leaves "a, b".
#define OBS_ARGS(ARGS) CORVANE_DROP_FIRST(CORVANE_WALK(OBS_ARG_WALK_A, ARGS))
// The name is noted before forwarding, so the list shows the order in which calls began, not
// finished.
#define OBS_Instance(name_, mode_, R_, ARGS_)                                                                     \
    CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_HANDLE_PARAMS(ARGS_)) override                                 \
    {                                                                                                             \
        m_calls->append(QStringLiteral(#name_));                                                                  \
        return m_inner->name_(OBS_ARGS(ARGS_));                                                                   \
    }
// Operations of these three forms get no override.
#define OBS_Static(name_, mode_, R_, ARGS_)
#define OBS_TopLevel(name_, mode_, R_, ARGS_)
#define OBS_ApiOnly(name_, mode_, R_, ARGS_)
#define OBS_OP(area_, id_, name_, form_, mode_, err_, R_, ARGS_) OBS_##form_(name_, mode_, R_, ARGS_)
    CORVANE_ENGINE_OPERATIONS(OBS_OP)
#undef OBS_OP
#undef OBS_Instance
#undef OBS_Static
#undef OBS_TopLevel
#undef OBS_ApiOnly
#undef OBS_ARGS
#undef OBS_ARG_WALK_A
#undef OBS_ARG_WALK_B
#undef OBS_ARG_H
#undef OBS_ARG_A
#undef OBS_ARG_C
#undef OBS_ARG_X
#undef OBS_ARG_CB
#undef OBS_ARG_END

private:
    VeskEditorHandlePtr m_inner;
    std::shared_ptr<QStringList> m_calls;
};

} // namespace corvane::engine

namespace corvane::testing {
using engine::ObservedHandle;
} // namespace corvane::testing
