/*
 * Starts Python's HTTP server in a ChildProcess to serve a folder holding proxy.pac, learns its
 * port from a file the server writes once it is bound, and builds PAC texts. The PacServer owns
 * the ChildProcess, so destroying the PacServer kills the server.
 */
#include "support/PacServer.hpp"

#include "support/TemporaryHome.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

// Binds port 0, writes the port it got to a file (renamed into place, so it is never read half
// written), then serves the folder quietly.
const char* const serverScript = R"PY(
import functools, http.server, os, sys
folder, port_file = sys.argv[1], sys.argv[2]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

} // namespace

PacServer::PacServer(const fs::path& folder, const std::string& pac) {
    fs::create_directories(folder);
    writeFile(folder / "proxy.pac", pac);
    const fs::path portFile = folder / "port";
    // A port file left over from an earlier run would otherwise end the wait below with a stale
    // port.
    fs::remove(portFile);
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-c", serverScript, folder.string(), portFile.string()},
        ChildProcess::Options{.errors = ChildProcess::Errors::inherited});
    // Polls every 20 ms for up to 20 seconds; because the script renames the file into place, a
    // file that exists is already complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(portFile)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the PAC server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stoi throws if the file does not hold a number.
    m_port = static_cast<std::uint16_t>(std::stoi(readFile(portFile)));
}

// The child process ends the server.
PacServer::~PacServer() = default;

std::string PacServer::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/proxy.pac";
}

std::string pacRouting(const std::string& host, std::uint16_t proxyPort) {
    return "function FindProxyForURL(url, host) {\n"
           "  if (host == \"" +
           host + "\") return \"PROXY 127.0.0.1:" + std::to_string(proxyPort) +
           "\";\n"
           "  return \"DIRECT\";\n"
           "}\n";
}

} // namespace quibex::testing
