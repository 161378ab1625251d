/*
 * Takes a non-blocking exclusive flock on a per-user file and hands the open descriptor to the
 * returned object; the lock lasts until the destructor closes that descriptor.
 */
#include "system/platform/InstanceLock.hpp"

#include "system/platform/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quibex {

InstanceLock::Outcome InstanceLock::acquire(const std::filesystem::path& file, std::unique_ptr<InstanceLock>& lock) {
    try {
        createFolders(file.parent_path(), 0700);
    } catch (const std::exception&) {
        return Outcome::unavailable;
    }
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return Outcome::unavailable;
    int result = 0;
    // A flock interrupted by a signal is retried; only EWOULDBLOCK means another process holds the
    // lock, and any other error reports the lock as unavailable.
    while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(descriptor);
        return busy ? Outcome::heldByAnother : Outcome::unavailable;
    }
    lock.reset(new InstanceLock(descriptor));
    return Outcome::held;
}

InstanceLock::~InstanceLock() {
    ::close(m_descriptor);
}

} // namespace quibex
