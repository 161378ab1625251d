#pragma once

#include <asio.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace quibex::test {

// Runs `operation` on `context` from the calling thread (standing for the app's main thread) until
// it finishes, and returns its result or rethrows its error. Fails after `limit` so that a broken
// kit cannot hang the suite.
template <class T>
T runCoroutine(asio::io_context& context, asio::awaitable<T> operation,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    auto future = asio::co_spawn(context, std::move(operation), asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the coroutine did not finish in time");
        }
        context.restart();
        context.run_for(std::chrono::milliseconds(20));
    }
    return future.get();
}

} // namespace quibex::test

namespace quibex::test {

// Runs `context` on the calling thread until `future` is ready (or `limit` passes, which throws),
// then returns its value or rethrows its error.
template <class T>
T runUntilReady(asio::io_context& context, std::future<T>& future,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the operation did not finish in time");
        }
        context.restart();
        context.run_for(std::chrono::milliseconds(10));
    }
    return future.get();
}

// Runs `context` for about `duration`, for checks that something has *not* happened yet.
inline void runFor(asio::io_context& context, std::chrono::milliseconds duration) {
    context.restart();
    context.run_for(duration);
}

} // namespace quibex::test
