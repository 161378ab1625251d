/*
 * Tests Shell's process runner and its thread-scoped helpers. run merges standard output and error
 * and trims the result, while readLine takes one line from standard output alone. Failures come
 * back as Shell::Failure (command, status, output) or Shell::LaunchError (errno, path). LimitScope
 * and ObserverScope are objects whose effect lasts for their lifetime on the creating thread only.
 * The last fixture runs MacShell against a SimulatedMacHome to check the osascript administrator
 * path and networksetup's single retry as administrator.
 */
#include "system/Shell.hpp"

#include "SimulatedMacHome.hpp"
#include "support/TemporaryHome.hpp"
#include "system/formats/AppleScript.hpp"
#include "system/mac/MacShell.hpp"
#include "system/host/ProcessRunner.hpp"

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

class ShellRun : public ::testing::Test {
protected:
    // A small executable shell script in the temporary HOME.
    std::string script(const std::string& name, const std::string& body) {
        const fs::path file = home.path() / name;
        testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
        // Owner-only rwx lets Shell::run execute the script directly through its #! line.
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    }

    // Runs work and hands back the caught Error so its fields can be checked. If nothing is
    // thrown, the runtime_error fails the test; an exception of another type escapes and fails it
    // too.
    template <class Error> static Error thrown(const std::function<void()>& work) {
        try {
            work();
        } catch (const Error& error) {
            return error;
        }
        throw std::runtime_error("nothing of the expected type was thrown");
    }

    testing::TemporaryHome home;
};

TEST(ShellFailure, DescribesCommandStatusAndOutput) {
    EXPECT_STREQ("install exited 0: The tool is missing from this copy of Quibex Helper.",
                 Shell::Failure("install", 0, "The tool is missing from this copy of Quibex Helper.").what());
    // An empty output still keeps the colon and the trailing space.
    EXPECT_STREQ("/sbin/route -n get default exited 1: ",
                 Shell::Failure("/sbin/route -n get default", 1, "").what());
    // A negative status is printed as it is.
    EXPECT_STREQ("x exited -3: a", Shell::Failure("x", -3, "a").what());
}

TEST_F(ShellRun, ReturnsTheTrimmedOutput) {
    // Both the leading spaces and the trailing newlines are removed.
    EXPECT_EQ("hello", Shell::run(script("hello", "printf '  hello\\n\\n'"), {}));
}

TEST_F(ShellRun, InterleavesStandardOutputAndStandardErrorInOneStream) {
    // Both streams feed one output, so lines come in the order written, not grouped by stream.
    EXPECT_EQ("one\ntwo\nthree", Shell::run(script("mixed", "echo one; echo two >&2; echo three"), {}));
}

