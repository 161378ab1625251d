#include "system/host/ProcessRunner.hpp"

#include "system/host/FileDescriptor.hpp"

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

thread_local std::vector<int> inheritedDescriptors;

std::mutex stopMutex;
std::optional<std::thread::id> stoppingThread;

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

struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* environment;
    int output;
    int errors;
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
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            ::sigaction(number, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.newSession) {
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) {
            const int error = errno;
            [[maybe_unused]] ssize_t ignored = ::write(plan.errorReport, &error, sizeof error);
            ::_exit(127);
        }
    }
    if (::dup2(plan.output, STDOUT_FILENO) < 0 || ::dup2(plan.errors, STDERR_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(plan.errorReport, &error, sizeof error);
        ::_exit(127);
    }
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

// The program's argument and environment vectors, put together before fork: after it only
// async-signal-safe calls may run. Built in place and never moved, as the vectors point into it.
class LaunchVectors {
public:
    LaunchVectors(const std::string& path, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables) {
        m_argumentStorage.reserve(arguments.size() + 1);
        m_argumentStorage.push_back(path);
        m_argumentStorage.insert(m_argumentStorage.end(), arguments.begin(), arguments.end());
        m_argv.reserve(m_argumentStorage.size() + 1);
        for (std::string& argument : m_argumentStorage)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);

        // The inherited environment without the variables given, then the given ones.
        for (const auto& [name, value] : variables)
            m_variableStorage.push_back(name + "=" + value);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const bool replaced =
                std::any_of(variables.begin(), variables.end(), [&text](const auto& variable) {
                    return text.size() > variable.first.size() && text.starts_with(variable.first) &&
                           text[variable.first.size()] == '=';
                });
            if (!replaced)
                m_environment.push_back(*entry);
        }
        for (std::string& variable : m_variableStorage)
            m_environment.push_back(variable.data());
        m_environment.push_back(nullptr);
    }
    LaunchVectors(const LaunchVectors&) = delete;
    LaunchVectors& operator=(const LaunchVectors&) = delete;

    char* const* argv() const { return m_argv.data(); }
    char* const* environment() const { return m_environment.data(); }

private:
    std::vector<std::string> m_argumentStorage;
    std::vector<char*> m_argv;
    std::vector<std::string> m_variableStorage;
    std::vector<char*> m_environment;
};

// A started program: its process (and group) id and the read ends of its standard output and error.
struct RunningProgram {
    pid_t pid;
    FileDescriptor output;
    FileDescriptor errors;
};

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

Pipe makePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Forks and execs the program. Throws std::system_error when it cannot start, after reaping the child:
// a second pipe carries the child's errno from before exec (none arrives when exec succeeds, as that
// closes the pipe's write end).
RunningProgram start(const std::string& path, const LaunchVectors& launch, bool detachedFromTerminal,
                     bool standardErrorApart) {
    Pipe output = makePipe();
    moveAboveStandardStreams(output.writeEnd);
    // Standard error shares standard output's pipe unless it is kept apart: then the two streams
    // come interleaved exactly as the program wrote them.
    std::optional<Pipe> errors;
    if (standardErrorApart) {
        errors = makePipe();
        moveAboveStandardStreams(errors->writeEnd);
    }
    Pipe report = makePipe();

    const int errorsWriteEnd = errors ? errors->writeEnd.get() : output.writeEnd.get();
    const ChildPlan plan{
        path.c_str(),          launch.argv(), launch.environment(),  output.writeEnd.get(), errorsWriteEnd,
        report.writeEnd.get(), ::getpid(),    &inheritedDescriptors, detachedFromTerminal};
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0)
        becomeProgram(plan);
    // Both sides set the group, so it exists whichever runs first (a new session makes its own).
    if (!detachedFromTerminal)
        ::setpgid(child, child);
    output.writeEnd.reset();
    if (errors)
        errors->writeEnd.reset();
    report.writeEnd.reset();

    int launchError = 0;
    ssize_t reported = 0;
    do {
        reported = ::read(report.readEnd.get(), &launchError, sizeof launchError);
    } while (reported < 0 && errno == EINTR);
    if (reported == sizeof launchError) {
        waitBlocking(child);
        throw std::system_error(launchError, std::generic_category(), path);
    }
    return RunningProgram{child, std::move(output.readEnd),
                          errors ? std::move(errors->readEnd) : FileDescriptor()};
}

// Ends a running program's process group when its limit passes or a ProcessStop asks: SIGTERM first,
// SIGKILL after the grace.
class Termination {
public:
    Termination(pid_t group, std::optional<std::chrono::milliseconds> limit)
        : m_group(group), m_deadline(limit ? std::optional(Clock::now() + *limit) : std::nullopt) {}

