#pragma once
// The model's coroutines, as one group that ends with the model. Main thread only.
//
// Every task runs on the group's executor, which hands work to the main executor only while the group
// is open. close() cancels the operation each task awaits (a connect or a read of the protocol kit, a
// send, a timer): whoever holds its completion gives it back at once instead of keeping it past the
// model. From then on every completion bound for a task is dropped instead of run, which destroys the
// task's coroutine frames without resuming them, so no task touches its model once the model is gone.
// Blocking work still running on the background pool completes into the same drop when it ends.

#include "model/MainThread.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

namespace quibex {

class TaskGroup {
    // Shared with every executor of the group, so the tasks' cancellation signals outlive the frames
    // that refer to them, however late those are destroyed.
    struct State {
        struct Task {
            asio::cancellation_signal cancel;
            bool finished = false;
        };
        std::atomic<bool> open{true};
        std::list<Task> tasks; // main thread only
    };

public:
    // Runs work on the main executor while its group is open; drops it afterwards.
    class Executor {
    public:
        Executor(asio::any_io_executor main, std::shared_ptr<const State> state)
            : m_main(std::move(main)), m_state(std::move(state)) {}

        template <typename Function> void execute(Function&& function) const {
            // Dropped at once on the main thread, where a task's frames may go: nothing of a closed
            // group is queued on the main executor, which may itself be on its way out.
            if (!m_state->open.load() && MainThread::isCurrent())
                return;
            m_main.execute([state = m_state, function = std::forward<Function>(function)]() mutable {
                if (state->open.load())
                    std::move(function)();
            });
        }

        asio::execution_context& query(asio::execution::context_t) const noexcept {
            return asio::query(m_main, asio::execution::context);
        }
        Executor require(asio::execution::blocking_t::never_t never) const {
            return {asio::require(m_main, never), m_state};
        }
        template <typename Property, typename = std::enable_if_t<
                                         asio::can_prefer<const asio::any_io_executor&, Property>::value>>
        Executor prefer(const Property& property) const {
            return {asio::prefer(m_main, property), m_state};
        }

        bool operator==(const Executor& other) const noexcept {
            return m_main == other.m_main && m_state == other.m_state;
        }
        bool operator!=(const Executor& other) const noexcept { return !(*this == other); }

    private:
        asio::any_io_executor m_main;
        std::shared_ptr<const State> m_state;
    };

    explicit TaskGroup(asio::any_io_executor main);
    // Closes the group.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // The executor of the group's tasks; also for any work that must not run once the group has closed.
    asio::any_io_executor executor() const;

    // Starts `task` in the group. `finished` runs on the main executor with the error the task ended
    // with (none when it returned), unless the group closed first: then it never runs.
    void spawn(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished);

    // Cancels what every task awaits and drops every later completion of the group's tasks.
    // Idempotent.
    void close();

private:
    asio::any_io_executor m_main;
    std::shared_ptr<State> m_state;
};

static_assert(asio::execution::is_executor_v<TaskGroup::Executor>);

} // namespace quibex
