#pragma once
// Asking the running helper to bring its window to the front: one line over the local socket it
// listens on in its folder. "show\n" asks; "show TOKEN\n" asks and hands over the activation token the
// second start was launched with, so the desktop lets the window come to the front (Wayland's
// xdg-activation, where focus is never taken without one). Every helper takes "show\n", so a second
// start of an earlier release still shows the window, and a start without a token sends just that.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::ShowRequest {

inline constexpr const char* line = "show\n";

// The longest request line a listener reads, its line end included; a connection that sends more
// without one is dropped, so nothing it sends is kept beyond this.
inline constexpr long long longestLine = 512;

// How long a listener waits for the line on a connection before it hangs up, and how many
// connections it keeps open at once (a new one beyond that closes the oldest): a sender that connects
// and says nothing holds nothing for long.
inline constexpr std::chrono::milliseconds idleLimit{3000};
inline constexpr int mostConnections = 8;

struct Request {
    // What the sender's launcher gave it to raise a window with; nothing when it had none.
    std::optional<std::string> activationToken;
    bool operator==(const Request&) const = default;
};

// The line that makes `request`. A token that can't travel on one line (empty, longer than the line
// allows, or with a space or control character in it) is left out, and the request still asks.
std::string requestLine(const Request& request);

// The request a whole line (its end included) makes; nothing for any other line.
std::optional<Request> readRequest(std::string_view line);

// Connects and sends the request, trying again until `patience` has passed (the running helper may
// still be starting). True once a helper took the request.
bool send(const std::filesystem::path& socket, std::chrono::milliseconds patience,
          const Request& request = {});

} // namespace quibex::ShowRequest
