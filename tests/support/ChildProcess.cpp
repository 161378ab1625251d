/*
 * Runs a program under posix_spawn with its standard input, output and (optionally) error on
 * pipes, and collects what it prints on reader threads so tests can search for, wait for or read
 * its lines. The constructor builds the pipes and the spawn plan, spawns, keeps only the write end
 * of the child's input and hands each read end to a thread running readLines. Those threads append
 * to m_output or m_error under m_mutex and notify m_arrived, which every waiting method blocks on
 * with a deadline. waitForExit reaps the child and waits for m_streamsOpen to reach zero;
 * drainOutput and the destructor join the readers, so they come after the child has ended or been
 * killed.
 */
#include "support/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// The process's own environment, read by environmentWith as the base the child's environment is
// built on.
extern char** environ;

namespace quibex::testing {
namespace {

// Both ends are made close-on-exec, so the child gets only the ends the spawn plan duplicates onto
// descriptors 0 to 2 (dup2 clears the flag on the copy); a failing pipe2 throws before either
// FileDescriptor is filled.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
};

// The test's own environment with `extra` laid over it, `extra` winning on a shared name; the map
// also removes duplicate names and sorts them. Entries without '=' are dropped, and only the first
// '=' splits, so "A=b=c" becomes name A with value "b=c".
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

// The pointers point into the strings' own buffers, so `strings` must stay alive and unchanged
// until posix_spawn returns; the trailing nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Owns the spawn settings for the length of one posix_spawn call.
struct SpawnPlan {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnPlan() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The child starts with default signal handling and an empty mask, whatever the test has set.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // Without these flags posix_spawn ignores the mask and the default set given above.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

} // namespace

// Standard error is kept apart unless Options says otherwise.
ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment)
    : ChildProcess(std::move(argv), Options{std::move(environment), Errors::kept}) {}

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
    // A child that stops reading its input makes writeLine return false instead of killing the test.
    static const bool pipeSignalIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;

    // Every pipe exists before the spawn; `error` is made only for Errors::kept, so with
    // Errors::inherited the child's descriptor 2 stays the test's own.
    Pipe input, output;
    std::optional<Pipe> error;
    if (options.errors == Errors::kept)
        error.emplace();
    SpawnPlan plan;
    posix_spawn_file_actions_adddup2(&plan.actions, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&plan.actions, output.write.get(), STDOUT_FILENO);
    // Merged, descriptors 1 and 2 share one write end, so the lines interleave in the order the
    // program writes them.
    if (options.errors == Errors::merged)
        posix_spawn_file_actions_adddup2(&plan.actions, output.write.get(), STDERR_FILENO);
    else if (error)
        posix_spawn_file_actions_adddup2(&plan.actions, error->write.get(), STDERR_FILENO);

    // `env` and `argv` must outlive posix_spawn, since the pointer arrays point into them.
    std::vector<std::string> env = environmentWith(options.environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    // argv[0] is used as the path as it stands, with no PATH search; an empty argv throws
    // std::out_of_range before anything is spawned. posix_spawn returns its error number rather
    // than setting errno, so `result` goes into the exception.
    const int result = ::posix_spawn(&m_pid, argv.at(0).c_str(), &plan.actions, &plan.attributes,
                                     argvPointers.data(), envPointers.data());
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "posix_spawn " + argv.at(0));
    // This process keeps only its own ends, so each stream ends when the child's end closes.
    m_input = std::move(input.write);
    // The number of reader threads still running; each readLines decrements it once when its
    // stream ends, and waitForExit waits for it to reach zero.
    m_streamsOpen = error ? 2 : 1;
    // Each thread owns its read end. When the constructor returns, the Pipe objects close this
    // process's copies of the child's write ends, so a read returns 0 once every holder of the
    // child's end has closed it.
    m_outputReader =
        std::thread([this, read = std::move(output.read)]() mutable { readLines(std::move(read), false); });
    if (error)
        m_errorReader = std::thread(
            [this, read = std::move(error->read)]() mutable { readLines(std::move(read), true); });
}

// Input is closed first so a child waiting on it sees end of file; a child not yet reaped is
// killed and reaped (up to ten seconds), then the readers are joined unless drainOutput already
// joined them.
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

