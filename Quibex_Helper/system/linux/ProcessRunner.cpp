/*
 * Runs an external program to its end and collects its stdout and stderr as one text. runProcess
 * prepares argv and the environment before fork, because after fork the child may make only
 * async-signal-safe calls. The child leads its own process group, resets signals, points both
 * streams at one pipe and execs, or writes its errno to a separate report pipe. The parent reads
 * that pipe to detect a failed launch, then polls output and reaps without blocking. It ends the
 * group with SIGTERM and then SIGKILL on a time limit, or when another thread holds a ProcessStop.
 */
#include "system/linux/ProcessRunner.hpp"

#include "system/linux/FileDescriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quibex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an ended program has between SIGTERM and SIGKILL.
constexpr auto terminationGrace = 1s;
// How often a waiting runner looks at its limit and at a ProcessStop.
constexpr int checkIntervalMs = 100;

// This thread's descriptors to pass to the next program, in the order InheritedDescriptorScope
// pushed them; the forked child gets its own copy and clears close-on-exec on each.
thread_local std::vector<int> inheritedDescriptors;

std::mutex stopMutex;
std::optional<std::thread::id> stoppingThread;

// True only when some other thread holds a ProcessStop; the thread that created it can still run
// programs itself.
bool stoppedOnThisThread() {
    std::lock_guard lock(stopMutex);
    return stoppingThread && *stoppingThread != std::this_thread::get_id();
}

// dup2 onto the same number would keep close-on-exec set, so the write end must not be 1 or 2
// (possible when this process runs with those closed).
void moveAboveStandardStreams(FileDescriptor& descriptor) {
    if (descriptor.get() > STDERR_FILENO)
        return;
    const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    descriptor.reset(moved);
}

// Everything the child needs, gathered before fork so becomeProgram allocates nothing; its
// pointers borrow runProcess's locals, which the child's copy of memory still holds.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* environment;
    int output;
    int errorReport;
    pid_t parent;
    const std::vector<int>* inherited;
    bool newSession;
};

// Runs in the forked child, so only async-signal-safe calls until exec.
[[noreturn]] void becomeProgram(const ChildPlan& plan) {
    // Either way the program leads a process group of its own.
    if (plan.newSession)
        ::setsid();
    else
        ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != plan.parent)
        ::_exit(127);
    // Ignored dispositions and the signal mask survive exec. So every signal but SIGKILL and
    // SIGSTOP, which cannot be changed, goes back to its default, and nothing stays blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            ::sigaction(number, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A detached program reads /dev/null instead of the terminal; O_CLOEXEC keeps the extra
    // descriptor itself out of the program.
    if (plan.newSession) {
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) {
            // Each failure before exec sends errno's raw bytes up the report pipe and exits with
            // 127; the parent then throws that errno.
            const int error = errno;
            [[maybe_unused]] ssize_t ignored = ::write(plan.errorReport, &error, sizeof error);
            ::_exit(127);
        }
    }
    if (::dup2(plan.output, STDOUT_FILENO) < 0 || ::dup2(plan.output, STDERR_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(plan.errorReport, &error, sizeof error);
        ::_exit(127);
    }
    // FD_CLOEXEC is per descriptor and this is the child's own table, so the parent's copies stay
    // close-on-exec for programs other threads start.
    for (int descriptor : *plan.inherited) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0)
            ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execve(plan.path, plan.argv, plan.environment);
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(plan.errorReport, &error, sizeof error);
    ::_exit(127);
}

// Gives shell-style codes: an exit code as is, 128 plus the number for a signal (SIGKILL, 9, gives
// 137), and -1 for anything else.
int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

int waitBlocking(pid_t child) {
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exitStatus(waitStatus);
}

} // namespace

// Scopes must nest: the destructor pops the last descriptor pushed, whichever it was.
InheritedDescriptorScope::InheritedDescriptorScope(int descriptor) {
    inheritedDescriptors.push_back(descriptor);
}

InheritedDescriptorScope::~InheritedDescriptorScope() {
    inheritedDescriptors.pop_back();
}

// Only one thread is recorded at a time: a second ProcessStop replaces the first, and either
// destructor clears it.
ProcessStop::ProcessStop() {
    std::lock_guard lock(stopMutex);
    stoppingThread = std::this_thread::get_id();
}

