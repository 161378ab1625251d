#pragma once

#include "QuibxInterceptorKit/detail/Suspension.hpp"

#include <asio.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <variant>

namespace quibex {

// A task of the kit that runs on the event loop and is awaited from any executor. Its outcome comes back
// through the kit's own suspension, which releases the awaiting executor's work on that executor after the
// awaiting coroutine has resumed. (An awaited co_spawn releases it on the loop's thread after handing the
// result over, when the awaiting side may already have finished and destroyed its io_context.)
//
// A cancelled await resumes at once with operation_aborted; the task runs on, and its result, which
// nobody awaits any more, goes to `unclaimed`.
template <class T> class LoopTask {
public:
    using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Unclaimed = std::function<void(Result)>;

    static asio::awaitable<T> run(asio::any_io_executor loop, asio::awaitable<T> task,
                                  Unclaimed unclaimed = {}) {
        auto state = std::make_shared<LoopTask>(std::move(unclaimed));
        auto start = [state, loop = std::move(loop), task = std::move(task)](std::uint64_t id,
                                                                             auto op) mutable {
            {
                std::lock_guard lock(state->m_mutex);
                state->m_op = std::move(op);
                state->m_id = id;
            }
            auto finished = [state](std::exception_ptr error, auto... value) {
                state->complete(std::move(error), Result(std::move(value)...));
            };
            asio::co_spawn(loop, std::move(task), std::move(finished));
        };
        auto awaiting =
            detail::suspendOn<std::exception_ptr, Result>(state, asio::use_awaitable, std::move(start));
        auto [error, result] = co_await std::move(awaiting);
        if (error) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(result);
        }
    }

    explicit LoopTask(Unclaimed unclaimed) : m_unclaimed(std::move(unclaimed)) {}

    // The awaiting side gave up (its task was cancelled).
    void cancel(std::uint64_t which) {
        std::unique_ptr<Op> taken;
        {
            std::lock_guard lock(m_mutex);
            if (m_op && m_id == which) {
                taken = std::move(m_op);
            }
        }
        if (taken) {
            taken->resume(asio::error::operation_aborted, nullptr, Result{});
        }
    }

private:
    using Op = detail::Suspended<std::exception_ptr, Result>;

    void complete(std::exception_ptr error, Result result) {
        std::unique_ptr<Op> taken;
        Unclaimed unclaimed;
        {
            std::lock_guard lock(m_mutex);
            taken = std::move(m_op);
            if (!taken) {
                unclaimed = std::move(m_unclaimed);
            }
        }
        if (taken) {
            taken->resume({}, std::move(error), std::move(result));
        } else if (!error && unclaimed) {
            unclaimed(std::move(result));
        }
    }

    std::mutex m_mutex;
    std::unique_ptr<Op> m_op;
    std::uint64_t m_id = 0;
    Unclaimed m_unclaimed;
};

} // namespace quibex