// Runs on a reader thread until read reports end of file or an error other than EINTR. Standard
// error is appended as it comes; output is split on '\n' with a partial line kept in `pending`, so
// chunks "ab\nc" and then "d\n" give the lines "ab" and "cd". A last line without a newline is
// still published when the stream ends.
void ChildProcess::readLines(FileDescriptor descriptor, bool isError) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The lock is taken only after read returns, so waiters are never held up by a blocking
        // read.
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
        m_arrived.notify_all();
    }
    descriptor.reset();
    std::lock_guard lock(m_mutex);
    if (!pending.empty())
        m_output.push_back(pending);
    // Only the end of standard output sets m_outputEnded, which lets readLine stop waiting; the
    // end of standard error does not.
    if (!isError)
        m_outputEnded = true;
    --m_streamsOpen;
    m_arrived.notify_all();
}

// Loops because write may take fewer bytes than asked. Any failure other than EINTR returns false;
// with SIGPIPE ignored, a closed reader shows up as an error here instead.
bool ChildProcess::writeLine(std::string_view text) {
    if (!m_input)
        return false;
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_input.get(), line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Closing the only write end this process holds gives the child end of file on its input.
void ChildProcess::closeInput() {
    m_input.reset();
}

// The predicate runs while m_mutex is held, so it must not call back into this object.
std::optional<std::size_t> ChildProcess::findLine(const Predicate& matches, std::size_t from) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = from; i < m_output.size(); ++i)
        if (matches(m_output[i]))
            return i;
    return std::nullopt;
}

std::optional<std::size_t>
ChildProcess::waitForLine(const Predicate& matches, std::chrono::milliseconds limit, std::size_t from) const {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(m_mutex);
    // Remembers how far lines have been tested, so each line is tested once across wake-ups,
    // spurious ones included.
    std::size_t checked = from;
    for (;;) {
        for (; checked < m_output.size(); ++checked)
            if (matches(m_output[checked]))
                return checked;
        // After the timeout, one last scan catches lines published together with the final
        // notification.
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
    // at throws std::out_of_range for an index that has not arrived yet.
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

// m_nextToRead is a cursor of its own, unaffected by findLine and waitForLine. Lines still unread
// after the output ended are returned; nothing comes back on timeout, or once the output has ended
// and every line has been read.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(m_mutex);
    m_arrived.wait_until(lock, deadline, [&] { return m_nextToRead < m_output.size() || m_outputEnded; });
    if (m_nextToRead >= m_output.size())
        return std::nullopt;
    return m_output[m_nextToRead++];
}

std::optional<std::string> ChildProcess::readLineContaining(std::string_view text,
                                                            std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The remaining time is recomputed on each pass, so the whole search shares one deadline;
        // clamped to zero, the last call only takes a line already there. Lines without `text` are
        // consumed along the way.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto next = readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!next)
            return std::nullopt;
        if (next->find(text) != std::string::npos)
            return next;
    }
}

std::string ChildProcess::transcript() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& each : m_output)
        text += each + "\n";
    return text;
}

// The result of kill is ignored.
void ChildProcess::signal(int number) const {
    ::kill(m_pid, number);
}

// Polls waitpid with WNOHANG every 5 ms, so `limit` bounds the wait; the status is cached in
// m_status, so later calls return at once. A child killed by SIGKILL (9) gives 128 + 9 = 137. A
// waitpid error other than EINTR gives nothing.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (m_status)
        return m_status;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What it printed last is usually still in the pipe; a program of its own that holds the
            // pipe open (started in the background) only delays this a moment.
            std::unique_lock lock(m_mutex);
            // The outcome of this wait is not checked: the status is returned even if a stream is
            // still open after two seconds.
            m_arrived.wait_for(lock, std::chrono::seconds(2), [&] { return m_streamsOpen == 0; });
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Joining returns only after each reader's stream has reached end of file, so every line is in
// m_output afterwards.
void ChildProcess::drainOutput() {
    closeInput();
    if (m_outputReader.joinable())
        m_outputReader.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
}

// The input is closed at once, so a program reading it sees end of file. The output is rebuilt
// with a newline after every line, including a last line that had none.
ProgramResult runProgram(std::vector<std::string> argv, std::chrono::milliseconds limit,
                         std::map<std::string, std::string> environment) {
    ChildProcess child(std::move(argv), std::move(environment));
    child.closeInput();
    const auto status = child.waitForExit(limit);
    if (!status)
        throw std::runtime_error("a program did not end in time");
    child.drainOutput();
    ProgramResult result;
    result.status = *status;
    for (const auto& line : child.outputLines())
        result.output += line + "\n";
    result.error = child.errorText();
    return result;
}

// After the deadline the condition is checked once more, so it still counts if it became true
// during the last sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = ChildProcess::Clock::now() + limit;
    while (!condition()) {
        if (ChildProcess::Clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quibex::testing
