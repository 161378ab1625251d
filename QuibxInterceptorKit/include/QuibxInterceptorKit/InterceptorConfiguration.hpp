#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quibex {

// The routing configuration the Quibex app sends.
struct InterceptorConfiguration {
    bool enabled = false;
    std::string proxyHost;
    std::int64_t proxyPort = 0;
    std::string pacURL;
    std::vector<std::string> hosts;

    bool operator==(const InterceptorConfiguration&) const = default;
};

} // namespace quibex
