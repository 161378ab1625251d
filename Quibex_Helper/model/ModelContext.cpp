#include "model/ModelContext.hpp"

#include "model/BackgroundWork.hpp"
#include "model/MainThread.hpp"
#include "model/Uuid.hpp"
#include "system/Machine.hpp"
#include "system/Shell.hpp"
#include "system/host/SystemLog.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

namespace quibex {

std::string describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

ModelContext::ModelContext(ModelOptions options, HelperState& state)
    : m_options(std::move(options)), m_state(state), m_tasks(m_options.mainExecutor) {
    if (!m_options.machine || !m_options.certificateTrust)
        throw std::invalid_argument("The model's parts need the machine and its certificate trust");
}

const MachineTexts& ModelContext::texts() const {
    return m_options.machine->texts();
}

void ModelContext::note(std::string title, std::optional<std::string> detail) {
    m_state.activity.append(
        ActivityLog::Entry(std::move(title), std::move(detail), {}, ActivityLog::Entry::State::note()));
}

void ModelContext::spawn(asio::awaitable<void> task, const char* name) {
    m_tasks.spawn(std::move(task), [name](std::exception_ptr error) {
        // The model's tasks never fail by design; if one does, say so where a developer will see it.
        if (error)
            SystemLog::write(SystemLog::Level::error, "helper",
                             std::string("The ") + name + " task ended: " + describeFailure(error));
    });
}

void ModelContext::runTask(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished) {
    MainThread::check("ModelContext::runTask");
    m_tasks.spawn(std::move(task), std::move(finished));
}

asio::awaitable<void> ModelContext::sleep(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        // A failed sleep is ignored.
    }
}

asio::awaitable<bool> ModelContext::runLogged(LoggedAction action) {
    MainThread::check("ModelContext::runLogged");
    ActivityLog::Entry entry(action.title, std::move(action.detail), std::move(action.cautions),
                             ActivityLog::Entry::State::running());
    const Uuid id = entry.id;
    m_state.activity.append(std::move(entry));

    // Lines are posted from the worker in the order they are reported, ahead of the work's completion,
    // so they reach the entry in order and before its final state.
    // Through the tasks' executor: a line that arrives after the model has gone is dropped.
    Shell::CommandObserver observer = [main = m_tasks.executor(), &log = m_state.activity,
                                       id](const std::string& line) {
        asio::post(main, [&log, id, line] { log.addCommand(line, id); });
    };

    // A named local moved into the call: GCC 12 destroys temporaries of a co_await full-expression twice.
    auto observedWork = [observer, work = std::move(action.work)] {
        Shell::ObserverScope scope(observer);
        work();
    };
    std::exception_ptr failure;
    try {
        asio::any_io_executor background = m_options.backgroundExecutor;
        auto running = runInBackground(std::move(background), std::move(observedWork));
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        m_state.activity.setState(ActivityLog::Entry::State::done(), id);
        co_return true;
    }
    m_state.activity.setState(ActivityLog::Entry::State::failed(describeFailure(failure)), id);
    m_state.lastError.set(HelperState::failedTitle(action.title) + ". " + HelperState::seeTheLog);
    co_return false;
}

} // namespace quibex
