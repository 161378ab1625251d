#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quibex::testing {

// A program run for a test, with its standard input and its merged standard output and error on
// pipes. Every read is bounded by a time limit so that a misbehaving program fails the test instead
// of hanging it. The destructor kills the program if it is still running and reaps it.
class ChildProcess {
public:
    static constexpr std::chrono::seconds defaultLimit{20};

    // Starts `arguments[0]` (an absolute path) with the rest as its arguments, in the test's
    // environment. Throws std::system_error when it cannot be started.
    explicit ChildProcess(std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes the text and a newline to the program's input. Returns false when the input is closed.
    bool writeLine(std::string_view text);
    void closeInput();

    // The next output line without its newline; nothing at the end of the output or when `limit` passes.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = defaultLimit);
    // Reads lines until one contains `text` and returns it; nothing at the end or when `limit` passes.
    std::optional<std::string> readLineContaining(std::string_view text,
                                                  std::chrono::milliseconds limit = defaultLimit);

    // Waits for the program to exit and returns its exit status (128 + signal when killed); nothing
    // when `limit` passes first. Reads and keeps the rest of its output meanwhile.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = defaultLimit);

    // Everything the program has printed so far that the test has read, including lines still buffered.
    std::string transcript() const { return m_transcript + m_buffer; }

private:
    // Reads what is available within the deadline into the buffer; false at the end of the output or
    // when the deadline passes.
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::optional<int> m_status;
    std::string m_buffer;
    std::string m_transcript;
};

} // namespace quibex::testing
