/*
 * Sends the show request over a Unix stream socket. send builds the text once, and sendOnce opens
 * a fresh connection for each attempt and closes it whatever happens.
 */
#include "system/host/ShowRequest.hpp"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quibex::ShowRequest {
namespace {

bool sendOnce(const std::filesystem::path& socketPath, const std::string& text) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // sun_path must also hold the terminating NUL, so a path that fills it exactly is refused as
    // well.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps this descriptor out of any program the process starts.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    bool sent = false;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // MSG_NOSIGNAL turns a listener that has hung up into a failed send, not a SIGPIPE. A
        // short write counts as failure too.
        sent =
            ::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    ::close(descriptor);
    return sent;
}

} // namespace

bool send(const std::filesystem::path& socket, std::chrono::milliseconds patience, const Request& request) {
    const std::string text = requestText(request);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (sendOnce(socket, text))
            return true;
        // The deadline is checked only after an attempt, so a patience of zero still makes one
        // try. Attempts come 100 ms apart.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace quibex::ShowRequest
