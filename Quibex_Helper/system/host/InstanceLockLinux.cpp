/*
 * Takes a non-blocking exclusive flock on a plain file in the helper's folder, after making sure
 * the folder exists and can be written. Failures become heldByAnother or unavailable with a
 * one-line reason. heldBy checks from outside whether a given process holds that lock. It matches
 * the process's open files in /proc by device and inode, then reads each match's fdinfo lock
 * lines. The lock lives as long as the InstanceLock owning the descriptor.
 */
#include "system/host/InstanceLock.hpp"

#include "system/host/AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// Wraps the path in curly quotes for the problem text.
std::string quoted(const fs::path& path) {
    return "\u201C" + path.string() + "\u201D";
}

// Records the reason only when the caller asked for one, and always yields unavailable.
InstanceLock::Outcome refuse(std::string* problem, std::string text) {
    if (problem)
        *problem = std::move(text);
    return InstanceLock::Outcome::unavailable;
}

// The fdinfo of an open file lists the locks taken through it, one "lock:" line each.
bool holdsExclusiveFlock(const fs::path& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    // Counts a line only if it is a flock held for writing, i.e. exclusive. A line with "->" is
    // skipped, since that marks a request waiting behind another lock rather than one held.
    while (std::getline(in, line))
        if (line.rfind("lock:", 0) == 0 && line.find(" FLOCK ") != std::string::npos &&
            line.find(" WRITE ") != std::string::npos && line.find("->") == std::string::npos)
            return true;
    return false;
}

} // namespace

InstanceLock::Outcome InstanceLock::acquire(const fs::path& file, std::unique_ptr<InstanceLock>& lock,
                                            std::string* problem) {
    const fs::path folder = file.parent_path();
    try {
        // Creating the folder may throw. Any exception is turned into an unavailable outcome with
        // its message.
        createFolders(folder, 0700);
    } catch (const std::exception& error) {
        return refuse(problem, error.what());
    }
    struct stat folderStatus {};
    // Checks that the folder exists as a folder before looking for the file.
    if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return refuse(problem, quoted(folder) + " is not a folder");
    // Creating the lock file needs write permission, and reaching it needs search (execute)
    // permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return refuse(problem, quoted(folder) + " can't be written: " + std::strerror(errno));

    int descriptor = -1;
    // O_NOFOLLOW makes a link at the file's place fail with ELOOP. O_NONBLOCK keeps a FIFO or
    // device placed there from stalling the open; the fstat check then rejects it.
    do
        descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        if (errno == ELOOP)
            return refuse(problem, quoted(file) + " is a link; the helper's lock must be a plain file");
        return refuse(problem, "Couldn't open " + quoted(file) + ": " + std::strerror(errno));
    }
    struct stat fileStatus {};
    if (::fstat(descriptor, &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) {
        ::close(descriptor);
        return refuse(problem, quoted(file) + " is not a plain file");
    }
    int result = 0;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. Only EINTR is
    // retried.
    while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        // errno is saved before close() can change it.
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return Outcome::heldByAnother;
        return refuse(problem, "Couldn't lock " + quoted(file) + ": " + std::strerror(error));
    }
    // From here the descriptor belongs to the InstanceLock.
    lock.reset(new InstanceLock(descriptor));
    return Outcome::held;
}

std::optional<bool> InstanceLock::heldBy(const fs::path& file, pid_t pid) {
    std::error_code error;
    // Without /proc/self/fdinfo, /proc can't answer at all, which is different from "not held".
    if (!fs::is_directory("/proc/self/fdinfo", error))
        return std::nullopt;
    struct stat lockStatus {};
    // No positive pid, or no plain file at the path, means the lock can't be held.
    if (pid <= 0 || ::lstat(file.c_str(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode))
        return false;
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    // A process that is gone or can't be inspected ends the walk with an error, and the answer is
    // false.
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end; it.increment(error)) {
        struct stat open {};
        // stat follows the fd entry to the open file itself. The device and inode pair is what
        // matches it to the lock file, so a file newly put at that path never matches.
        if (::stat(it->path().c_str(), &open) != 0 || open.st_dev != lockStatus.st_dev ||
            open.st_ino != lockStatus.st_ino)
            continue;
        // The fdinfo entry has the same number as the fd entry.
        if (holdsExclusiveFlock(process / "fdinfo" / it->path().filename()))
            return true;
    }
    return false;
}

// Closing the one descriptor releases the flock.
InstanceLock::~InstanceLock() {
    ::close(m_descriptor);
}

} // namespace quibex
