#pragma once
// Moves bytes both ways between two connected sockets until both directions have ended; an end of
// one direction is passed on as a half close, so a request-then-response exchange finishes cleanly.
// Blocks the calling thread.

#include "system/host/FileDescriptor.hpp"

#include <string>

namespace quibex::capture {

// `forFirst` is sent to `first` before anything else (bytes already read past a proxy's answer).
void relayBytes(FileDescriptor first, FileDescriptor second, std::string forFirst = {});

} // namespace quibex::capture
