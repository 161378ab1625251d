#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/recycling_allocator.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace quibex::detail {

// A rule for every coroutine of the kit: a capturing lambda is first named as a local and then
// moved into the call that takes it. GCC 12 destroys a lambda temporary that is bound to a
// reference parameter inside a coroutine body twice, freeing its captures under the callee.

// One suspended asynchronous operation with the completion signature void(std::error_code, Args...).
// resume() may be called from any thread, at most once, and never while a lock is held: it posts the
// completion to the executor the operation was started from, so the awaiting coroutine continues on
// its own executor and never on the thread that resumed it.
// True when `executor` is an io_context's executor (or a strand of one) running on this thread.
// Other kinds of executor answer false.
template <class Executor> bool runsThisThread(const Executor& executor) {
    using Loop = asio::io_context::executor_type;
    using TrackedLoop = asio::io_context::basic_executor_type<std::allocator<void>, 4>;
    if constexpr (std::is_same_v<Executor, asio::any_io_executor>) {
#if defined(ASIO_NO_TYPEID)
        return false;
#else
        // any_io_executor::target<T>() casts without looking at what it holds, so the type is
        // checked first: the application's own executors (Qt's main thread) are none of these.
        const std::type_info& held = executor.target_type();
        if (held == typeid(Loop)) {
            return executor.template target<Loop>()->running_in_this_thread();
        }
        if (held == typeid(TrackedLoop)) {
            return executor.template target<TrackedLoop>()->running_in_this_thread();
        }
        if (held == typeid(asio::strand<Loop>)) {
            return executor.template target<asio::strand<Loop>>()->running_in_this_thread();
        }
        return false;
#endif
    } else {
        return false;
    }
}

template <class... Args> class Suspended {
public:
    virtual ~Suspended() = default;
    virtual void resume(std::error_code ec, Args&&... args) = 0;
    // As resume(), except that when the awaiting executor is the one running this thread (the same
    // strand, or the same single-threaded loop) the awaiting coroutine continues inside this call,
    // up to its next suspension. For callers that hold no lock and expect that.
    virtual void resumeHere(std::error_code ec, Args&&... args) = 0;
};

template <class Handler, class... Args> class SuspendedHandler final : public Suspended<Args...> {
public:
    // One is made for every suspension, so its memory comes from Asio's per-thread cache of handler
    // memory rather than from the heap; freeing it on another thread is fine.
    static void* operator new(std::size_t size) { return Memory().allocate(blocks(size)); }
    static void operator delete(void* memory, std::size_t size) {
        Memory().deallocate(static_cast<std::max_align_t*>(memory), blocks(size));
    }

    explicit SuspendedHandler(Handler handler)
        : m_handler(std::move(handler)), m_work(asio::prefer(asio::get_associated_executor(m_handler),
                                                             asio::execution::outstanding_work.tracked)) {}

    void resume(std::error_code ec, Args&&... args) override {
        auto executor = asio::get_associated_executor(m_handler);
        // The work guard travels with the completion and is dropped on the awaiting executor after the
        // handler has run: once posted, the awaiting side may finish and destroy its io_context at
        // any moment, so this thread must not touch that context again.
        asio::post(executor, completion(ec, std::move(args)...));
    }

    void resumeHere(std::error_code ec, Args&&... args) override {
        auto executor = asio::get_associated_executor(m_handler);
        // On the awaiting loop's own thread the handler is called as dispatch() would call it, but
        // without wrapping it, and the values it carries, in a function object that each layer of
        // the executor moves again.
        if (runsThisThread(executor)) {
            asio::get_associated_cancellation_slot(m_handler).clear();
            auto work = std::move(m_work);
            std::move(m_handler)(ec, std::move(args)...);
            return;
        }
        asio::dispatch(executor, completion(ec, std::move(args)...));
    }

private:
    // The values are moved once, into the completion, which carries them to the handler.
    auto completion(std::error_code ec, Args&&... args) {
        return [handler = std::move(m_handler), work = std::move(m_work), ec,
                ... values = std::move(args)]() mutable {
            // The cancellation handler must go before the operation completes; clearing it here runs
            // on the awaiting coroutine's own executor, where the slot may be touched.
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(ec, std::move(values)...);
        };
    }

    using Memory = asio::recycling_allocator<std::max_align_t>;
    static std::size_t blocks(std::size_t size) {
        return (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    }

    Handler m_handler;
    decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                          asio::execution::outstanding_work.tracked)) m_work;
};

inline std::uint64_t nextSuspensionId() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Starts an operation that suspends until `state` resumes it. `suspend(id, op)` runs under the
// caller's own rules (typically: lock, either resume at once or store the op, unlock). When the
// awaiting side requests cancellation, `state->cancel(id)` is called on the awaiting executor;
// it must resume the op with operation_aborted if it still holds it.
template <class... Args, class State, class Token, class Suspend>
auto suspendOn(std::shared_ptr<State> state, Token&& token, Suspend suspend) {
    return asio::async_initiate<Token, void(std::error_code, Args...)>(
        [state = std::move(state), suspend = std::move(suspend)](auto handler) mutable {
            const std::uint64_t id = nextSuspensionId();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
                    if (auto strong = weak.lock()) {
                        strong->cancel(id);
                    }
                });
            }
            suspend(id, std::unique_ptr<Suspended<Args...>>(
                            new SuspendedHandler<decltype(handler), Args...>(std::move(handler))));
        },
        token);
}

} // namespace quibex::detail
