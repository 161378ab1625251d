#pragma once
// Makes the capture around the calling process (the child that becomes the program's parent inside):
// its namespaces, routes, firewall and resolver settings, and the sockets the outside side serves
// there. Throws CaptureRefused.

#include "system/host/FileDescriptor.hpp"

#include <cstdint>

namespace quibex::capture {

struct CaptureSockets {
    std::uint16_t port = 0;      // of both connection listeners
    FileDescriptor connections;  // 127.0.0.1:port
    FileDescriptor connections6; // [::1]:port, when there is IPv6
    FileDescriptor queries;      // UDP 127.0.0.1:53
    FileDescriptor queries6;     // UDP [::1]:53, when there is IPv6
};

CaptureSockets makeCaptureInside();

} // namespace quibex::capture
