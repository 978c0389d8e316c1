#include "app/bridge/veskeditor_bridge/engine_api.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/reply_framing.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"

namespace corvane::engine {

namespace {

template<typename R>
BindingResult<R> toBindingResult(R &&value)
{
    if constexpr (std::is_same_v<R, HandleResult>) {
        return VeskEditorHandleImpl::adopt(value);
    } else if constexpr (std::is_same_v<R, ImportRecordingResult>) {
        return {VeskEditorHandleImpl::adopt(std::get<0>(value)), std::move(std::get<1>(value))};
    } else if constexpr (std::is_same_v<R, Unit>) {
        return;
    } else {
        return std::move(value);
    }
}

} // namespace

EngineApi::EngineApi(std::shared_ptr<EngineLibraryFile> library)
    : m_entryPoints(library), m_symbols(library), m_ports(std::make_unique<EnginePorts>(m_entryPoints))
{
}

EngineApi::~EngineApi() = default;

void EngineApi::writeHandle(WireWriter &w, const VeskEditorHandle &handle)
{
    const uint64_t pointer = handle.sessionPointer();
    m_symbols.retain()(reinterpret_cast<const void *>(pointer));
    // The new reference belongs to the engine from here on.
    wireWrite(w, pointer);
}

void EngineApi::writeCallback(WireWriter &w, EngineCallback callback)
{
    const int64_t object = m_ports->addCallback(std::move(callback));
    void *reference = m_entryPoints.objectEncode()(object, m_ports->callbackPort());
    wireWrite(w, int64_t(reinterpret_cast<intptr_t>(reference)));
}

EngineApi::SentCall EngineApi::sendAsync(int32_t id, void (*encode)(void *, WireWriter &), void *arguments) noexcept
{
    SentCall call;
    int64_t port = 0;
    try {
        std::tie(port, call.pending) = m_ports->openReplyPort();
    } catch (...) {
        call.failure = std::current_exception();
        return call;
    }
    try {
        EngineArgumentBuffer buffer(m_entryPoints);
        encode(arguments, buffer.writer());
        const auto dispatch = m_entryPoints.dispatchAsync();
        buffer.handOver([&](uint8_t *data, int32_t capacity, int32_t length) { dispatch(id, port, data, capacity, length); });
    } catch (...) {
        m_ports->closeReplyPort(port);
        call.failure = std::current_exception();
    }
    return call;
}

namespace {

// The reply of one sent call, decoded. One coroutine per result type, not per
// operation: the operations' own code is encoding their arguments.
template<typename R, bool hasErrorDecoder>
QCoro::Task<BindingResult<R>> awaitReply(std::shared_ptr<PendingReply> pending, std::exception_ptr failure)
{
    // Rethrown inside the coroutine, so that a failure to send reaches the
    // caller where it awaits the call, like a failure the engine replies with.
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A named awaiter: with GCC 12 a temporary awaiter in the co_await
    // expression released its reference to the reply once too often, freeing
    // the reply state while the delivering port still held it.
    ReplyAwaiter awaiter{std::move(pending)};
    PostedMessage message = co_await awaiter;
    if constexpr (std::is_same_v<R, Unit>) {
        decodeReply<R>(message, hasErrorDecoder);
        co_return;
    } else {
        co_return toBindingResult(decodeReply<R>(message, hasErrorDecoder));
    }
}

} // namespace

template<typename Op, typename Encode>
QCoro::Task<BindingResult<typename Op::Result>> EngineApi::callAsync(Encode encode)
{
    // The arguments are encoded and sent before this returns; the task only
    // awaits the reply.
    SentCall call = sendAsync(
        Op::id, [](void *arguments, WireWriter &w) { (*static_cast<Encode *>(arguments))(w); }, &encode);
    return awaitReply<typename Op::Result, Op::hasErrorDecoder>(std::move(call.pending), std::move(call.failure));
}

template<typename Op, typename Encode>
BindingResult<typename Op::Result> EngineApi::callSync(Encode encode)
{
    using R = typename Op::Result;
    const auto freeResult = m_entryPoints.freeSyncResult();
    EngineArgumentBuffer buffer(m_entryPoints);
    encode(buffer.writer());
    SyncResultBuffer result{};
    try {
        const auto dispatch = m_entryPoints.dispatchSync();
        result = buffer.handOver(
            [&](uint8_t *data, int32_t capacity, int32_t length) { return dispatch(Op::id, data, capacity, length); });
    } catch (const EngineBridgeFailure &) {
        throw;
    } catch (const EngineStateError &) {
        throw;
    } catch (const std::exception &e) {
        throw EnginePanic(std::string("EXECUTE_SYNC_ABORT ") + e.what() + " " + captureStackTrace());
    }
    // Freed whether decoding succeeds or fails.
    struct FreeOnExit {
        engine_free_sync_result_fn fn;
        SyncResultBuffer result;
        ~FreeOnExit() { fn(result); }
    } freeOnExit{freeResult, result};
    const size_t size = result.data && result.length > 0 ? size_t(result.length) : 0;
    if constexpr (std::is_same_v<R, Unit>) {
        decodeReply<R>(result.data, size, Op::hasErrorDecoder);
    } else {
        return toBindingResult(decodeReply<R>(result.data, size, Op::hasErrorDecoder));
    }
}

#define CORVANE_API_ENC_H(T, n, v) writeHandle(w, n);
#define CORVANE_API_ENC_A(T, n, v) wireWrite(w, n);
#define CORVANE_API_ENC_C(T, n, v) wireWrite(w, n);
#define CORVANE_API_ENC_X(T, n, v) wireWrite(w, Absent{});
#define CORVANE_API_ENC_CB(T, n, v) writeCallback(w, n);
#define CORVANE_API_ENC_END(T, n, v)
#define CORVANE_API_ENC_WALK_A(k, T, n, v) CORVANE_API_ENC_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_API_ENC_WALK_B)
#define CORVANE_API_ENC_WALK_B(k, T, n, v) CORVANE_API_ENC_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_API_ENC_WALK_A)

#define CORVANE_API_DEF(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                         \
    CORVANE_BINDING_RET_##mode_(R_) EngineApi::name_(CORVANE_API_PARAMS(ARGS_))                                  \
    {                                                                                                             \
        return call##mode_<ops::name_>(                                                                           \
            [&]([[maybe_unused]] WireWriter &w) { CORVANE_WALK(CORVANE_API_ENC_WALK_A, ARGS_) });                 \
    }
CORVANE_ENGINE_OPERATIONS(CORVANE_API_DEF)
#undef CORVANE_API_DEF

} // namespace corvane::engine
