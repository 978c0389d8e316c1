#pragma once

// Actions whose arguments have one real type. The runner hands every action
// a std::any (the registry's parsers fill it); a TypedAction unpacks it once,
// and the action's work takes the type it means:
//
//     class SetMasterGainAction final : public TypedAction<double, SessionAction> { ... };
//     QCoro::Task<ActionOutcome> SetMasterGainAction::runWith(ActionContext &, double gainDb);

#include "app/state/recording/actions/editor_action.h"

#include <any>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane {

// The arguments of an action that takes none.
struct NoArgs {};

template<typename T>
struct IsOptionalArgs : std::false_type {};
template<typename T>
struct IsOptionalArgs<std::optional<T>> : std::true_type {};

// A run's std::any as `Args`: the value itself (another type raises
// std::bad_any_cast, a caller's fault); for a pointer, null when absent or of
// another type; for an optional, none when absent or of another type, and
// its value also when given bare.
template<typename Args>
Args unpackActionArgs(std::any &args)
{
    if constexpr (std::is_same_v<Args, NoArgs>) {
        return NoArgs{};
    } else if constexpr (std::is_pointer_v<Args>) {
        const Args *given = std::any_cast<Args>(&args);
        return given ? *given : nullptr;
    } else if constexpr (IsOptionalArgs<Args>::value) {
        if (const auto *bare = std::any_cast<typename Args::value_type>(&args))
            return Args(*bare);
        const Args *given = std::any_cast<Args>(&args);
        return given ? *given : Args();
    } else {
        return std::any_cast<Args>(std::move(args));
    }
}

template<typename Args, typename Base = EditorAction>
class TypedAction : public Base {
public:
    using Base::Base;

    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) final
    {
        Args typed = unpackActionArgs<Args>(args);
        QCoro::Task<ActionOutcome> work = runWith(context, std::move(typed));
        ActionOutcome outcome = co_await std::move(work);
        co_return outcome;
    }

protected:
    virtual QCoro::Task<ActionOutcome> runWith(ActionContext &context, Args args) = 0;
};

} // namespace corvane
