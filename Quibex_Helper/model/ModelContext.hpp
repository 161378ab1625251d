#pragma once
// What the model's parts share: the options, the observable state, the activity log's notes, the
// logged actions and the tasks. Main thread only; its coroutines run on the main executor and end with
// the task group (see TaskGroup).

#include "model/HelperState.hpp"
#include "model/LoggedAction.hpp"
#include "model/ModelOptions.hpp"
#include "model/TaskGroup.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace quibex {

struct MachineTexts;

class ModelContext {
public:
    // `options.machine` is required and `options.certificateTrust` set (the model fills it in).
    ModelContext(ModelOptions options, HelperState& state);
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    const ModelOptions& options() const { return m_options; }
    const ModelTimings& timings() const { return m_options.timings; }
    Machine& machine() const { return *m_options.machine; }
    const MachineTexts& texts() const;
    HelperState& state() const { return m_state; }

    // A note in the activity log.
    void note(std::string title, std::optional<std::string> detail = std::nullopt);

    // Runs one logged action: a running entry, the work on the background executor with the command
    // observer bound to the entry, then done or failed (and lastError). True when the work succeeded;
    // never fails.
    asio::awaitable<bool> runLogged(LoggedAction action);

    // Starts `task` as one of the model's own, which end when the model is destroyed; an exception
    // that escapes it goes to the system log under `name`.
    void spawn(asio::awaitable<void> task, const char* name);
    // The same, telling `finished` how it ended unless the model has gone by then. For tests and
    // tools that drive the parts themselves.
    void runTask(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished);
    // Waits on the main executor; a failed wait is ignored.
    asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

    // Ends every task (the model's destruction).
    void closeTasks() { m_tasks.close(); }

private:
    ModelOptions m_options;
    HelperState& m_state;
    // Declared last, so it is made after what the tasks use.
    TaskGroup m_tasks;
};

// How an exception reads in a failed entry or the system log.
std::string describeFailure(const std::exception_ptr& error);

} // namespace quibex
