#pragma once
// The one lock around changes of the system's proxy setting. Every process of the user that changes
// or restores the setting takes it: the helper (its background work and its quit path), the recovery
// run, a second start; so two changes never overlap. It is an flock on a file in the helper's folder.
//
// The programs a holder starts inherit the locked descriptor (see InheritedDescriptorScope), so
// the lock stays taken until the last of them has ended: when the helper dies in the middle of a
// change, the next holder waits for the change's commands instead of being overtaken by them.
//
// A thread that holds the lock may take it again: the inner guard is then a no-op. Any thread may
// use it; flock's open-file semantics make two threads of one process exclude each other too.

#include "system/host/FileDescriptor.hpp"
#include "system/host/ProcessRunner.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace quibex {

// How long a change waits for another one to finish before it gives up (ChangeLock::Busy).
inline constexpr std::chrono::milliseconds changePatience = std::chrono::seconds(60);

class ChangeLock {
public:
    // The lock stayed taken for the whole wait. what() is a sentence for the activity log.
    class Busy : public std::runtime_error {
    public:
        Busy() : std::runtime_error("Another change of the proxy setting is still running.") {}
    };

    // Takes the lock on `file` (created with its folder when missing, private to the user), waiting
    // up to `patience`. Throws Busy when it stays taken, std::system_error when the file can't be
    // opened.
    ChangeLock(const std::filesystem::path& file, std::chrono::milliseconds patience);
    ~ChangeLock();
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    // Whether this thread holds the lock now (through any guard).
    static bool heldByThisThread();

private:
    FileDescriptor m_descriptor;
    std::unique_ptr<InheritedDescriptorScope> m_inherited;
};

} // namespace quibex
