/*
 * Runs a program through posix_spawn with its standard output and standard error sent into one
 * pipe, reads that pipe to end of file, then reaps the child. Small RAII wrappers own the pipe
 * ends and the spawn file actions and attributes, so every path out, thrown or returned, closes
 * and destroys them. The write end must be closed in this process right after the spawn, or the
 * read would never reach end of file.
 */
#include "system/platform/ProcessRunner.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace quibex {
namespace {

// Owns one descriptor, with -1 meaning none; reset closes the held descriptor before taking the
// new one.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_descriptor; }
    void reset(int descriptor = -1) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }

private:
    int m_descriptor;
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (int error = ::posix_spawn_file_actions_init(&m_actions); error != 0)
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
    }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void duplicate(int from, int to) {
        if (int error = ::posix_spawn_file_actions_adddup2(&m_actions, from, to); error != 0)
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_adddup2");
    }
    void open(int to, const char* path, int flags) {
        if (int error = ::posix_spawn_file_actions_addopen(&m_actions, to, path, flags, 0); error != 0)
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_addopen");
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int error = ::posix_spawnattr_init(&m_attributes); error != 0)
            throw std::system_error(error, std::generic_category(), "posix_spawnattr_init");
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    void setFlags(short flags) {
        if (int error = ::posix_spawnattr_setflags(&m_attributes, flags); error != 0)
            throw std::system_error(error, std::generic_category(), "posix_spawnattr_setflags");
    }
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// dup2 onto the same number would keep close-on-exec set, so the write end must not be 1 or 2
// (possible when this process runs with those closed).
void moveAboveStandardStreams(FileDescriptor& descriptor) {
    if (descriptor.get() > STDERR_FILENO)
        return;
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up and sets close-on-exec on the copy;
    // reset then closes the original low descriptor.
    const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    descriptor.reset(moved);
}

int waitForExit(pid_t child) {
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    // A normal exit returns its code; a signal gives 128 plus its number, so SIGKILL (9) reports
    // 137; any other status gives -1.
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

} // namespace

ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         ProcessOptions options) {
    std::array<int, 2> pipeEnds{};
    // O_CLOEXEC is set together with the pipe's creation, so a spawn on another thread can never
    // catch the ends before the flag is on.
    if (::pipe2(pipeEnds.data(), O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);
    moveAboveStandardStreams(writeEnd);

    SpawnFileActions actions;
    // These dup2 actions run in the child: the copies on 1 and 2 lose close-on-exec, so they are
    // the only pipe descriptors that survive exec.
    actions.duplicate(writeEnd.get(), STDOUT_FILENO);
    actions.duplicate(writeEnd.get(), STDERR_FILENO);
    if (options.detachedFromTerminal)
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    SpawnAttributes attributes;
    if (options.detachedFromTerminal)
        attributes.setFlags(POSIX_SPAWN_SETSID);

    const std::string path = executable.string();
    // argv needs mutable char pointers: the strings are copied into argumentStorage and argv
    // points into the copies, with argv[0] the executable path and a null pointer at the end.
    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(path);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentStorage.size() + 1);
    for (std::string& argument : argumentStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    if (int error =
            ::posix_spawn(&child, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
        error != 0)
        throw std::system_error(error, std::generic_category(), path);
    // Once this process's write end is closed, the child's copies are its only writers, so read
    // returns 0 only after the child, and anything it started that inherited them, has closed
    // them.
    writeEnd.reset();

    ProcessResult result;
    std::array<char, 65536> buffer{};
    for (;;) {
        // Reads in 64 KiB chunks and appends each one; a read interrupted by a signal (EINTR) is
        // simply retried.
        const ssize_t count = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            result.output.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            // The program is running; reap it before reporting, so no zombie is left behind.
            const int error = errno;
            readEnd.reset();
            waitForExit(child);
            throw std::system_error(error, std::generic_category(), "read");
        }
    }
    // Waiting only after end of file keeps a child with more output than the pipe holds from
    // blocking on a full pipe while this process waits for it.
    result.status = waitForExit(child);
    return result;
}

} // namespace quibex
