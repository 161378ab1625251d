#pragma once

#include <string>

namespace quibex {

// Who an interceptor is; travels inside `hello`.
struct InterceptorInfo {
    // Wire values: "helper", "sdk", "extension".
    enum class Kind { helper, sdk, extensionInterceptor };

    std::string id;
    std::string name;
    Kind kind = Kind::helper;
    std::string version;

    bool operator==(const InterceptorInfo&) const = default;
};

} // namespace quibex
