#pragma once
// Blocking work (commands, trust-store calls) runs on a pool of background threads; awaiting it from a
// main-thread coroutine resumes that coroutine on the main thread, with the work's result or its error.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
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

namespace detail {

// What a piece of background work produced, carried back to the awaiting coroutine: its value, or
// nothing at all for work that returns none. Empty when the work threw (the error travels beside it).
template <typename Result> class Produced {
public:
    template <typename Work> void run(Work& work) { m_value.emplace(work()); }
    Result take() { return std::move(*m_value); }

private:
    std::optional<Result> m_value;
};

template <> class Produced<void> {
public:
    template <typename Work> void run(Work& work) { work(); }
    void take() {}
};

} // namespace detail

// Runs `work` on `background` and completes on the awaiting coroutine's executor. Plain handlers, no
// coroutine lambdas: GCC 12 mishandles the captures of a lambda coroutine handed to co_spawn.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> runInBackground(asio::any_io_executor background, Work work) {
    using Produced = detail::Produced<std::invoke_result_t<Work>>;
    auto initiation = [background](auto handler, Work job) {
        // Keeps the caller's event loop alive while the work runs elsewhere.
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(background, [job = std::move(job), handler = std::move(handler), home]() mutable {
            std::exception_ptr failure;
            Produced produced;
            try {
                produced.run(job);
            } catch (...) {
                failure = std::current_exception();
            }
            asio::post(home,
                       [handler = std::move(handler), failure, produced = std::move(produced)]() mutable {
                           std::move(handler)(failure, std::move(produced));
                       });
        });
    };
    Produced produced =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Produced)>(
            initiation, asio::use_awaitable, std::move(work));
    co_return produced.take();
}

} // namespace quibex