ProcessStop::~ProcessStop() {
    std::lock_guard lock(stopMutex);
    stoppingThread.reset();
}

ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         ProcessOptions options) {
    const std::optional<std::chrono::milliseconds> limit = options.limit;
    const std::string path = executable.string();
    if (stoppedOnThisThread())
        throw std::system_error(ECANCELED, std::generic_category(), path);

    std::array<int, 2> outputEnds{};
    // Close-on-exec keeps all pipe ends out of the program; the child's dup2 copies onto 1 and 2
    // do not carry the flag.
    if (::pipe2(outputEnds.data(), O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor readEnd(outputEnds[0]);
    FileDescriptor writeEnd(outputEnds[1]);
    moveAboveStandardStreams(writeEnd);
    // Only a launch error travels here: a successful execve closes the child's write end, and the
    // parent's read then sees end of file.
    std::array<int, 2> reportEnds{};
    if (::pipe2(reportEnds.data(), O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor reportRead(reportEnds[0]);
    FileDescriptor reportWrite(reportEnds[1]);

    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(path);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentStorage.size() + 1);
    for (std::string& argument : argumentStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The environment is put together here: after fork only async-signal-safe calls may run.
    std::vector<std::string> environmentStorage;
    for (const auto& [name, value] : options.environment)
        environmentStorage.push_back(name + "=" + value);
    std::vector<char*> environment;
    // An inherited variable is dropped when options.environment names it, and the given values are
    // appended. The '=' test stops a name from matching a longer one, so LANG replaces LANG=C but
    // not LANGUAGE=en.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(
            options.environment.begin(), options.environment.end(), [&text](const auto& variable) {
                return text.size() > variable.first.size() && text.starts_with(variable.first) &&
                       text[variable.first.size()] == '=';
            });
        if (!replaced)
            environment.push_back(*entry);
    }
    for (std::string& variable : environmentStorage)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    const ChildPlan plan{path.c_str(),      argv.data(), environment.data(),    writeEnd.get(),
                         reportWrite.get(), ::getpid(),  &inheritedDescriptors, options.detachedFromTerminal};

    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0)
        becomeProgram(plan);
    // Both sides set the group, so it exists whichever runs first (a new session makes its own).
    if (!options.detachedFromTerminal)
        ::setpgid(child, child);
    // The parent's write ends must close, or neither pipe would ever report end of file while the
    // program runs.
    writeEnd.reset();
    reportWrite.reset();

    int launchError = 0;
    ssize_t reported = 0;
    // Blocks until the child reports an errno or its exec closes the pipe; any read other than a
    // full int means the launch worked.
    do {
        reported = ::read(reportRead.get(), &launchError, sizeof launchError);
    } while (reported < 0 && errno == EINTR);
    if (reported == sizeof launchError) {
        waitBlocking(child);
        throw std::system_error(launchError, std::generic_category(), path);
    }
    reportRead.reset();

    ProcessResult result;
    const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    std::optional<Clock::time_point> terminatedAt;
    bool killed = false;
    bool endOfOutput = false;
    std::optional<int> status;
    auto pause = 1ms;
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto now = Clock::now();
        // Termination starts once, for the whole group (negative pid): a passed deadline or a stop
        // sends SIGTERM, and SIGKILL follows after terminationGrace, one second.
        if (!terminatedAt && !status) {
            if (deadline && now >= *deadline)
                result.ended = ProcessResult::Ended::timedOut;
            else if (stoppedOnThisThread())
                result.ended = ProcessResult::Ended::stopped;
            if (result.ended != ProcessResult::Ended::no) {
                ::kill(-child, SIGTERM);
                terminatedAt = now;
            }
        } else if (terminatedAt && !killed && now - *terminatedAt >= terminationGrace) {
            ::kill(-child, SIGKILL);
            killed = true;
        }
        // Reaping without blocking on each turn notices an exit while output is still open; a
        // waitpid failure other than EINTR counts as status -1.
        if (!status) {
            int waitStatus = 0;
            const pid_t waited = ::waitpid(child, &waitStatus, WNOHANG);
            if (waited == child)
                status = exitStatus(waitStatus);
            else if (waited < 0 && errno != EINTR)
                status = -1;
        }
        // Both are needed: output written just before exit may still sit in the pipe.
        if (status && endOfOutput)
            break;
        // Something of the ended program's that left its group still holds the pipe: stop reading.
        if (status && killed && now - *terminatedAt >= 2 * terminationGrace)
            break;
        // Output is done but the program runs on, so the loop sleeps 1, 2, 4 ms and so on, capped
        // at checkIntervalMs.
        if (endOfOutput) {
            ::poll(nullptr, 0, static_cast<int>(pause.count()));
            pause =
                std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(checkIntervalMs));
            continue;
        }
        // The timeout caps each wait at checkIntervalMs, so the limit and any stop are checked at
        // least that often.
        pollfd readable{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, checkIntervalMs);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            ::kill(-child, SIGKILL);
            if (!status)
                waitBlocking(child);
            throw std::system_error(error, std::generic_category(), "poll");
        }
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            result.output.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            endOfOutput = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            // The program is running; end and reap it before reporting, so no zombie is left behind.
            const int error = errno;
            ::kill(-child, SIGKILL);
            if (!status)
                waitBlocking(child);
            throw std::system_error(error, std::generic_category(), "read");
        }
    }
    result.status = *status;
    return result;
}

} // namespace quibex
