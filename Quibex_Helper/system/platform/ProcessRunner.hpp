#pragma once
// Starts a program directly (posix_spawn: no shell, no search path) and collects what it prints.
// Standard output and standard error share one pipe; the pipe is read to end of file, then the
// program is waited for. Both pipe ends are close-on-exec in this process, so programs started
// concurrently by other threads never inherit them (which would keep the pipe open and hang the
// reader). Any thread may call it; it blocks until the program has exited.

#include <filesystem>
#include <string>
#include <vector>

namespace quibex {

struct ProcessResult {
    // The exit status; for a program ended by a signal, 128 plus the signal number, as shells report it.
    int status = 0;
    // The raw bytes the program wrote to standard output and standard error, interleaved.
    std::string output;
};

struct ProcessOptions {
    // The program starts a session of its own, without a controlling terminal, and reads its standard
    // input from /dev/null: a program that would ask on the terminal (pkexec without a desktop agent)
    // fails instead of waiting for an answer nobody sees.
    bool detachedFromTerminal = false;
};

// argv[0] is the executable path itself. The program inherits the environment, working directory
// and standard input. Throws std::system_error when the program cannot be started (nothing is read then).
ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         ProcessOptions options = {});

} // namespace quibex
