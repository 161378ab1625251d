#pragma once
// What a host service throws on a system it has no implementation for yet (its …Unimplemented.cpp):
// building for such a system compiles and links, and each service a port still has to provide says so
// when it is used.

#include <stdexcept>
#include <string>
#include <string_view>

namespace quibex {

class NotAvailable : public std::runtime_error {
public:
    explicit NotAvailable(std::string_view service)
        : std::runtime_error(std::string(service) + " is not available on this system.") {}
};

} // namespace quibex
