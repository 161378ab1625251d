#pragma once
// Starts a program directly (no shell, no search path) and collects what it prints.
// Standard output and standard error share one pipe, or have one each when the caller keeps them
// apart; the pipes are read to end of file, then the program is waited for. Every pipe end is
// close-on-exec in this process, so programs started
// concurrently by other threads never inherit them (which would keep the pipe open and hang the
// reader). Any thread may call it; it blocks until the program has exited.
//
// Every program starts clean, whatever this process does with its own signals: an empty signal
// mask and every signal's default disposition. It leads a process group of its own (so ending it
// ends what it started too), and the system kills it when the thread that started it ends, which
// for a blocking call means: when this process dies, even by SIGKILL.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibex {

struct ProcessResult {
    // The exit status; for a program ended by a signal, 128 plus the signal number, as shells report it.
    int status = 0;
    // The raw bytes the program wrote to standard output and standard error, interleaved: exactly as
    // written through one pipe; kept apart, in the order the runner read them.
    std::string output;
    // The raw bytes of standard output alone, when standard error was kept apart: where a value the
    // program prints is read from, so a warning on standard error never becomes part of it.
    std::string standardOutput;
    // Why the runner ended the program itself, if it did.
    enum class Ended { no, timedOut, stopped };
    Ended ended = Ended::no;
};

struct ProcessOptions {
    // The program starts a session of its own, without a controlling terminal, and reads its standard
    // input from /dev/null: a program that would ask on the terminal (pkexec without a desktop agent)
    // fails instead of waiting for an answer nobody sees.
    bool detachedFromTerminal = false;
    // A program still running when this passes is ended (SIGTERM to its process group, SIGKILL a
    // moment later) and the result says so. None: it may take as long as it takes.
    std::optional<std::chrono::milliseconds> limit;
    // Standard error gets a pipe of its own, so ProcessResult::standardOutput holds standard output alone.
    bool standardErrorApart = false;
    // Variables set in the program's environment, replacing inherited ones of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
};

// argv[0] is the executable path itself. The program inherits the environment (with
// options.environment on top), working directory and standard input. Throws std::system_error when the
// program cannot be started (nothing is read then), ECANCELED included (see ProcessStop).
ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         ProcessOptions options = {});

// While a scope lives, every program started on its thread inherits `descriptor` (open in the
// program under the same number). Scopes nest; the innermost ones add to the outer ones.
class InheritedDescriptorScope {
public:
    explicit InheritedDescriptorScope(int descriptor);
    ~InheritedDescriptorScope();
    InheritedDescriptorScope(const InheritedDescriptorScope&) = delete;
    InheritedDescriptorScope& operator=(const InheritedDescriptorScope&) = delete;
};

// The quit path's brake on programs started by other threads: while a ProcessStop lives, every
// program another thread is running is ended (as for an expired limit, reported as `stopped`), and
// other threads can start none (ECANCELED). The thread that holds it runs programs as usual.
class ProcessStop {
public:
    ProcessStop();
    ~ProcessStop();
    ProcessStop(const ProcessStop&) = delete;
    ProcessStop& operator=(const ProcessStop&) = delete;
};

} // namespace quibex
