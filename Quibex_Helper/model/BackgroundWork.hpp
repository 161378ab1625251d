#pragma once
// Blocking work (commands, trust-store calls) runs on a pool of background threads; awaiting it from a
// main-thread coroutine resumes that coroutine on the main thread, with the work's result or its error.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace quibex {

class BackgroundPool {
public:
    explicit BackgroundPool(std::size_t threads = 4) : m_pool(threads) {}
    ~BackgroundPool() { m_pool.join(); }
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    asio::any_io_executor executor() { return m_pool.get_executor(); }

private:
    asio::thread_pool m_pool;
};

template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> runInBackground(asio::any_io_executor background, Work work) {
    using Result = std::invoke_result_t<Work>;
    co_return co_await asio::co_spawn(
        background, [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
        asio::use_awaitable);
}

} // namespace quibex
