#pragma once

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace quibex {

// Runs `operation` on the current executor, cancelling it when `limit` passes first. Returns its
// result or rethrows its error at once; throws std::system_error(`expired`) when the limit wins. (The `||` operator waits for the first *success*, so the operation's failure is
// carried as a value to make it win the race too.)
template <class T>
asio::awaitable<T> withTimeLimit(asio::awaitable<T> operation, std::chrono::steady_clock::duration limit,
                                 std::error_code expired = asio::error::timed_out) {
    using namespace asio::experimental::awaitable_operators;
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto guarded = [](asio::awaitable<T> op) -> asio::awaitable<Outcome> {
        Outcome outcome;
        try {
            outcome.value.emplace(co_await std::move(op));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (guarded(std::move(operation)) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 1) {
        throw std::system_error(expired);
    }
    auto& outcome = std::get<0>(result);
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

} // namespace quibex