// A value is what the program printed on standard output, exactly: a warning on standard error (GLib's,
// KConfig's about a malformed line) never becomes part of it, and no white space is taken off but the
// line's end.
TEST_F(ShellRun, ReadLineTakesTheValueFromStandardOutputExactlyAsPrinted) {
    const struct {
        const char* name;
        std::string body;
        std::string value;
    } cases[] = {
        {"a warning before and after", "echo 'GLib-GIO-WARNING: bad' >&2; printf 'auto\\n'; echo late >&2",
         "auto"},
        {"spaces around", "printf '  http://a/p.pac \\n'", "  http://a/p.pac "},
        {"Unicode white space around", "printf '\\302\\240x\\343\\200\\200\\n'", "\u00A0x\u3000"},
        {"no line end", "printf 'x'", "x"},
        {"nothing", "true", ""},
        {"an empty line", "echo", ""},
        {"a carriage return kept", "printf 'x\\r\\n'", "x\r"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(item.value, Shell::readLine(script("value", item.body), {}));
    }
}

TEST_F(ShellRun, ReadLineRefusesMoreThanOneLineAndKeepsBothStreamsForAFailure) {
    const auto twoLines =
        thrown<Shell::Failure>([&] { Shell::readLine(script("two", "printf 'a\\nb\\n'"), {}); });
    // Two lines are a Failure even though the program exited with 0, so the status alone does not
    // tell why readLine failed.
    EXPECT_EQ(0, twoLines.status);
    const auto failed = thrown<Shell::Failure>(
        [&] { Shell::readLine(script("fails", "echo value; echo 'it broke' >&2; exit 3"), {}); });
    EXPECT_EQ(3, failed.status);
    // On failure the output holds both streams, unlike a successful readLine, which keeps only
    // standard output.
    EXPECT_NE(std::string::npos, failed.output.find("it broke"));
    EXPECT_NE(std::string::npos, failed.output.find("value"));
}

TEST_F(ShellRun, PassesArgumentsExactlyWithoutAShell) {
    const std::string echo = script("args", "for word in \"$@\"; do printf '[%s]' \"$word\"; done");
    // Each argument arrives as one word without expansion, including an empty one and a lone
    // newline.
    EXPECT_EQ("[a b][$HOME][*][][it's \"q\"][\n]",
              Shell::run(echo, {"a b", "$HOME", "*", "", "it's \"q\"", "\n"}));
}

TEST_F(ShellRun, ReplacesInvalidUtf8WithTheReplacementCharacter) {
    // The 0xFF byte becomes U+FFFD (EF BF BD), valid UTF-8 passes through unchanged, and the
    // trailing newline is trimmed.
    EXPECT_EQ("\xEF\xBF\xBD ok \xC3\xA9", Shell::run(script("bytes", "printf '\\377 ok \\303\\251\\n'"), {}));
}

TEST_F(ShellRun, ThrowsAFailureWithTheStandardErrorTextOnNonZeroExit) {
    const std::string failing = script("fail me", "echo 'No such service' >&2; exit 4");
    const auto failure = thrown<Shell::Failure>([&] { Shell::run(failing, {"-x", "a b"}); });
    // The command field is the quoted form of program plus arguments, so the spaces in "fail me"
    // and "a b" appear inside quotes.
    EXPECT_EQ(Shell::quote({failing, "-x", "a b"}), failure.command);
    EXPECT_EQ(4, failure.status);
    // This output is trimmed as well, losing echo's newline.
    EXPECT_EQ("No such service", failure.output);
    EXPECT_EQ(failure.command + " exited 4: No such service", std::string(failure.what()));
}

TEST_F(ShellRun, ReportsAProgramEndedByASignalAsAFailure) {
    const auto failure =
        thrown<Shell::Failure>([&] { Shell::run(script("killed", "echo bye; kill -9 $$"), {}); });
    // A kill by signal 9 is reported with the shell convention of 128 plus the signal number.
    EXPECT_EQ(128 + 9, failure.status);
    EXPECT_EQ("bye", failure.output);
}

TEST_F(ShellRun, CollectsMegabytesOfOutputOnBothStreams) {
    const std::string chatty =
        script("chatty",
               "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2; exit 3");
    const auto failure = thrown<Shell::Failure>([&] { Shell::run(chatty, {}); });
    // Five million bytes, with all of the standard output before the standard error, show that
    // output well beyond a pipe's buffer is collected whole and in order.
    ASSERT_EQ(5000000U, failure.output.size());
    EXPECT_EQ(std::string(3000000, 'o') + std::string(2000000, 'e'), failure.output);
}

TEST_F(ShellRun, ThrowsTheLaunchErrorWhenTheProgramCannotStartAfterReportingIt) {
    // The recorder captures the reported command lines; both attempts appear even though neither
    // program started.
    testing::CommandRecorder recorder;
    const std::string missing = (home.path() / "no such tool").string();
    const auto notThere = thrown<Shell::LaunchError>([&] { Shell::run(missing, {"x"}); });
    // error holds the errno of the failed start: ENOENT for a missing path, and EACCES below for a
    // file without execute permission.
    EXPECT_EQ(ENOENT, notThere.error);
    EXPECT_EQ(missing, notThere.path);
    EXPECT_NE(std::string(notThere.what()).find("No such file or directory"), std::string::npos);

    const fs::path plainFile = home.path() / "not executable";
    testing::writeFile(plainFile, "echo hi\n");
    const auto refused = thrown<Shell::LaunchError>([&] { Shell::run(plainFile.string(), {}); });
    EXPECT_EQ(EACCES, refused.error);
    // Reported lines use Shell::quote's form, so paths with spaces are wrapped in single quotes.
    EXPECT_EQ((std::vector<std::string>{"'" + missing + "' x", "'" + plainFile.string() + "'"}),
              recorder.lines);
}

TEST_F(ShellRun, LeavesNoPipeToProgramsStartedMeanwhileByOtherThreads) {
    // $$ is the listing shell itself, so /proc shows the descriptors it inherited from Shell::run.
    const std::string listDescriptors = "ls /proc/$$/fd";
    const std::string alone = Shell::run("/bin/sh", {"-c", listDescriptors});

    // A command that stays running until this thread opens its FIFO: while it runs, its pipe exists.
    const fs::path fifo = home.path() / "gate";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    auto waiting = std::async(std::launch::async, [&] {
        return Shell::run("/bin/sh", {"-c", "cat \"$0\"", fifo});
    });
    const int gate = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // returns once the reader is running
    ASSERT_GE(gate, 0);
    // This shell starts while the other run's pipe is open; any leaked descriptor would add an
    // entry to its listing.
    const std::string meanwhile = Shell::run("/bin/sh", {"-c", listDescriptors});
    // The written line lets cat finish, so the background run returns "done".
    ASSERT_EQ(5, ::write(gate, "done\n", 5));
    ::close(gate);
    EXPECT_EQ("done", waiting.get());
    EXPECT_EQ(alone, meanwhile);
}

// The quit path's bound: inside a LimitScope a command that would take its caller's generous limit is
// ended at the scope's, on this thread only; the scope's end gives the caller's limit back.
TEST_F(ShellRun, ALimitScopeBoundsEveryCommandOfItsThreadAndEndsWithTheScope) {
    // The script ignores TERM and never ends on its own, so finishing within the test relies
    // entirely on the scope's limit.
    const std::string hangs = script("hangs", "trap '' TERM; while :; do sleep 1; done");
    {
        const Shell::LimitScope bounded(std::chrono::seconds(1));
        const auto failure = thrown<Shell::Failure>([&] { Shell::run(hangs, {}); });
        // The failure's output is the stop message, which gives the limit in seconds.
        EXPECT_EQ("Stopped after 1 seconds without finishing.", failure.output);
        {
            const Shell::LimitScope longer(std::chrono::minutes(5));
            EXPECT_EQ("ok", Shell::run("/bin/echo", {"ok"}, std::chrono::seconds(1)))
                << "the caller's shorter limit still counts";
        }
        // Another thread keeps its own limits.
        auto elsewhere = std::async(std::launch::async, [&] {
            // Two seconds of sleep would exceed the one-second scope if it applied on this thread.
            return Shell::run("/bin/sh", {"-c", "sleep 2; echo slow"}, std::chrono::seconds(30));
        });
        EXPECT_EQ("slow", elsewhere.get());
    }
    // Once the scope has ended, the same two-second command succeeds on this thread as well.
    EXPECT_EQ("slow", Shell::run("/bin/sh", {"-c", "sleep 2; echo slow"}, std::chrono::seconds(30)));
}

TEST(ShellObserver, ReportsToTheInnermostScopeOfTheRunningThreadOnly) {
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    // With no ObserverScope on this thread the line is dropped and nothing is thrown.
    Shell::report("unbound, so nobody hears this");
    {
        Shell::ObserverScope outerScope([&](const std::string& line) { outer.push_back(line); });
        Shell::report("1");
        {
            Shell::ObserverScope innerScope([&](const std::string& line) { inner.push_back(line); });
            // run reports its own quoted command line, so the inner observer gets /bin/echo 'a b'
            // and the outer one does not.
            Shell::run("/bin/echo", {"a b"});
            // A report from another thread reaches neither vector, even while both scopes are open
            // here.
            std::thread([] { Shell::report("another thread"); }).join();
        }
        // After the inner scope ends, reports go back to the outer one.
        Shell::report("2");
    }
    Shell::report("3");
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), outer);
    EXPECT_EQ((std::vector<std::string>{"/bin/echo 'a b'"}), inner);
}

