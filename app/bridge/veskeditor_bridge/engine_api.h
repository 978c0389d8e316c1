#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/engine_ports.h"

#include <exception>
#include <memory>

namespace corvane::engine {

// Parameter lists of EngineApi methods: the handle, every argument the
// engine declares, constants included; absent placeholders are written by
// the method itself.
#define CORVANE_API_PARAM_H(T, n, v) , const ::corvane::engine::VeskEditorHandle &n
#define CORVANE_API_PARAM_A(T, n, v) , ::corvane::engine::Param<T> n
#define CORVANE_API_PARAM_C(T, n, v) , ::corvane::engine::Param<T> n
#define CORVANE_API_PARAM_X(T, n, v)
#define CORVANE_API_PARAM_CB(T, n, v) , ::corvane::engine::EngineCallback n
#define CORVANE_API_PARAM_END(T, n, v)
#define CORVANE_API_PARAM_WALK_A(k, T, n, v) CORVANE_API_PARAM_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_API_PARAM_WALK_B)
#define CORVANE_API_PARAM_WALK_B(k, T, n, v) CORVANE_API_PARAM_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_API_PARAM_WALK_A)
#define CORVANE_API_PARAMS(ARGS) CORVANE_DROP_FIRST(CORVANE_WALK(CORVANE_API_PARAM_WALK_A, ARGS))

// The operation table of the bound library: one method per operation, which
// encodes the arguments, dispatches by id (asynchronously over a one-shot
// reply port, or synchronously) and decodes the reply.
class CORVANE_APP_EXPORT EngineApi {
public:
    explicit EngineApi(std::shared_ptr<EngineLibraryFile> library);
    ~EngineApi();

#define CORVANE_API_DECL(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                        \
    CORVANE_BINDING_RET_##mode_(R_) name_(CORVANE_API_PARAMS(ARGS_));
    CORVANE_ENGINE_OPERATIONS(CORVANE_API_DECL)
#undef CORVANE_API_DECL

    EnginePorts &ports() { return *m_ports; }
    EngineSymbols &symbols() { return m_symbols; }
    EngineEntryPoints &entryPoints() { return m_entryPoints; }

    // Writes a handle argument: a new engine reference, detached at once.
    void writeHandle(WireWriter &w, const VeskEditorHandle &handle);
    // Writes a callback argument: its persistent reference.
    void writeCallback(WireWriter &w, EngineCallback callback);

private:
    // A call on its way: the reply to await, or why it could not be sent.
    struct SentCall {
        std::shared_ptr<PendingReply> pending;
        std::exception_ptr failure;
    };
    // Opens a reply port, encodes the arguments and dispatches operation `id`.
    SentCall sendAsync(int32_t id, void (*encode)(void *, WireWriter &), void *arguments) noexcept;
    template<typename Op, typename Encode>
    QCoro::Task<BindingResult<typename Op::Result>> callAsync(Encode encode);
    template<typename Op, typename Encode>
    BindingResult<typename Op::Result> callSync(Encode encode);

    EngineEntryPoints m_entryPoints;
    EngineSymbols m_symbols;
    std::unique_ptr<EnginePorts> m_ports;
};

} // namespace corvane::engine
