#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quibex::InterceptorAPI {

// The protocol version this kit speaks.
inline constexpr std::int64_t version = 1;
// The versions an interceptor offers in `hello`.
inline const std::vector<std::int64_t> supportedVersions{1};
// Where the Quibex app listens on the loopback interface unless told otherwise.
inline constexpr std::uint16_t defaultPort = 9998;
// HTTP path of the WebSocket endpoint, compared exactly by the server.
inline constexpr std::string_view path = "/quibex/interceptors";

// The highest version present in both lists, or nothing when they share none.
// Order and repetitions do not matter.
std::optional<std::int64_t> negotiate(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);

} // namespace quibex::InterceptorAPI
