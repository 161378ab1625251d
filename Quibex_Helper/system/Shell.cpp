/*
 * Starts external programs and turns their outcomes into results or exceptions. Each entry point
 * builds ProcessOptions through processOptions, which clips the caller's limit to the thread's
 * LimitScope bound. runChecked then launches through runProcess and maps a launch error, a
 * non-zero status, a timeout or a stop to LaunchError or Failure. run and readLine report the
 * display line to the thread's observer before starting; runUnreported does not. Observer and
 * limit are thread_local, so scopes on one thread never affect another.
 */
#include "system/Shell.hpp"

#include "system/formats/CommandOutput.hpp"
#include "system/host/ProcessRunner.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace quibex::Shell {
namespace {

// The innermost binding on this thread; scopes save and put back the one they replace.
thread_local CommandObserver currentObserver;
// The innermost LimitScope's bound on this thread, if any.
thread_local std::optional<std::chrono::milliseconds> currentLimit;

// With a 5-second scope, a 2-minute request gives 5 seconds, and no request (an administrator
// prompt) also gives 5 seconds. Without a scope the caller's value passes through, absence
// included.
std::optional<std::chrono::milliseconds> bounded(std::optional<std::chrono::milliseconds> limit) {
    if (!currentLimit)
        return limit;
    return limit ? std::min(*limit, *currentLimit) : *currentLimit;
}

std::vector<std::string> commandWords(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Whole seconds, truncated: a limit of 1500 ms reads "1".
std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

ProcessOptions processOptions(Launch launch) {
    return ProcessOptions{.limit = bounded(launch.limit), .environment = std::move(launch.environment)};
}

// Runs the program and returns its result, throwing for a launch error, a non-zero status or a
// program the runner had to end.
ProcessResult runChecked(const std::string& path, const std::vector<std::string>& arguments,
                         const std::filesystem::path& executable, ProcessOptions options) {
    // The limit is copied before options is moved into runProcess, because the timeout message
    // needs it afterwards.
    const std::optional<std::chrono::milliseconds> limit = options.limit;
    ProcessResult result;
    try {
        // Only std::system_error becomes a LaunchError; any other exception from the runner passes
        // through unchanged.
        result = runProcess(executable, arguments, std::move(options));
    } catch (const std::system_error& error) {
        throw LaunchError(path, error.code().value());
    }
    // Success needs both a zero status and a program that ended by itself, so a program the runner
    // ended still fails even if its status is zero.
    if (result.status == 0 && result.ended == ProcessResult::Ended::no)
        return result;
    std::string output = CommandOutput::text(result.output);
    if (result.ended == ProcessResult::Ended::timedOut)
        output = "Stopped after " + seconds(*limit) + " seconds without finishing." +
                 (output.empty() ? "" : " " + output);
    else if (result.ended == ProcessResult::Ended::stopped)
        output = "Stopped because Quibex Helper is quitting." + (output.empty() ? "" : " " + output);
    // The failure keeps the shown path and the runner's status, even for a program that timed out
    // or was stopped.
    throw Failure(quote(commandWords(path, arguments)), result.status, std::move(output));
}

} // namespace

std::string displayLine(const std::string& path, const std::vector<std::string>& arguments) {
    return quote(commandWords(path, arguments));
}

std::string runUnreported(const std::string& shownPath, const std::vector<std::string>& arguments, Launch launch) {
    // The executable is copied out before launch is moved into processOptions, so it is never read
    // from a moved-from object.
    const std::filesystem::path executable = launch.executable;
    return CommandOutput::text(runChecked(shownPath, arguments, executable, processOptions(std::move(launch))).output);
}

// The description is what the log keeps, so a command that printed without end cannot fill it; the
// output itself stays whole for the caller.
Failure::Failure(std::string command_, std::int32_t status_, std::string output_)
    : std::runtime_error(command_ + " exited " + std::to_string(status_) + ": " +
                         CommandOutput::keptForLog(output_)),
      command(std::move(command_)), status(status_), output(std::move(output_)) {}

LaunchError::LaunchError(std::string path_, int error_)
    : std::runtime_error("Couldn't start " + path_ + ": " + std::generic_category().message(error_)),
      path(std::move(path_)), error(error_) {}

// std::exchange installs the new observer and keeps the one it replaces; the destructor puts that
// one back, so nested scopes unwind in order.
ObserverScope::ObserverScope(CommandObserver observer)
    : m_previous(std::exchange(currentObserver, std::move(observer))) {}

ObserverScope::~ObserverScope() {
    currentObserver = std::move(m_previous);
}

// Stores the previous bound, possibly none, so that leaving the outermost scope removes the limit
// again.
LimitScope::LimitScope(std::chrono::milliseconds limit) : m_previous(std::exchange(currentLimit, limit)) {}

LimitScope::~LimitScope() {
    currentLimit = m_previous;
}

void report(const std::string& displayLine) {
    if (currentObserver)
        currentObserver(displayLine);
}

std::string run(const std::string& path, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit, Environment environment) {
    // Reporting before the launch means a program that fails to start still appears in the log.
    report(displayLine(path, arguments));
    return runUnreported(path, arguments, Launch{path, limit, std::move(environment)});
}

std::string readLine(const std::string& path, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit, Environment environment) {
    report(displayLine(path, arguments));
    ProcessOptions options = processOptions(Launch{path, limit, std::move(environment)});
    // Standard error is kept apart so that its text can never become part of the returned line.
    options.standardErrorApart = true;
    const ProcessResult result = runChecked(path, arguments, path, std::move(options));
    std::optional<std::string> line = CommandOutput::singleLine(result.standardOutput);
    if (!line)
        throw Failure(quote(commandWords(path, arguments)), 0,
                      "It printed more than one line where one value was expected: " +
                          CommandOutput::text(result.standardOutput));
    return std::move(*line);
}

} // namespace quibex::Shell
