#pragma once
// One helper per user: the running helper holds an exclusive lock on a file in its folder for its
// whole life. The lock goes with the process (also after kill -9), and the descriptor is
// close-on-exec, so the programs the helper starts never keep it.

#include <filesystem>
#include <memory>

namespace quibex {

class InstanceLock {
public:
    enum class Outcome { held, heldByAnother, unavailable };

    // Creates the folder (0700) and the file (0600) when missing and takes the lock without waiting.
    // heldByAnother: a live helper has it. unavailable: the file can't be made or locked; the caller
    // goes on without the guarantee rather than refuse to start.
    static Outcome acquire(const std::filesystem::path& file, std::unique_ptr<InstanceLock>& lock);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;
};

} // namespace quibex
