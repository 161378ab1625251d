#pragma once
// The one place the helper starts external programs. Every command is reported to the command
// observer (Shell::onCommand) as a shell-quoted display line before it starts, so logged actions show
// exactly what ran. All calls are synchronous and block the calling thread; any thread may use them.
// No program holds its caller without bound: each has a time limit, after which it is ended and
// counts as failed; only an administrator prompt waits for its user (the quit path can still end it,
// see ProcessStop).

#include "system/formats/ShellQuote.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quibex::Shell {

// A command that ran and did not succeed, or a step's own failure (status 0).
// what() is the one-line description: command + " exited " + status + ": " + output, of a long output
// only what the log keeps (CommandOutput::keptForLog).
class Failure : public std::runtime_error {
public:
    Failure(std::string command, std::int32_t status, std::string output);
    std::string command;
    std::int32_t status;
    std::string output;
};

// The program could not be started at all (it is not a Failure). what() carries the system's message.
class LaunchError : public std::runtime_error {
public:
    LaunchError(std::string path, int error);
    std::string path;
    int error;
};

// The command observer: a scoped, per-thread binding. The innermost live scope on the calling thread
// receives every display line; when the scope ends the previous binding is back. Unbound: nothing is
// reported.
using CommandObserver = std::function<void(const std::string& displayLine)>;
class ObserverScope {
public:
    explicit ObserverScope(CommandObserver observer);
    ~ObserverScope();
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

private:
    CommandObserver m_previous;
};
// Hands a line to the current binding, if any. Used by work that runs no program but says what it does.
void report(const std::string& displayLine);

// How long a command may take unless its caller says otherwise: generous, for commands of logged actions.
inline constexpr std::chrono::milliseconds commandLimit = std::chrono::minutes(2);

// While a scope lives, every program its thread starts gets at most `limit`, whatever its caller asked,
// an administrator run included: the quit path's bound. Scopes nest; the innermost one counts.
class LimitScope {
public:
    explicit LimitScope(std::chrono::milliseconds limit);
    ~LimitScope();
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;

private:
    std::optional<std::chrono::milliseconds> m_previous;
};

// Variables set in a program's environment on top of the inherited ones.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the program at an absolute path and returns its trimmed output (standard output and standard
// error interleaved). Throws Failure or LaunchError. A program still running after `limit` is ended
// and gives a Failure with its status after the signal and a sentence saying it was stopped.
std::string run(const std::string& path, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit = commandLimit, Environment environment = {});

// Runs the program as run does and returns the one line it printed on standard output, exactly as
// printed but for the line's end ("\n", once): no other trimming, and standard error is never part
// of it. Output of more than one line is no value: a Failure (status 0) saying so.
std::string readLine(const std::string& path, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit = commandLimit, Environment environment = {});

// How a program starts when the path it is shown by is not the one launched (a machine's stand-in
// for a program of its own): display lines and failures keep the shown path.
struct Launch {
    std::filesystem::path executable;
    // None: no limit (an administrator prompt waits for its user); a LimitScope still bounds it.
    std::optional<std::chrono::milliseconds> limit = commandLimit;
    Environment environment;
};

// The display line of a command: its words shell-quoted.
std::string displayLine(const std::string& path, const std::vector<std::string>& arguments);

// Runs the program as run does, without reporting it: the caller has reported what it stands for.
std::string runUnreported(const std::string& shownPath, const std::vector<std::string>& arguments, Launch launch);

} // namespace quibex::Shell
