/*
 * Takes the change lock with flock on a private file, polling without blocking until a deadline.
 * It counts nesting per thread, so only the outermost guard opens, locks and releases the file.
 */
#include "system/host/ChangeLock.hpp"

#include "system/host/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <thread>

namespace quibex {
namespace {

// The nesting depth of this thread's guards; only the guard that took it from 0 to 1 holds the
// descriptor.
thread_local int heldDepth = 0;

} // namespace

ChangeLock::ChangeLock(const std::filesystem::path& file, std::chrono::milliseconds patience) {
    if (heldDepth > 0) {
        ++heldDepth;
        return;
    }
    createFolders(file.parent_path(), 0700);
    FileDescriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!descriptor)
        throw std::system_error(errno, std::generic_category(), "Couldn't open " + file.string());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(5);
    while (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "Couldn't lock " + file.string());
        if (std::chrono::steady_clock::now() >= deadline)
            throw Busy();
        std::this_thread::sleep_for(pause);
        // The waits double from 5 ms and stop growing at 100 ms: 5, 10, 20, 40, 80, 100, 100 and
        // so on.
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    m_descriptor = std::move(descriptor);
    // Only once the lock is taken is the descriptor made inheritable by the programs started under
    // it.
    m_inherited = std::make_unique<InheritedDescriptorScope>(m_descriptor.get());
    heldDepth = 1;
}

ChangeLock::~ChangeLock() {
    --heldDepth;
    // Closing the descriptor releases the lock unless a program started meanwhile still holds it.
    m_inherited.reset();
}

bool ChangeLock::heldByThisThread() {
    return heldDepth > 0;
}

} // namespace quibex
