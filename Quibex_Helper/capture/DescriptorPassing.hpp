#pragma once
// Messages with open descriptors attached (SCM_RIGHTS) over a local SOCK_SEQPACKET socket: how sockets
// made inside the capture's network namespace reach the capture's side outside it.

#include "system/host/FileDescriptor.hpp"

#include <string>
#include <vector>

namespace quibex::capture {

struct PassedMessage {
    std::string text;
    std::vector<FileDescriptor> descriptors;
};

// False when the message couldn't be sent.
bool sendWithDescriptors(int socket, const std::string& text, const std::vector<int>& descriptors);
// Nothing (an empty text and no descriptors) once the other end has closed.
PassedMessage receiveWithDescriptors(int socket);

} // namespace quibex::capture