class ShellAdministrator : public ::testing::Test {
protected:
    testing::SimulatedMacHome mac;
    testing::CommandRecorder recorder;
};

TEST_F(ShellAdministrator, RunsTheCommandLineThroughOsascriptAndReportsItOnce) {
    const fs::path target = mac.path() / "admin \"out\".txt";
    // The line holds a backslash, double quotes and a $0 reference, which must all pass through
    // both AppleScript and sh unchanged; "$x" is a literal argument bound to $0.
    const std::string commandLine =
        Shell::quote({"/bin/sh", "-c", R"(printf '%s' "a\b \"c\" $0" > "$1")", "$x", target});
    MacShell::runAsAdministrator(mac.locations(), commandLine);
    EXPECT_EQ(R"(a\b "c" $x)", testing::readFile(target));
    // The run is recorded once, with the administrator suffix after four spaces.
    EXPECT_EQ((std::vector<std::string>{commandLine + "    (as administrator)"}), recorder.lines);
}

TEST_F(ShellAdministrator, ThrowsTheOsascriptFailureWhenThePromptIsCancelled) {
    // The simulated prompt refuses once, and osascript reports this as exit 1 with the
    // user-canceled error.
    mac.control({"cancel-next-prompt"});
    const fs::path target = mac.path() / "never";
    try {
        MacShell::runAsAdministrator(mac.locations(), "/usr/bin/touch " + target.string());
        FAIL() << "the cancelled prompt was not reported";
    } catch (const Shell::Failure& failure) {
        // The failure names the osascript invocation that actually ran, not the command line
        // passed to runAsAdministrator.
        EXPECT_EQ(Shell::quote({"/usr/bin/osascript", "-e",
                                AppleScript::administratorScript("/usr/bin/touch " + target.string())}),
                  failure.command);
        EXPECT_EQ(1, failure.status);
        EXPECT_EQ("0:0: execution error: User canceled. (-128)", failure.output);
    }
    EXPECT_FALSE(fs::exists(target));
    // The cancelled attempt is still recorded, once.
    EXPECT_EQ(1U, recorder.lines.size());
}

TEST_F(ShellAdministrator, NetworksetupRetriesOnceAsAdministratorWhenThePlainRunFails) {
    // Plain networksetup now fails for the simulated service, which forces the administrator
    // fallback.
    mac.control({"require-admin", "on"});
    MacShell::networksetup(mac.locations(), {"-setautoproxystate", "Wi-Fi", "on"});
    EXPECT_EQ((std::vector<std::string>{
                  "/usr/sbin/networksetup -setautoproxystate Wi-Fi on",
                  "/usr/sbin/networksetup -setautoproxystate Wi-Fi on    (as administrator)"}),
              recorder.lines);
    // The simulated service's state shows that the administrator run took effect.
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
}

TEST_F(ShellAdministrator, NetworksetupRunsOnceWhenThePlainRunSucceeds) {
    MacShell::networksetup(mac.locations(), {"-setautoproxyurl", "Wi-Fi", "http://127.0.0.1:9/a.pac"});
    EXPECT_EQ(
        (std::vector<std::string>{"/usr/sbin/networksetup -setautoproxyurl Wi-Fi http://127.0.0.1:9/a.pac"}),
        recorder.lines);
    EXPECT_EQ("http://127.0.0.1:9/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
}

// Only the administrator attempt's error escapes; the plain run's failure is not thrown.
TEST_F(ShellAdministrator, NetworksetupThrowsOnlyTheSecondAttemptsError) {
    mac.control({"require-admin", "on"});
    mac.control({"cancel-next-prompt"});
    try {
        MacShell::networksetup(mac.locations(), {"-setautoproxystate", "Wi-Fi", "on"});
        FAIL() << "no error";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ("0:0: execution error: User canceled. (-128)", failure.output);
    }
    EXPECT_EQ(2U, recorder.lines.size());
    // Neither attempt changed the service.
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
}

TEST_F(ShellAdministrator, NetworksetupRetriesAfterALaunchErrorToo) {
    Locations noTools = mac.locations();
    noTools.toolRoot = mac.path() / "no tools";
    // The tool root points where no tools exist, so the plain start fails with LaunchError. A
    // second, administrator attempt is still made before a LaunchError escapes.
    EXPECT_THROW(MacShell::networksetup(noTools, {"-listallhardwareports"}), Shell::LaunchError);
    EXPECT_EQ(
        (std::vector<std::string>{"/usr/sbin/networksetup -listallhardwareports",
                                  "/usr/sbin/networksetup -listallhardwareports    (as administrator)"}),
        recorder.lines);
}

} // namespace
} // namespace quibex
