/*
 * Tests InstanceLock::acquire and InstanceLock::heldBy inside a temporary home, taking the helper
 * folder and lock file from Locations. The acquire tests cover a link at the lock's place, a file
 * where the folder belongs, a folder at the lock's place and a folder without write permission;
 * each should be refused with a one-line problem. heldBy is checked against this process, a child
 * flock(1) holding the same file, and one holding a different file.
 */
#include "system/host/InstanceLock.hpp"

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"
#include "system/host/Locations.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    const Locations locations = Locations::underHome(home.path());
    const fs::path folder = locations.helperFolder;
    const fs::path file = locations.instanceLockFile;

    // The lock goes away on return, so every call starts with the file unheld; `problem` is
    // overwritten by the call, so one string serves several calls.
    InstanceLock::Outcome acquire(std::string& problem) {
        std::unique_ptr<InstanceLock> lock;
        auto outcome = InstanceLock::acquire(file, lock, &problem);
        // An outcome of held must come with a lock object, and any other outcome must come without
        // one.
        EXPECT_EQ(outcome == InstanceLock::Outcome::held, lock != nullptr);
        return outcome;
    }
};

TEST_F(InstanceLockTest, ALinkAtTheLocksPlaceIsNeverFollowed) {
    fs::create_directories(folder);
    const fs::path target = home.path() / "target";
    fs::create_symlink(target, file);
    std::string problem;
    EXPECT_EQ(InstanceLock::Outcome::unavailable, acquire(problem));
    // Refusing must happen before anything is opened through the link, or the target would appear.
    EXPECT_FALSE(fs::exists(target)) << "the link's target was created";
    EXPECT_NE(std::string::npos, problem.find("helper.lock\u201D is a link")) << problem;

    // Not even to a file that exists: another process could hold a lock of its own there.
    testing::writeFile(target, "");
    EXPECT_EQ(InstanceLock::Outcome::unavailable, acquire(problem));
}

TEST_F(InstanceLockTest, AFolderThatIsNoFolderIsSaidInOneLine) {
    fs::create_directories(folder.parent_path());
    testing::writeFile(folder, "not a folder");
    std::string problem;
    EXPECT_EQ(InstanceLock::Outcome::unavailable, acquire(problem));
    // The whole message is compared, curly quotes included, so any change to its wording fails
    // here.
    EXPECT_EQ("\u201C" + folder.string() + "\u201D is not a folder", problem);

    fs::remove(folder);
    // The helper folder is real now, but a folder stands where the lock file goes.
    fs::create_directories(file);
    EXPECT_EQ(InstanceLock::Outcome::unavailable, acquire(problem));
    EXPECT_EQ(std::string::npos, problem.find('\n'));
    EXPECT_NE(std::string::npos, problem.find(file.string())) << problem;
}

TEST_F(InstanceLockTest, AnUnwritableFolderIsRefused) {
    // Root ignores permission bits, so the read-and-execute-only folder below would still be
    // writable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is writable for root";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::string problem;
    EXPECT_EQ(InstanceLock::Outcome::unavailable, acquire(problem));
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_NE(std::string::npos, problem.find("can't be written")) << problem;
}

TEST_F(InstanceLockTest, KnowsWhichProcessHoldsIt) {
    // heldBy answers with an empty optional when it cannot tell at all; the rest of the test
    // dereferences it.
    ASSERT_TRUE(InstanceLock::heldBy(file, ::getpid()).has_value()) << "no /proc here";
    EXPECT_FALSE(*InstanceLock::heldBy(file, ::getpid())) << "no file yet";
    {
        std::unique_ptr<InstanceLock> lock;
        ASSERT_EQ(InstanceLock::Outcome::held, InstanceLock::acquire(file, lock));
        EXPECT_TRUE(*InstanceLock::heldBy(file, ::getpid()));
    }
    // Destroying the unique_ptr at the end of the block releases the lock.
    EXPECT_FALSE(*InstanceLock::heldBy(file, ::getpid())) << "released when it went";

    // Another process: flock(1) holding it (no fork: the pid is the holder), and one holding a lock on
    // some other file.
    testing::ChildProcess holder({"/usr/bin/flock", "--no-fork", file.string(), "/bin/sleep", "30"});
    // The child takes the lock some time after it starts, so this polls for up to ten seconds.
    ASSERT_TRUE(testing::eventually([&] { return *InstanceLock::heldBy(file, holder.pid()); },
                                    std::chrono::seconds(10)));
    const fs::path other = home.path() / "other.lock";
    testing::ChildProcess stranger({"/usr/bin/flock", "--no-fork", other.string(), "/bin/sleep", "30"});
    ASSERT_TRUE(testing::eventually([&] { return *InstanceLock::heldBy(other, stranger.pid()); },
                                    std::chrono::seconds(10)));
    // A lock held on another file does not count as holding this one.
    EXPECT_FALSE(*InstanceLock::heldBy(file, stranger.pid()));
    EXPECT_FALSE(*InstanceLock::heldBy(file, 0));
}

} // namespace
} // namespace quibex
