#include "model/TaskGroup.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

namespace quibex {

TaskGroup::TaskGroup(asio::any_io_executor main)
    : m_main(std::move(main)), m_state(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
    close();
}

asio::any_io_executor TaskGroup::executor() const {
    return Executor(m_main, m_state);
}

void TaskGroup::spawn(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished) {
    // Tasks that ended long ago hold nothing any more; their signals go.
    m_state->tasks.remove_if([](const State::Task& ended) { return ended.finished; });
    State::Task& entry = m_state->tasks.emplace_back();
    auto done = [&entry, finished = std::move(finished)](std::exception_ptr error) {
        // Runs only while the group is open, so the entry is still in the list.
        entry.finished = true;
        if (finished)
            finished(error);
    };
    asio::co_spawn(executor(), std::move(task),
                   asio::bind_cancellation_slot(entry.cancel.slot(), std::move(done)));
}

void TaskGroup::close() {
    if (!m_state->open.exchange(false))
        return;
    for (State::Task& task : m_state->tasks)
        if (!task.finished)
            task.cancel.emit(asio::cancellation_type::terminal);
}

} // namespace quibex
