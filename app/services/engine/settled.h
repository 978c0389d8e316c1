#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvane {

// How a run of an asynchronous callable ended: its value or its failure.
template<typename T>
struct Settled {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;

    // The value, or the failure rethrown.
    T take()
    {
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

// Runs `callable` (returning QCoro::Task<T>) and catches its failure. The
// callable lives on the heap: GCC 12 does not keep a closure parameter of a
// coroutine alive across suspensions.
template<typename T, typename Fn>
QCoro::Task<Settled<T>> settle(std::shared_ptr<Fn> callable)
{
    Settled<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await (*callable)();
            out.value.emplace(0);
        } else {
            out.value.emplace(co_await (*callable)());
        }
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

} // namespace corvane
