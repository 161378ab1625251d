/*
 * Tests PidFile::parse against a table of texts, and PidFile::helperIsRunning against pid files
 * kept in a temporary home. Parsing accepts one signed decimal integer within int range with
 * whitespace around it, and gives no value for anything else. A helper counts as running only when
 * the pid file names a live process that holds the instance lock. Each fixture instance takes its
 * pid file and lock file paths from Locations::underHome of its own temporary home. lockHolder
 * starts a flock process on the lock file and waits until the lock is seen held before handing it
 * over.
 */
#include "system/PidFile.hpp"

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"
#include "system/host/InstanceLock.hpp"
#include "system/host/Locations.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace quibex {
namespace {

struct ParseCase {
    const char* text;
    std::optional<int> expected;
};

class PidFileParseTest : public ::testing::TestWithParam<ParseCase> {};

// Traced through the table, "+17" gives 17 and " \t1234\n" gives 1234, but "+", "--1" and "0x10"
// give nothing, and "2147483648" also gives nothing because it is one past INT_MAX.
TEST_P(PidFileParseTest, AcceptsOnlyOneSignedDecimalIntegerWithSpaceAround) {
    EXPECT_EQ(PidFile::parse(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PidFileParseTest,
    ::testing::Values(ParseCase{"1234", 1234}, ParseCase{" \t1234\n", 1234}, ParseCase{"+17", 17},
                      ParseCase{"-5", -5}, ParseCase{"0", 0}, ParseCase{"2147483647", INT_MAX},
                      ParseCase{"-2147483648", INT_MIN}, ParseCase{"2147483648", std::nullopt},
                      ParseCase{"99999999999999999999", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{"  \n", std::nullopt}, ParseCase{"+", std::nullopt},
                      ParseCase{"12 34", std::nullopt}, ParseCase{"0x10", std::nullopt},
                      ParseCase{"12a", std::nullopt}, ParseCase{"1.0", std::nullopt},
                      ParseCase{"\xd9\xa1\xd9\xa2", std::nullopt}, ParseCase{"--1", std::nullopt}));

class HelperIsRunningTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    const Locations locations = Locations::underHome(home.path());
    const std::filesystem::path pidFile = locations.pidFile;
    const std::filesystem::path lockFile = locations.instanceLockFile;

    void writePid(const std::string& text) { testing::writeFile(pidFile, text); }
    // Checks the fixture's own pid file and lock file, so each test sees only what it wrote.
    bool helperIsRunning() const { return PidFile::helperIsRunning(pidFile, lockFile); }
    // A live process holding the helper's lock (flock(1), as the helper holds it).
    std::unique_ptr<testing::ChildProcess> lockHolder() {
        std::filesystem::create_directories(lockFile.parent_path());
        auto holder = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"/usr/bin/flock", "--no-fork", lockFile.string(), "/bin/sleep", "30"});
        // Waits up to ten seconds until the child's pid holds the lock; returning earlier would
        // let a test ask before flock has taken it.
        EXPECT_TRUE(testing::eventually([&] { return *InstanceLock::heldBy(lockFile, holder->pid()); },
                                        std::chrono::seconds(10)));
        return holder;
    }
};

TEST_F(HelperIsRunningTest, WriteRecordsThisProcessWhichDoesNotCountAsAnotherHelper) {
    PidFile::write(pidFile);
    // The file holds exactly this process's pid, and helperIsRunning still reports false for it.
    EXPECT_EQ(PidFile::parse(testing::readFile(pidFile)), ::getpid());
    EXPECT_FALSE(helperIsRunning());
}

TEST_F(HelperIsRunningTest, AProcessHoldingTheLockCountsUntilItEnds) {
    auto holder = lockHolder();
    writePid(std::to_string(holder->pid()) + "\n");
    EXPECT_TRUE(helperIsRunning());
    // Ending the flock child releases the lock, so the same pid file no longer counts.
    holder.reset(); // killed and reaped
    EXPECT_FALSE(helperIsRunning());
}

// A pid reused by another process (after a reboot, say) is not the helper, even while some other
// process holds the lock.
TEST_F(HelperIsRunningTest, ALiveProcessWithoutTheLockIsNotTheHelper) {
    auto sleeper = std::make_unique<testing::ChildProcess>(std::vector<std::string>{"/bin/sleep", "30"});
    writePid(std::to_string(sleeper->pid()));
    // The sleeper is alive but holds no lock.
    EXPECT_FALSE(helperIsRunning());
    auto holder = lockHolder();
    // The lock is now held, but by a different pid than the one in the file, so it is still false.
    EXPECT_FALSE(helperIsRunning());
    writePid(std::to_string(holder->pid()));
    // Only once the file names the lock holder itself does it count.
    EXPECT_TRUE(helperIsRunning());
}

TEST_F(HelperIsRunningTest, NothingUsableMeansNoHelper) {
    EXPECT_FALSE(helperIsRunning()) << "no file";
    // "0" and "-1" parse as integers but still count as no helper; "2147483648" and "1 2" don't
    // parse at all.
    for (const char* text : {"", "abc", "0", "-1", "2147483648", "1 2"}) {
        writePid(text);
        EXPECT_FALSE(helperIsRunning()) << '"' << text << '"';
    }
}

} // namespace
} // namespace quibex
