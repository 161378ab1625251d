#pragma once
// A real child process for tests: started with posix_spawn, its standard input a pipe, its standard
// output and standard error read line by line on two reader threads. The test thread looks for lines
// without blocking (findLine) or waits for them with a bound (waitForLine), so it can keep running an
// event loop of its own in between. The destructor kills a child that is still running.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quibex::testing {

class ChildProcess {
public:
    using Predicate = std::function<bool(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    // Starts argv[0] (an absolute path) with the test's environment plus `environment`.
    // Throws std::system_error when it cannot be started.
    explicit ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Writes one line to the child's standard input.
    void writeLine(const std::string& line);
    void closeInput();

    // The index of the first standard-output line at or after `from` that matches, if any yet.
    std::optional<std::size_t> findLine(const Predicate& matches, std::size_t from = 0) const;
    // The same, waiting up to `limit` for it to arrive.
    std::optional<std::size_t> waitForLine(const Predicate& matches, std::chrono::milliseconds limit,
                                           std::size_t from = 0) const;
    std::string line(std::size_t index) const;
    std::size_t lineCount() const;
    std::vector<std::string> outputLines() const;
    std::string errorText() const;

    void signal(int number) const;
    // The exit status (128 + the signal's number for a signal), once the child has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Waits for the end of both output streams (after the exit), so every line has been read.
    void drainOutput();

private:
    void readLines(int fd, bool isError);

    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::string> m_output;
    std::string m_error;
    std::thread m_outputReader;
    std::thread m_errorReader;
};

// Runs a program to its end (bounded) and returns its exit status and standard output.
struct ProgramResult {
    int status = -1;
    std::string output;
    std::string error;
};
ProgramResult runProgram(std::vector<std::string> argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                         std::map<std::string, std::string> environment = {});

// Whether a predicate becomes true within `limit`, checked every few milliseconds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace quibex::testing
