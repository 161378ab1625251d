#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace quibex {

// The terminal output of the simulated app. Each call writes one whole line and flushes it, so lines
// from the network loop and from the command thread never interleave and a reader sees them at once.
// Thread-safe. Never given a pairing token: callers describe secrets instead of printing them.
class Console {
public:
    Console(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

    void line(std::string_view text);
    void error(std::string_view text);

private:
    std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream& m_err;
};

} // namespace quibex
