#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quibex::test {

// A child process with its standard output on a pipe (standard error passes through). Reads and
// waits have time limits; the destructor kills a child that is still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its newline; nothing at end of output or after `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // The exit status; nothing if the child is still running after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

private:
    int m_pid = -1;
    int m_stdout = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

} // namespace quibex::test
