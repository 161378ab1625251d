/*
 * Runs a program as a child for tests and records everything it prints. The constructor starts it
 * with posix_spawn and wires three pipes to its standard input, output and error. Two reader
 * threads then split the output into lines in m_output and append the error text to m_error, both
 * under m_mutex, and signal m_arrived so that waitForLine can wake. waitForExit polls waitpid and
 * caches the status. drainOutput joins the readers once the child has exited. runProgram runs a
 * program to its end using these steps in that order.
 */
#include "harness/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// The test's own environment, which environmentWith merges with the extra variables.
extern char** environ;

namespace quibex::testing {
namespace {

// Both ends are close-on-exec so that other children never inherit them. dup2 clears that flag on
// the copies at 0, 1 and 2. Pipe has no destructor, so its users close every end themselves.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        read = fds[0];
        write = fds[1];
    }
};

// A map lets a variable in `extra` replace an inherited one of the same name. For example,
// inherited PATH=/bin with extra PATH=/x gives PATH=/x. Entries without '=' are dropped, and the
// list comes out sorted by name.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto& [name, value] : extra)
        merged[name] = value;
    std::vector<std::string> list;
    for (auto& [name, value] : merged)
        list.push_back(name + "=" + value);
    return list;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and must
// not change. The trailing nullptr ends the list, as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
    Pipe input, output, error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_adddup2(&actions, error.write, 2);
    // The child starts with default signal handling and an empty mask, whatever the test has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // These two settings only take effect because of the flags set two lines down.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = environmentWith(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    // posix_spawn returns an error number instead of setting errno, which is why `result` is
    // passed to system_error.
    int result = ::posix_spawn(&m_pid, argv.at(0).c_str(), &actions, &attributes, argvPointers.data(),
                               envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input.read);
    ::close(output.write);
    ::close(error.write);
    // The child's ends were already closed above. The readers need this to see end-of-file once
    // the child and its descendants close the pipes. On failure the parent's ends are closed too,
    // so nothing leaks before the throw.
    if (result != 0) {
        ::close(input.write);
        ::close(output.read);
        ::close(error.read);
        throw std::system_error(result, std::generic_category(), "posix_spawn " + argv.at(0));
    }
    m_input = input.write;
    // The reader threads start only after a successful spawn. Each thread owns its descriptor and
    // closes it when done.
    m_outputReader = std::thread([this, fd = output.read] { readLines(fd, false); });
    m_errorReader = std::thread([this, fd = error.read] { readLines(fd, true); });
}

// Closing input first lets a child that reads standard input see end-of-file. The child is killed
// only while no exit status has been recorded. The reader joins return only when the pipes reach
// end-of-file.
ChildProcess::~ChildProcess() {
    closeInput();
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        waitForExit(std::chrono::seconds(10));
    }
    if (m_outputReader.joinable())
        m_outputReader.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
}

// A partial line stays in `pending` across reads. For example, reading "ab\nc" and then "d\n"
// yields "ab" and "cd". A final line without a newline is kept at end-of-file. Error text is kept
// raw.
void ChildProcess::readLines(int fd, bool isError) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::lock_guard lock(m_mutex);
        if (isError) {
            m_error.append(buffer, static_cast<std::size_t>(got));
        } else {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                m_output.push_back(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        // Waking after every chunk lets waitForLine test new lines straight away.
        m_arrived.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    if (!pending.empty())
        m_output.push_back(pending);
    m_arrived.notify_all();
}

// The loop repeats because a write may take only part of the text or be interrupted.
void ChildProcess::writeLine(const std::string& line) {
    std::string text = line + "\n";
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(m_input, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "write to child");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ChildProcess::closeInput() {
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

std::optional<std::size_t> ChildProcess::findLine(const Predicate& matches, std::size_t from) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = from; i < m_output.size(); ++i)
        if (matches(m_output[i]))
            return i;
    return std::nullopt;
}

// `checked` carries over between wakeups, so each line is tested only once. After a timeout, one
// last scan catches lines that arrived alongside it.
std::optional<std::size_t>
ChildProcess::waitForLine(const Predicate& matches, std::chrono::milliseconds limit, std::size_t from) const {
    auto deadline = Clock::now() + limit;
    std::unique_lock lock(m_mutex);
    std::size_t checked = from;
    for (;;) {
        for (; checked < m_output.size(); ++checked)
            if (matches(m_output[checked]))
                return checked;
        if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; checked < m_output.size(); ++checked)
                if (matches(m_output[checked]))
                    return checked;
            return std::nullopt;
        }
    }
}

std::string ChildProcess::line(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return m_output.at(index);
}

std::size_t ChildProcess::lineCount() const {
    std::lock_guard lock(m_mutex);
    return m_output.size();
}

std::vector<std::string> ChildProcess::outputLines() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::string ChildProcess::errorText() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void ChildProcess::signal(int number) const {
    ::kill(m_pid, number);
}

// The cached status is returned as is, because the pid cannot be reaped twice. Death by a signal
// becomes 128 plus its number, so SIGKILL (9) gives 137. The child is polled every 5 ms.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (m_status)
        return m_status;
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// This returns only once every holder of the pipes' write ends has closed them.
void ChildProcess::drainOutput() {
    closeInput();
    if (m_outputReader.joinable())
        m_outputReader.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
}

// Input is closed so a program that reads standard input does not wait for it. On timeout the
// throw unwinds `child`, whose destructor kills the program. Lines are rejoined with "\n", so an
// unterminated last line gains one.
ProgramResult runProgram(std::vector<std::string> argv, std::chrono::milliseconds limit,
                         std::map<std::string, std::string> environment) {
    ChildProcess child(std::move(argv), std::move(environment));
    child.closeInput();
    ProgramResult result;
    auto status = child.waitForExit(limit);
    if (!status)
        throw std::runtime_error("a program did not end in time");
    child.drainOutput();
    result.status = *status;
    for (const auto& line : child.outputLines())
        result.output += line + "\n";
    result.error = child.errorText();
    return result;
}

// After the deadline the condition is checked once more before giving up. Between checks it sleeps
// 10 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = ChildProcess::Clock::now() + limit;
    while (!condition()) {
        if (ChildProcess::Clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quibex::testing
