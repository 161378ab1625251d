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
