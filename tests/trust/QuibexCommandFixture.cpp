/*
 * Helpers for the quibex command tests and the fixture's setup. The constructor body runs after
 * all members, so the temporary HOME, the roots and the three servers already exist when it copies
 * the Quibex root into the helper folder as quibex-ca.pem and names the recording proxy in
 * QUIBEX_PROXY. quibex() runs the bundle's script under /bin/sh with its options, a "--" and the
 * program's words, bounded to 60 seconds.
 */
#include "QuibexCommandFixture.hpp"

#include "support/QuibexVariables.hpp"

#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quibex::testing {

namespace fs = std::filesystem;

// Polls every 20 ms for at most 10 seconds while the count is below expected and returns the last
// count, which may be above it; with expected 0 it returns the first count at once.
std::size_t eventually(const std::function<std::size_t()>& count, std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t now = count();
    while (now < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = count();
    }
    return now;
}

// Binding to ::1 on port 0 shows the address exists; the socket is closed either way.
bool hasIpv6Loopback() {
    const int descriptor = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return bound;
}

// Walks PATH, or /usr/bin:/bin when it is unset; start <= size lets the entry after the last colon
// be tried, and an empty entry gives a bare name with no parent folder, which is skipped.
std::optional<std::string> program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const fs::path candidate = fs::path(list.substr(start, end - start)) / name;
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

QuibexCommandTest::QuibexCommandTest() {
    // Nothing of the machine's own proxy and trust settings reaches the programs unless a test says so.
    testing::clearQuibexVariables(home);
    fs::create_directories(helperFolder());
    fs::copy_file(quibexRoot.certificate(), helperFolder() / "quibex-ca.pem");
    home.setEnvironment("QUIBEX_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
}

std::string QuibexCommandTest::secureUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(secureSite.port()) + path;
}

std::string QuibexCommandTest::plainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plainSite.port()) + path;
}

ProgramResult QuibexCommandTest::quibex(std::vector<std::string> words,
                                        const std::vector<std::string>& options) const {
    std::vector<std::string> command{
        "/bin/sh", (fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "quibex").string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    command.insert(command.end(), words.begin(), words.end());
    return runProgram(std::move(command), std::chrono::seconds(60));
}

} // namespace quibex::testing
