#pragma once

// Types shared by the binding's call path and its interface.

#include "engine_abi/operations.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace corvane::engine {

class VeskEditorHandle;
using VeskEditorHandlePtr = std::shared_ptr<VeskEditorHandle>;

// An application function the engine may call: here, the access-token source
// of generated speech (no inputs, an optional text out, or a failure).
using EngineCallback = std::function<QCoro::Task<std::optional<std::string>>()>;

// How an argument of type T is passed to a binding method.
template<typename T>
using Param = std::conditional_t<std::is_scalar_v<T>, T, const T &>;

// The value a caller receives for a wire result type.
template<typename R>
struct BindingResultOf {
    using type = R;
};
template<>
struct BindingResultOf<Unit> {
    using type = void;
};
template<>
struct BindingResultOf<HandleResult> {
    using type = VeskEditorHandlePtr;
};
template<>
struct BindingResultOf<ImportRecordingResult> {
    using type = std::tuple<VeskEditorHandlePtr, std::vector<SavedFile>>;
};
template<typename R>
using BindingResult = typename BindingResultOf<R>::type;

} // namespace corvane::engine

// Return types by call mode.
#define CORVANE_BINDING_RET_Async(R) QCoro::Task<::corvane::engine::BindingResult<R>>
#define CORVANE_BINDING_RET_Sync(R) ::corvane::engine::BindingResult<R>
