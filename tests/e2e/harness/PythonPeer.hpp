#pragma once
// The independent Python peer (tests/e2e/peers/quibex_peer.py) as a child process: it listens on a
// port of its own choosing and reports each connection and each frame the helper sends as a line.
// Lookups never block, so a test can keep its own event loop running while it waits.

#include "support/ChildProcess.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {

class PythonPeer {
public:
    // extraArguments: e.g. {"--approve", "TOKEN"} or {"--port", "1234"}.
    explicit PythonPeer(std::vector<std::string> extraArguments = {});

    std::uint16_t port() const { return m_port; }

    // The messages of one type the helper sent, in order, with the number of their connection.
    struct Received {
        int connection;
        nlohmann::json message;
    };
    std::vector<Received> messages(const std::string& type) const;
    std::optional<Received> firstMessage(const std::string& type, int connection) const;
    // Whether connection N (counted from 1) has been opened or has ended.
    bool opened(int connection) const;
    bool closed(int connection) const;
    int connectionCount() const;

    // Commands act on the newest connection: send TEXT, close, abort, binary HEX, oversized N, refuse on|off.
    void command(const std::string& line) { m_process.writeLine(line); }
    void send(const nlohmann::json& message) { command("send " + message.dump()); }

    ChildProcess& process() { return m_process; }

private:
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace quibex::testing
