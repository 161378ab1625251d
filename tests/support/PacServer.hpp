#pragma once
// A real HTTP server on 127.0.0.1 (Python's http.server in a child process) that serves one PAC file,
// so consumers of the desktop's proxy setting fetch and evaluate it as they would Quibex's.

#include "support/ChildProcess.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quibex::testing {

class PacServer {
public:
    // Serves `pac` at /proxy.pac; waits until the server listens. Throws std::runtime_error otherwise.
    PacServer(const std::filesystem::path& folder, const std::string& pac);
    ~PacServer();
    PacServer(const PacServer&) = delete;
    PacServer& operator=(const PacServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const; // http://127.0.0.1:PORT/proxy.pac

private:
    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

// A PAC file that sends `host` to the proxy at 127.0.0.1:`proxyPort` and everything else direct.
std::string pacRouting(const std::string& host, std::uint16_t proxyPort);

} // namespace quibex::testing
