#pragma once

#include "QuibxInterceptorKit/detail/Suspension.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace quibex {

// A thread-safe first-in first-out queue with one asynchronous consumer.
//
// Producers call push() from any thread; the consumer awaits pop() from any executor and resumes on
// that executor. finish() ends the queue: items already in it stay readable, later pushes are
// dropped, and once it is empty pop() returns nothing (or throws the error given to finish()).
// Watermarks are for producers that want back-pressure: waitForRoom() returns at once while fewer
// than `highWatermark` items wait, otherwise once the consumer has brought the count down to
// `lowWatermark` (or the queue has finished). No lock is held across a suspension or while a
// waiter is resumed; every waiter is resumed exactly once.
template <class T> class AsyncQueue {
public:
    explicit AsyncQueue(std::size_t highWatermark = std::numeric_limits<std::size_t>::max(),
                        std::size_t lowWatermark = 0)
        : m_state(std::make_shared<State>(highWatermark, lowWatermark)) {}

    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Adds an item; false (and the item dropped) once the queue has finished.
    bool push(T item) { return pushItem(std::move(item), false); }

    // As push(), but a consumer waiting on the executor that runs this thread takes the item inside
    // this call (it runs up to its next suspension), with no trip through the executor's queue.
    // Holds no lock meanwhile; for producers that are ready for the consumer to run in place.
    bool pushResumingHere(T item) { return pushItem(std::move(item), true); }

    // Ends the queue. Idempotent; only the first call's error counts.
    void finish(std::error_code error = {}) {
        std::unique_ptr<detail::Suspended<std::optional<T>>> consumer;
        std::vector<Waiting<>> producers;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) {
                return;
            }
            m_state->finished = true;
            m_state->finishedNow.store(true, std::memory_order_release);
            m_state->error = error;
            if (m_state->consumer) {
                consumer = std::move(m_state->consumer);
            }
            producers = std::move(m_state->producers);
            m_state->producers.clear();
        }
        if (consumer) {
            consumer->resume(error, std::nullopt);
        }
        for (auto& producer : producers) {
            producer.op->resume({});
        }
    }

    // The next item; nothing once the queue has finished and is empty. Throws std::system_error with
    // the error given to finish(), or with operation_aborted when the awaiting task is cancelled.
    // One consumer at a time.
    asio::awaitable<std::optional<T>> pop() {
        // Nothing to wait for: no suspension, no trip through the executor's queue.
        if (auto ready = tryPop()) {
            if (ready->error) {
                throw std::system_error(ready->error);
            }
            co_return std::move(ready->item);
        }
        auto suspend = [state = m_state](std::uint64_t id, auto op) {
            std::optional<T> item;
            std::vector<Waiting<>> producers;
            std::error_code error;
            {
                std::lock_guard lock(state->mutex);
                if (state->items.empty() && !state->finished) {
                    state->consumer = std::move(op);
                    state->consumerId = id;
                    return;
                }
                if (!state->items.empty()) {
                    item = std::move(state->items.front());
                    state->items.pop_front();
                    state->counted();
                    if (state->items.size() <= state->lowWatermark) {
                        producers = std::move(state->producers);
                        state->producers.clear();
                    }
                } else {
                    error = state->error;
                }
            }
            op->resume(error, std::move(item));
            for (auto& producer : producers) {
                producer.op->resume({});
            }
        };
        auto operation =
            detail::suspendOn<std::optional<T>>(m_state, asio::use_awaitable, std::move(suspend));
        co_return co_await std::move(operation);
    }

    // Producer-side back-pressure; see the class comment. Several producers may wait at once.
    asio::awaitable<void> waitForRoom() {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished || m_state->items.size() < m_state->highWatermark) {
                co_return;
            }
        }
        auto suspend = [state = m_state](std::uint64_t id, auto op) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->finished && state->items.size() >= state->highWatermark) {
                    state->producers.push_back(Waiting<>{id, std::move(op)});
                    return;
                }
            }
            op->resume({});
        };
        auto operation = detail::suspendOn<>(m_state, asio::use_awaitable, std::move(suspend));
        co_await std::move(operation);
    }

    // Moves every item waiting now to the end of `out`, without waiting; the count moved. Wakes the
    // producers waiting for room as pop() does.
    std::size_t takeAll(std::vector<T>& out) {
        std::vector<Waiting<>> producers;
        std::size_t taken = 0;
        {
            std::lock_guard lock(m_state->mutex);
            taken = m_state->items.size();
            for (auto& item : m_state->items) {
                out.push_back(std::move(item));
            }
            m_state->items.clear();
            m_state->counted();
            if (taken > 0) {
                producers = std::move(m_state->producers);
                m_state->producers.clear();
            }
        }
        for (auto& producer : producers) {
            producer.op->resume({});
        }
        return taken;
    }

    // The number of items waiting now. Read without the lock: checked on every message, and a count
    // taken under the lock would be just as old once the lock is released.
    std::size_t size() const { return m_state->count.load(std::memory_order_acquire); }

    bool finished() const { return m_state->finishedNow.load(std::memory_order_acquire); }

