/*
 * Closes the held descriptor with close(2) before taking the new one. A negative value means none
 * is held.
 */
#include "system/host/FileDescriptor.hpp"

#include <unistd.h>

namespace quibex {

void FileDescriptor::reset(int descriptor) {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

} // namespace quibex
