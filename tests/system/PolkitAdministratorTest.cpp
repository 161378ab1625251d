// The administrator on a Linux desktop, against a stand-in pkexec that records how it was called and
// answers as polkit would: authorized, dismissed, or without any way to ask.

#include "system/desktop/PolkitAdministrator.hpp"

#include "support/TemporaryHome.hpp"
#include "system/Shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture writes an executable shell script at tools/pkexec in the temporary home. Each call
// stores its argv, whether /dev/tty opens, and where stdin points in files next to it. It then
// reads the answer file: "dismiss" exits 126, "no-agent" prints the agent error and exits 127, and
// anything else execs its arguments.
class PolkitAdministratorTest : public ::testing::Test {
protected:
    PolkitAdministratorTest() {
        pkexec = home.path() / "tools" / "pkexec";
        // Records its arguments one per line, whether it has a terminal to ask on and what its standard
        // input is, then acts as told by the answer file.
        testing::writeFile(
            pkexec, "#!/bin/sh\n"
                    "dir=$(dirname \"$0\")\n"
                    ": >\"$dir/argv\"\n"
                    "for word in \"$@\"; do printf '%s\\n' \"$word\" >>\"$dir/argv\"; done\n"
                    "if (: </dev/tty) 2>/dev/null; then echo terminal; else echo none; fi >\"$dir/tty\"\n"
                    "readlink /proc/self/fd/0 >\"$dir/stdin\"\n"
                    "case $(cat \"$dir/answer\") in\n"
                    "  dismiss) exit 126 ;;\n"
                    "  no-agent) echo 'Error executing command as another user: No authentication "
                    "agent found.'; exit 127 ;;\n"
                    "  *) exec \"$@\" ;;\n"
                    "esac\n");
        // Without the owner's execute bit the script couldn't be run as a program.
        fs::permissions(pkexec, fs::perms::owner_all);
    }

    // The script reads this file on every call, so a test sets the answer before each run.
    void answer(const std::string& how) { testing::writeFile(pkexec.parent_path() / "answer", how + "\n"); }
    std::string recorded(const std::string& name) const {
        return testing::readFile(pkexec.parent_path() / name);
    }

    // Runs it and keeps what it reported, also when it throws.
    void run(const std::string& commandLine, const fs::path& tool) {
        // Cleared so that only this run's lines remain, even when the previous run threw.
        reported.clear();
        // Every line Shell reports while the scope lives is appended to reported.
        Shell::ObserverScope scope([&](const std::string& line) { reported.push_back(line); });
        PolkitAdministrator::run(commandLine, tool);
    }

    testing::TemporaryHome home;
    std::vector<std::string> reported;
    fs::path pkexec;
};

TEST_F(PolkitAdministratorTest, RunsTheCommandLineThroughPkexecWithoutATerminal) {
    answer("run");
    const fs::path made = home.path() / "made by root";
    const std::string commandLine =
        Shell::quote({"/bin/mkdir", "-p", made.string()}) + " && " +
        Shell::quote({"/bin/ln", "-sfn", "/bin/true", (made / "quibex").string()});
    run(commandLine, pkexec);
    EXPECT_THAT(reported, ElementsAre(commandLine + "    (as administrator)"));
    // pkexec gets /bin/sh, -c and the whole command line as one argument, each on its own line.
    EXPECT_EQ("/bin/sh\n-c\n" + commandLine + "\n", recorded("argv"));
    EXPECT_EQ("none\n", recorded("tty"));
    // No terminal and stdin from /dev/null, so nothing can wait on a question asked at a prompt.
    EXPECT_EQ("/dev/null\n", recorded("stdin"));
    // The symlink shows the command line really ran through the script's exec.
    EXPECT_EQ(fs::path("/bin/true"), fs::read_symlink(made / "quibex"));
}

TEST_F(PolkitAdministratorTest, EachWayOfNotGettingRightsIsAClearFailure) {
    const std::string commandLine = "/bin/rm /usr/local/bin/quibex";
    struct Case {
        const char* answer;
        int status;
        std::string output;
    };
    // The sudo line offered in failure messages, with the command line quoted for sh -c.
    const std::string byHand = "sudo /bin/sh -c '/bin/rm /usr/local/bin/quibex'";
    const std::vector<Case> cases = {
        {"dismiss", 126, "The administrator password dialog was dismissed."},
        {"no-agent", 127,
         "Error executing command as another user: No authentication agent found. No administrator rights "
         "could "
         "be had. Run this in a terminal instead: " +
             byHand},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.answer);
        answer(row.answer);
        try {
            run(commandLine, pkexec);
            ADD_FAILURE() << "no failure";
        } catch (const Shell::Failure& failure) {
            EXPECT_EQ(row.status, failure.status);
            EXPECT_EQ(row.output, failure.output);
            // The failure names the full pkexec invocation, not the bare command line.
            EXPECT_EQ(Shell::quote({pkexec.string(), "/bin/sh", "-c", commandLine}), failure.command);
        }
        // The report is made before pkexec runs, so it appears even when rights are refused.
        EXPECT_THAT(reported, ElementsAre(commandLine + "    (as administrator)"));
    }

    answer("run");
    try {
        // With rights given, the command's own exit status comes back unchanged.
        run("exit 3", pkexec);
        ADD_FAILURE() << "no failure";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ(3, failure.status);
    }

    const fs::path missing = home.path() / "no" / "pkexec";
    try {
        run(commandLine, missing);
        ADD_FAILURE() << "no failure";
    } catch (const Shell::Failure& failure) {
        // A missing pkexec fails with status 0 and a message that names pkexec and offers the sudo
        // line.
        EXPECT_EQ(0, failure.status);
        EXPECT_EQ("pkexec isn't installed, so the helper can't ask for administrator rights. Run this in a "
                  "terminal instead: " +
                      byHand,
                  failure.output);
    }
    // Even the missing tool case reports the command line first.
    EXPECT_THAT(reported, ElementsAre(commandLine + "    (as administrator)"));
}

} // namespace
} // namespace quibex