private:
    bool pushItem(T&& item, bool here) {
        std::unique_ptr<detail::Suspended<std::optional<T>>> consumer;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) {
                return false;
            }
            if (m_state->consumer) {
                consumer = std::move(m_state->consumer);
            } else {
                m_state->items.push_back(std::move(item));
                m_state->counted();
                return true;
            }
        }
        if (here) {
            consumer->resumeHere({}, std::optional<T>(std::move(item)));
        } else {
            consumer->resume({}, std::optional<T>(std::move(item)));
        }
        return true;
    }

    struct Ready {
        std::optional<T> item;
        std::error_code error;
    };

    // The outcome of a pop() that needs no waiting: an item, or the end of a finished queue.
    std::optional<Ready> tryPop() {
        std::optional<Ready> ready;
        std::vector<Waiting<>> producers;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->items.empty()) {
                if (!m_state->finished) {
                    return std::nullopt;
                }
                ready.emplace(Ready{std::nullopt, m_state->error});
            } else {
                ready.emplace(Ready{std::move(m_state->items.front()), {}});
                m_state->items.pop_front();
                m_state->counted();
                if (m_state->items.size() <= m_state->lowWatermark) {
                    producers = std::move(m_state->producers);
                    m_state->producers.clear();
                }
            }
        }
        for (auto& producer : producers) {
            producer.op->resume({});
        }
        return ready;
    }

    template <class... Args> struct Waiting {
        std::uint64_t id;
        std::unique_ptr<detail::Suspended<Args...>> op;
    };

    struct State {
        State(std::size_t high, std::size_t low) : highWatermark(high), lowWatermark(low) {}

        void cancel(std::uint64_t id) {
            std::unique_ptr<detail::Suspended<std::optional<T>>> cancelledConsumer;
            std::unique_ptr<detail::Suspended<>> cancelledProducer;
            {
                std::lock_guard lock(mutex);
                if (consumer && consumerId == id) {
                    cancelledConsumer = std::move(consumer);
                }
                for (auto it = producers.begin(); it != producers.end(); ++it) {
                    if (it->id == id) {
                        cancelledProducer = std::move(it->op);
                        producers.erase(it);
                        break;
                    }
                }
            }
            if (cancelledConsumer) {
                cancelledConsumer->resume(asio::error::operation_aborted, std::nullopt);
            }
            if (cancelledProducer) {
                cancelledProducer->resume(asio::error::operation_aborted);
            }
        }

        // Called under the lock after each change of `items`.
        void counted() { count.store(items.size(), std::memory_order_release); }

        mutable std::mutex mutex;
        std::deque<T> items;
        bool finished = false;
        // Copies of items.size() and finished, written under the lock, read without it.
        std::atomic<std::size_t> count{0};
        std::atomic<bool> finishedNow{false};
        std::error_code error;
        std::unique_ptr<detail::Suspended<std::optional<T>>> consumer;
        std::uint64_t consumerId = 0;
        std::vector<Waiting<>> producers;
        const std::size_t highWatermark;
        const std::size_t lowWatermark;
    };

    std::shared_ptr<State> m_state;
};

} // namespace quibex
