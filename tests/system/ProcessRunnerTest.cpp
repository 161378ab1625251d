#include "system/host/ProcessRunner.hpp"

#include "support/TemporaryHome.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quibex {
namespace {

using namespace std::chrono_literals;

// One signal-mask line of /proc/<pid>/status ("SigBlk:", "SigIgn:") as a bit set.
unsigned long long maskLine(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name, 0) == 0)
            return std::stoull(line.substr(name.size()), nullptr, 16);
    ADD_FAILURE() << "no " << name << " line in " << status;
    return ~0ULL;
}

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    // A zombie waiting for its new parent is gone too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct SignalCase {
    const char* name;
    int number;
};

void PrintTo(const SignalCase& signal, std::ostream* out) {
    *out << signal.name;
}

// The helper blocks the termination signals from the start of main and a library may ignore others;
// a program it starts must not inherit either, or it can't be stopped.
class CleanSignalsTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CleanSignalsTest, AProgramStartsWithTheSignalUnblockedAndItsDefaultDisposition) {
    const int number = GetParam().number;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, number);
    sigset_t previousMask;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previousMask));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    ASSERT_EQ(0, sigaction(number, &ignore, &previousAction));

    ProcessResult result;
    EXPECT_NO_THROW(result = runProcess("/bin/cat", {"/proc/self/status"}));

    sigaction(number, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    const unsigned long long bit = 1ULL << (number - 1);
    EXPECT_EQ(0ULL, maskLine(result.output, "SigBlk:") & bit) << result.output;
    EXPECT_EQ(0ULL, maskLine(result.output, "SigIgn:") & bit) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, CleanSignalsTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGQUIT", SIGQUIT},
                                           SignalCase{"SIGPIPE", SIGPIPE}, SignalCase{"SIGUSR1", SIGUSR1},
                                           SignalCase{"SIGCHLD", SIGCHLD}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

TEST(ProcessRunner, AProgramLeadsAProcessGroupOfItsOwn) {
    const ProcessResult result = runProcess("/bin/sh", {"-c", "echo $$; ps -o pgid= -p $$"});
    std::istringstream words(result.output);
    long pid = 0;
    long group = 0;
    words >> pid >> group;
    EXPECT_NE(0, pid);
    EXPECT_EQ(pid, group) << result.output;
}

// Past its limit a program is ended with everything it started in its group, and counts as failed.
TEST(ProcessRunner, AProgramPastItsLimitIsEndedWithWhatItStarted) {
    testing::TemporaryHome home;
    const std::string marker = (home.path() / "child").string();
    // The background sleep would hold the output pipe open too: it must be ended, not waited for.
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = runProcess("/bin/sh", {"-c", "sleep 300 & echo $! > '" + marker + "'; wait"},
                                            ProcessOptions{.limit = 300ms, .environment = {}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(ProcessResult::Ended::timedOut, result.ended);
    EXPECT_EQ(128 + SIGTERM, result.status);
    const pid_t sleeper = std::stoi(testing::readFile(marker));
    EXPECT_TRUE(eventually([&] { return processGone(sleeper); })) << "the program's own child outlived it";
}

TEST(ProcessRunner, AProgramThatIgnoresSigtermIsKilled) {
    const ProcessResult result = runProcess("/bin/sh", {"-c", "trap '' TERM; while :; do sleep 1; done"},
                                            ProcessOptions{.limit = 200ms, .environment = {}});
    EXPECT_EQ(ProcessResult::Ended::timedOut, result.ended);
    EXPECT_EQ(128 + SIGKILL, result.status);
}

TEST(ProcessRunner, AProgramWithinItsLimitEndsAsUsual) {
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "echo done; exit 3"}, ProcessOptions{.limit = 30s, .environment = {}});
    EXPECT_EQ(ProcessResult::Ended::no, result.ended);
    EXPECT_EQ(3, result.status);
    EXPECT_EQ("done\n", result.output);
}

// The quit path's brake: programs of other threads end, new ones of other threads don't start, the
// holder's own still run.
TEST(ProcessRunner, AStopEndsAndRefusesTheProgramsOfOtherThreadsOnly) {
    testing::TemporaryHome home;
    const std::filesystem::path marker = home.path() / "started";
    std::promise<ProcessResult> firstRun;
    std::promise<void> stopped;
    auto other = std::async(std::launch::async, [&] {
        firstRun.set_value(runProcess("/bin/sh", {"-c", "touch '" + marker.string() + "'; exec sleep 300"}));
        stopped.get_future().wait();
        try {
            runProcess("/bin/true", {});
        } catch (const std::system_error& error) {
            return error.code().value() == ECANCELED;
        }
        return false;
    });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    {
        ProcessStop stop;
        EXPECT_EQ(0, runProcess("/bin/true", {}).status);
        auto first = firstRun.get_future();
        ASSERT_EQ(std::future_status::ready, first.wait_for(30s)) << "the other thread's program still runs";
        EXPECT_EQ(ProcessResult::Ended::stopped, first.get().ended);
        stopped.set_value();
        EXPECT_TRUE(other.get()) << "another thread started a program during the stop";
    }
    // Once the stop is over, every thread starts programs again.
    EXPECT_EQ(0, std::async(std::launch::async, [] { return runProcess("/bin/true", {}).status; }).get());
}

TEST(ProcessRunner, AProgramInheritsOnlyTheDescriptorsOfTheScopesOfItsThread) {
    const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const std::vector<std::string> probe{"-c", "test -e /proc/self/fd/" + std::to_string(descriptor)};
    EXPECT_NE(0, runProcess("/bin/sh", probe).status);
    {
        InheritedDescriptorScope scope(descriptor);
        EXPECT_EQ(0, runProcess("/bin/sh", probe).status);
        EXPECT_NE(0,
                  std::async(std::launch::async, [&] { return runProcess("/bin/sh", probe).status; }).get());
    }
    EXPECT_NE(0, runProcess("/bin/sh", probe).status);
    ::close(descriptor);
}

TEST(ProcessRunner, AProgramThatCannotStartIsALaunchErrorWithItsCause) {
    try {
        runProcess("/nonexistent/tool", {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(ENOENT, error.code().value());
    }
}

// Both streams share one pipe, read to its end: more than a pipe holds, in the order written.
TEST(ProcessRunner, CollectsBothStreamsWhole) {
    const ProcessResult result = runProcess(
        "/bin/sh", {"-c", "echo first >&2; head -c 300000 /dev/zero | tr '\\0' a; echo; echo last >&2"});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("first\n" + std::string(300000, 'a') + "\nlast\n", result.output);
}

// The given variables replace inherited ones of exactly that name; the rest is inherited.
TEST(ProcessRunner, TheGivenVariablesReplaceInheritedOnesOfTheSameName) {
    testing::TemporaryHome home; // sets HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for this test
    const ProcessResult result =
        runProcess("/usr/bin/env", {},
                   ProcessOptions{.detachedFromTerminal = false,
                                  .limit = std::nullopt,
                                  .environment = {{"HOME", "/elsewhere"}, {"XDG_DATA", "x=y"}}});
    ASSERT_EQ(0, result.status) << result.output;
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    const auto count = [&lines](const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(1, count("HOME=/elsewhere")) << result.output;
    EXPECT_EQ(0, count("HOME=" + home.path().string())) << result.output;
    EXPECT_EQ(1, count("XDG_DATA=x=y")) << result.output;
    EXPECT_EQ(1, count("XDG_DATA_HOME=" + std::string(std::getenv("XDG_DATA_HOME"))))
        << "a longer name stays";
    EXPECT_EQ(1, count("PATH=" + std::string(std::getenv("PATH")))) << result.output;
}

// Detached: a session of its own and nothing to read, so a question on the terminal fails at once.
TEST(ProcessRunner, ADetachedProgramLeadsItsOwnSessionAndReadsNothing) {
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "echo $$; ps -o sid= -p $$; cat; echo end"},
                   ProcessOptions{.detachedFromTerminal = true, .limit = 30s, .environment = {}});
    std::istringstream words(result.output);
    long pid = 0;
    long session = 0;
    std::string end;
    words >> pid >> session >> end;
    EXPECT_NE(0, pid);
    EXPECT_EQ(pid, session) << result.output;
    EXPECT_EQ("end", end) << result.output;
}

// Something of an ended program's that left its group keeps the output pipe open: the runner stops
// reading rather than wait for it, and still reports the program's end.
TEST(ProcessRunner, AnEndedProgramsEscapedChildDoesNotKeepTheRunnerWaiting) {
    testing::TemporaryHome home;
    const std::string marker = (home.path() / "escaped").string();
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = runProcess(
        "/bin/sh",
        {"-c",
         "python3 -c 'import os; os.setsid(); os.execvp(\"sleep\", [\"sleep\", \"300\"])' & echo $! > '" +
             marker + "'; echo started; wait"},
        ProcessOptions{.limit = 300ms, .environment = {}});
    const pid_t escaped = std::stoi(testing::readFile(marker));
    ::kill(escaped, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(ProcessResult::Ended::timedOut, result.ended);
    EXPECT_EQ(128 + SIGTERM, result.status);
    EXPECT_EQ("started\n", result.output);
}

} // namespace
} // namespace quibex
