#pragma once
// One of the small Python servers in peers/ as a child process: it listens on a port of its own
// choosing on 127.0.0.1 and reports what it receives, one line at a time.

#include "support/ChildProcess.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quibex::testing {

class PythonServer {
public:
    // peers/<script> with its arguments; waits until it says where it listens.
    PythonServer(const std::string& script, std::vector<std::string> arguments = {});

    std::uint16_t port() const { return m_port; }

    // The lines reported after the listening line that start with `prefix`, in order.
    std::vector<std::string> lines(const std::string& prefix = "") const;

    // Waits (bounded) until a line starting with `prefix` is there.
    bool waitForLine(const std::string& prefix) const;

private:
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace quibex::testing
