#pragma once
// Asking the running helper to bring its window to the front, over the local socket it listens on in
// its folder. The request is the line "show\n", then, when the second start was launched with an
// activation token, the line "activation-token TOKEN\n", both in one write: the token lets the desktop
// bring the window to the front (Wayland's xdg-activation, where focus is never taken without one).
// The first line alone is what every release asks and listens for, so a second start of an earlier
// release still shows the window, and so does a new second start beside a running earlier release
// (which reads the first line and no more).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::ShowRequest {

inline constexpr const char* line = "show\n";

// The longest request a listener reads, line ends included; a connection that sends more without a
// line end is dropped, so nothing it sends is kept beyond this.
inline constexpr long long longestRequest = 512;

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

// The text that makes `request`. A token that can't travel on its line (empty, longer than the request
// allows, or with a space or control character in it) is left out, and the request still asks.
std::string requestText(const Request& request);

// The request that `text` (whole lines, ends included) makes: nothing unless its first line is
// "show\n"; the token of a well-formed second line; a second line it can't read is ignored, so a later
// release may add lines.
std::optional<Request> readRequest(std::string_view text);

// Connects and sends the request, trying again until `patience` has passed (the running helper may
// still be starting). True once a helper took the request.
bool send(const std::filesystem::path& socket, std::chrono::milliseconds patience,
          const Request& request = {});

} // namespace quibex::ShowRequest
