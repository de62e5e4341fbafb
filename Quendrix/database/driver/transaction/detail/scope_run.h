// The guarded-block form shared by the transaction scopes: enter, run the block, leave with
// the block's failure and rethrow it, or leave normally and hand back the block's result.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace Quendrix::detail {

// Calls `block` with the scope when it takes one, else with nothing.
template <class Scope, class Block>
decltype(auto) invokeBlock(Scope& scope, Block&& block) {
    if constexpr (std::is_invocable_v<Block, Scope&>)
        return std::invoke(std::forward<Block>(block), scope);
    else
        return std::invoke(std::forward<Block>(block));
}

template <class Scope, class Block>
auto runScope(Scope& scope, Block&& block) {
    using Result = std::decay_t<decltype(invokeBlock(scope, std::forward<Block>(block)))>;
    scope.enter();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        try {
            invokeBlock(scope, std::forward<Block>(block));
        } catch (...) {
            failure = std::current_exception();
        }
        scope.leave(failure);
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(invokeBlock(scope, std::forward<Block>(block)));
        } catch (...) {
            failure = std::current_exception();
        }
        scope.leave(failure);
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace Quendrix::detail
