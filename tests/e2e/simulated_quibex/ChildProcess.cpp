/*
 * Spawns a program with standard input and a merged stdout/stderr on pipes, and reads its output
 * as lines under deadlines. fill does one bounded read into m_buffer, readLine moves whole lines
 * into m_transcript, and waitForExit reaps the child while draining the pipe so a full pipe cannot
 * stall it. m_status caches the exit status; a child without one is killed and reaped by the
 * destructor.
 */
#include "ChildProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quibex::testing {

namespace {

// posix_spawn and its helpers return an error number instead of setting errno.
void check(int result, const char* what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

// Exit 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments) {
    // Done once per process, so writing to a child that stopped reading fails with EPIPE instead
    // of ending the test.
    static const bool pipeSignalIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;
    int input[2];
    int output[2];
    // O_CLOEXEC keeps these ends out of other children; dup2 clears the flag on the copies at 0, 1
    // and 2.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    check(::posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);

    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // argv[0] is taken as a path with no PATH search, and the child inherits this process's
    // environment.
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends were closed above, so a read sees end of file once the child exits.
    m_input = input[1];
    m_output = output[0];
    if (spawned != 0) {
        ::close(m_input);
        ::close(m_output);
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + arguments.front());
    }
}

ChildProcess::~ChildProcess() {
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        int waitStatus = 0;
        ::waitpid(m_pid, &waitStatus, 0);
    }
    closeInput();
    ::close(m_output);
}

bool ChildProcess::writeLine(std::string_view text) {
    if (m_input < 0) {
        return false;
    }
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    // write may take only part of the line, so this loops; EINTR retries and other errors return
    // false.
    while (written < line.size()) {
        // A program that stopped reading gives EPIPE here, not a signal (see the constructor).
        const ssize_t n = ::write(m_input, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Time left is truncated to milliseconds, so less than 1 ms counts as expired.
        if (left.count() <= 0) {
            return false;
        }
        pollfd descriptor{m_output, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Timeout, errors and end of file all return false, end of file at once, which is why
        // waitForExit sleeps after a failed fill.
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            // The line loses its newline while the transcript keeps it; a last fragment without a
            // newline is never returned.
            std::string line = m_buffer.substr(0, end);
            m_transcript += m_buffer.substr(0, end + 1);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> ChildProcess::readLineContaining(std::string_view text,
                                                            std::chrono::milliseconds limit) {
    // One deadline spans every line read, so lines skipped for not holding `text` use up the same
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            return std::nullopt;
        }
        if (line->find(text) != std::string::npos) {
            return line;
        }
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
        int waitStatus = 0;
        // WNOHANG keeps this a poll; with limit 0 a single check decides whether the child still
        // runs.
        const pid_t done = ::waitpid(m_pid, &waitStatus, WNOHANG);
        if (done == m_pid) {
            m_status = statusOf(waitStatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Keep draining the output so that a program blocked on a full pipe can finish.
        if (!fill(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Output still in the pipe is read until 200 ms pass with nothing new or end of file; a repeat
    // call returns the cached status.
    while (fill(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
    }
    return m_status;
}

} // namespace quibex::testing
