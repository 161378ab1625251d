#include "system/host/FileDescriptor.hpp"

#include <exception>

namespace quibex {

// Nothing here opens a descriptor; one handed in can't be closed, and leaking it silently would hide
// what a port is missing.
void FileDescriptor::reset(int descriptor) {
    if (m_descriptor >= 0)
        std::terminate();
    m_descriptor = descriptor;
}

} // namespace quibex