    // Called on every turn of the wait; `exited`: the program has been reaped. Once it has, it is never
    // ended, but a SIGTERM already sent is still followed by SIGKILL for what is left of the group.
    void check(Clock::time_point now, bool exited, ProcessResult::Ended& ended) {
        if (!m_terminatedAt && !exited) {
            if (m_deadline && now >= *m_deadline)
                ended = ProcessResult::Ended::timedOut;
            else if (stoppedOnThisThread())
                ended = ProcessResult::Ended::stopped;
            if (ended != ProcessResult::Ended::no) {
                ::kill(-m_group, SIGTERM);
                m_terminatedAt = now;
            }
        } else if (m_terminatedAt && !m_killed && now - *m_terminatedAt >= terminationGrace) {
            ::kill(-m_group, SIGKILL);
            m_killed = true;
        }
    }

    // Something of the ended program's that left its group still holds the pipe: stop reading.
    bool outputAbandoned(Clock::time_point now) const {
        return m_killed && now - *m_terminatedAt >= 2 * terminationGrace;
    }

private:
    pid_t m_group;
    std::optional<Clock::time_point> m_deadline;
    std::optional<Clock::time_point> m_terminatedAt;
    bool m_killed = false;
};

// The program's exit status if it has ended, without waiting; -1 when it can't be waited for.
std::optional<int> exitedStatus(pid_t child) {
    int waitStatus = 0;
    const pid_t waited = ::waitpid(child, &waitStatus, WNOHANG);
    if (waited == child)
        return exitStatus(waitStatus);
    if (waited < 0 && errno != EINTR)
        return -1;
    return std::nullopt;
}

// Reading failed while the program may still run: end and reap it before reporting, so no zombie is
// left behind.
[[noreturn]] void abandon(pid_t child, bool reaped, int error, const char* call) {
    ::kill(-child, SIGKILL);
    if (!reaped)
        waitBlocking(child);
    throw std::system_error(error, std::generic_category(), call);
}

// Waits up to one check interval for output on either stream and appends what there is: to the
// stream's own text and, in the order it arrives, to the interleaved one. A stream at its end of file
// is closed; true once both are.
bool readSome(RunningProgram& program, bool reaped, ProcessResult& result) {
    std::array<FileDescriptor*, 2> streams{&program.output, &program.errors};
    std::array<pollfd, 2> readable{};
    nfds_t count = 0;
    for (FileDescriptor* stream : streams)
        if (stream->get() >= 0)
            readable[count++] = pollfd{stream->get(), POLLIN, 0};
    if (count == 0)
        return true;
    const int ready = ::poll(readable.data(), count, checkIntervalMs);
    if (ready < 0 && errno != EINTR)
        abandon(program.pid, reaped, errno, "poll");
    if (ready <= 0)
        return false;
    std::array<char, 65536> buffer; // filled by read before any of it is used
    for (nfds_t index = 0; index < count; ++index) {
        if (readable[index].revents == 0)
            continue;
        FileDescriptor& stream = *(readable[index].fd == program.output.get() ? streams[0] : streams[1]);
        const ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
        if (got > 0) {
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
            result.output.append(bytes);
            if (&stream == &program.output && program.errors.get() >= 0)
                result.standardOutput.append(bytes);
        } else if (got == 0) {
            stream.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
            abandon(program.pid, reaped, errno, "read");
        }
    }
    return program.output.get() < 0 && program.errors.get() < 0;
}

// Reads the program's output to its end and waits for it, ending it when it has to.
ProcessResult collect(RunningProgram& program, std::optional<std::chrono::milliseconds> limit) {
    ProcessResult result;
    Termination termination(program.pid, limit);
    std::optional<int> status;
    bool endOfOutput = false;
    auto pause = 1ms;
    for (;;) {
        const auto now = Clock::now();
        termination.check(now, status.has_value(), result.ended);
        if (!status)
            status = exitedStatus(program.pid);
        if (status && (endOfOutput || termination.outputAbandoned(now)))
            break;
        if (endOfOutput) {
            // The output is complete; the program has yet to exit.
            ::poll(nullptr, 0, static_cast<int>(pause.count()));
            pause =
                std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(checkIntervalMs));
            continue;
        }
        endOfOutput = readSome(program, status.has_value(), result);
    }
    result.status = *status;
    return result;
}

} // namespace

InheritedDescriptorScope::InheritedDescriptorScope(int descriptor) {
    inheritedDescriptors.push_back(descriptor);
}

InheritedDescriptorScope::~InheritedDescriptorScope() {
    inheritedDescriptors.pop_back();
}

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
    const std::string path = executable.string();
    if (stoppedOnThisThread())
        throw std::system_error(ECANCELED, std::generic_category(), path);
    const LaunchVectors launch(path, arguments, options.environment);
    RunningProgram program = start(path, launch, options.detachedFromTerminal, options.standardErrorApart);
    return collect(program, options.limit);
}

} // namespace quibex
