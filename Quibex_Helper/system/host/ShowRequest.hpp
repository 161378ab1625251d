#pragma once
// Asking the running helper to bring its window to the front: one line, "show", over the local socket
// it listens on in its folder.

#include <chrono>
#include <filesystem>

namespace quibex::ShowRequest {

inline constexpr const char* line = "show\n";

// The longest request line a listener reads, its line end included; a connection that sends more
// without one is dropped, so nothing it sends is kept beyond this.
inline constexpr long long longestLine = 64;

// How long a listener waits for the line on a connection before it hangs up, and how many
// connections it keeps open at once (a new one beyond that closes the oldest): a sender that connects
// and says nothing holds nothing for long.
inline constexpr std::chrono::milliseconds idleLimit{3000};
inline constexpr int mostConnections = 8;

// Connects and sends the line, trying again until `patience` has passed (the running helper may still
// be starting). True once a helper took the request.
bool send(const std::filesystem::path& socket, std::chrono::milliseconds patience);

} // namespace quibex::ShowRequest
