#pragma once

#include "QuibxInterceptorKit/detail/Suspension.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quibex {

// A one-way gate: closed at first, open for good after open(). wait() returns at once when open,
// otherwise suspends until open() runs and then resumes on the waiter's own executor. The test and
// the registration happen under one holding of the lock, so no wake-up is lost; open() resumes the
// waiters in the order they arrived, outside the lock. Thread-safe.
class AsyncLatch {
public:
    AsyncLatch() : m_state(std::make_shared<State>()) {}
    AsyncLatch(const AsyncLatch&) = delete;
    AsyncLatch& operator=(const AsyncLatch&) = delete;

    void open() {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->open) {
                return;
            }
            m_state->open = true;
            m_state->openNow.store(true, std::memory_order_release);
            waiters = std::move(m_state->waiters);
            m_state->waiters.clear();
        }
        for (auto& waiter : waiters) {
            waiter.op->resume({});
        }
    }

    // Read without the lock: once open, open for good.
    bool isOpen() const { return m_state->openNow.load(std::memory_order_acquire); }

    // Throws std::system_error(operation_aborted) only when the awaiting task is cancelled.
    asio::awaitable<void> wait() {
        if (isOpen()) {
            co_return; // no suspension once open
        }
        auto suspend = [state = m_state](std::uint64_t id, auto op) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->open) {
                    state->waiters.push_back(Waiter{id, std::move(op)});
                    return;
                }
            }
            op->resume({});
        };
        auto operation = detail::suspendOn<>(m_state, asio::use_awaitable, std::move(suspend));
        co_await std::move(operation);
    }

private:
    struct Waiter {
        std::uint64_t id;
        std::unique_ptr<detail::Suspended<>> op;
    };

    struct State {
        void cancel(std::uint64_t id) {
            std::unique_ptr<detail::Suspended<>> op;
            {
                std::lock_guard lock(mutex);
                for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                    if (it->id == id) {
                        op = std::move(it->op);
                        waiters.erase(it);
                        break;
                    }
                }
            }
            if (op) {
                op->resume(asio::error::operation_aborted);
            }
        }

        mutable std::mutex mutex;
        bool open = false;
        std::atomic<bool> openNow{false}; // a copy of `open`, written under the lock
        std::vector<Waiter> waiters;
    };

    std::shared_ptr<State> m_state;
};

} // namespace quibex
