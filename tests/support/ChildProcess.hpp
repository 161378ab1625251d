#pragma once
// A real child process for tests. Started with posix_spawn with an empty signal mask and every
// signal's default disposition, whatever the test process has set; its standard input is a pipe and
// its standard output is read line by line on a reader thread, so the test thread can keep running
// an event loop of its own in between. Lines can be looked for by index (findLine, waitForLine) or
// read in order (readLine). Standard error is kept apart (errorText), merged into the output lines,
// or left on the test's own standard error (Options::errors). Every wait has a bound; the destructor
// kills a child that is still running and reaps it.

#include "system/host/FileDescriptor.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quibex::testing {

class ChildProcess {
public:
    using Predicate = std::function<bool(const std::string&)>;
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds defaultLimit{20};

    enum class Errors {
        kept,     // read into errorText()
        merged,   // part of the output lines, as the program interleaves them
        inherited // written to the test's own standard error
    };
    struct Options {
        // Added to (or replacing values of) the test's own environment.
        std::map<std::string, std::string> environment{};
        Errors errors = Errors::kept;
    };

    // Starts argv[0] (an absolute path). Throws std::system_error when it cannot be started.
    explicit ChildProcess(std::vector<std::string> argv, Options options);
    explicit ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Writes the text and a newline to the child's standard input; false once the input is closed or
    // the child no longer reads it.
    bool writeLine(std::string_view text);
    void closeInput();

    // The index of the first output line at or after `from` that matches, if any yet.
    std::optional<std::size_t> findLine(const Predicate& matches, std::size_t from = 0) const;
    // The same, waiting up to `limit` for it to arrive.
    std::optional<std::size_t> waitForLine(const Predicate& matches, std::chrono::milliseconds limit,
                                           std::size_t from = 0) const;
    std::string line(std::size_t index) const;
    std::size_t lineCount() const;
    std::vector<std::string> outputLines() const;
    std::string errorText() const;

    // Reading in order: the next line not read this way yet; nothing at the end of the output or when
    // `limit` passes.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = defaultLimit);
    // Reads lines until one contains `text` and returns it; nothing at the end or when `limit` passes.
    std::optional<std::string> readLineContaining(std::string_view text,
                                                  std::chrono::milliseconds limit = defaultLimit);
    // Every output line so far, each with its newline (for failure messages).
    std::string transcript() const;

    void signal(int number) const;
    // The exit status (128 + the signal's number for a signal), once the child has ended within `limit`;
    // what it printed before it ended has then been read (waited for up to two seconds more).
    std::optional<int> waitForExit(std::chrono::milliseconds limit = defaultLimit);
    // Waits for the end of the output streams (after the exit), so every line has been read.
    void drainOutput();

private:
    void readLines(FileDescriptor descriptor, bool isError);

    pid_t m_pid = -1;
    FileDescriptor m_input;
    std::optional<int> m_status;
    std::size_t m_nextToRead = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::string> m_output;
    std::string m_error;
    bool m_outputEnded = false;
    int m_streamsOpen = 0;
    std::thread m_outputReader;
    std::thread m_errorReader;
};

// A program run to its end (bounded): its exit status, standard output and standard error.
struct ProgramResult {
    int status = -1;
    std::string output;
    std::string error;
};
// Throws std::runtime_error when the program does not end within `limit`.
ProgramResult runProgram(std::vector<std::string> argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                         std::map<std::string, std::string> environment = {});

// Whether a predicate becomes true within `limit`, checked every few milliseconds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace quibex::testing
