#pragma once
// One helper per user: the running helper holds an exclusive lock on a file in its folder for its
// whole life. The lock goes with the process (also after kill -9), and the descriptor is
// close-on-exec, so the programs the helper starts never keep it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quibex {

class InstanceLock {
public:
    enum class Outcome { held, heldByAnother, unavailable };

    // Creates the folder (0700) and the file (0600) when missing and takes the lock without waiting.
    // The file is opened without following a link, so a link planted there never makes the helper
    // create or lock its target. heldByAnother: a live helper has it. unavailable: the folder is not a
    // folder this user can write, or the file is a link or not a plain file, or it can't be locked;
    // `problem` (when given) then says which, in one line. Never a second helper on a guess: the
    // caller refuses to start.
    static Outcome acquire(const std::filesystem::path& file, std::unique_ptr<InstanceLock>& lock,
                           std::string* problem = nullptr);

    // Whether process `pid` holds the exclusive lock on `file` now, read from /proc (the process's
    // open files and the locks on each); nothing when /proc can't tell (not mounted). Never throws.
    static std::optional<bool> heldBy(const std::filesystem::path& file, pid_t pid);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;
};

} // namespace quibex
