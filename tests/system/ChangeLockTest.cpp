/*
 * Tests ChangeLock on a file inside the temporary home. The lock shuts out other threads, nests on
 * its own thread, and makes a private folder and file. It passes to a waiting holder when
 * released, and it stays held by a program started under it. takenElsewhere probes the lock from a
 * separate thread through std::async and turns a Busy exception into false.
 */
#include "system/host/ChangeLock.hpp"

#include "support/TemporaryHome.hpp"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quibex {
namespace {

using namespace std::chrono_literals;

class ChangeLockTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home.path() / "helper" / "change.lock"; }
    // Whether another thread (so another open file description) gets the lock within `patience`.
    bool takenElsewhere(std::chrono::milliseconds patience = 50ms) {
        return std::async(std::launch::async,
                          [&] {
                              try {
                                  ChangeLock other(file(), patience);
                                  return true;
                              } catch (const ChangeLock::Busy&) {
                                  return false;
                              }
                          })
            .get();
    }

    testing::TemporaryHome home;
};

TEST_F(ChangeLockTest, ExcludesOtherHoldersAndNestsOnItsOwnThread) {
    {
        ChangeLock lock(file(), 1s);
        EXPECT_TRUE(ChangeLock::heldByThisThread());
        {
            // A zero wait still succeeds because this thread already holds the lock; another
            // thread would get Busy.
            ChangeLock inner(file(), 0ms);
            EXPECT_TRUE(ChangeLock::heldByThisThread());
        }
        EXPECT_TRUE(ChangeLock::heldByThisThread());
        EXPECT_FALSE(takenElsewhere());
    }
    EXPECT_FALSE(ChangeLock::heldByThisThread());
    EXPECT_TRUE(takenElsewhere());
}

TEST_F(ChangeLockTest, TheFileAndItsFolderArePrivate) {
    ChangeLock lock(file(), 1s);
    struct stat status {};
    ASSERT_EQ(0, ::stat(file().parent_path().c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 0777);
    ASSERT_EQ(0, ::stat(file().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST_F(ChangeLockTest, AWaitingHolderGetsItOnceTheFirstLetsGo) {
    auto first = std::make_unique<ChangeLock>(file(), 1s);
    auto waiting = std::async(std::launch::async, [&] {
        ChangeLock second(file(), 20s);
        return true;
    });
    // After 200ms the waiter is still blocked, because the first holder has not let go yet.
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(200ms));
    first.reset();
    EXPECT_TRUE(waiting.get());
}

// A program started under the lock keeps it after its starter has let go (or died): the next holder
// waits for the program's end instead of being overtaken by it.
TEST_F(ChangeLockTest, AProgramStartedUnderTheLockHoldsItUntilItEnds) {
    pid_t sleeper = 0;
    {
        ChangeLock lock(file(), 1s);
        const ProcessResult started = runProcess("/bin/sh", {"-c", "sleep 300 >/dev/null 2>&1 & echo $!"});
        // The shell prints the background job's process id, so the test can kill the sleeper
        // afterwards.
        sleeper = std::stoi(started.output);
    }
    // The starter's lock object is already destroyed here, yet the sleeper still keeps other
    // holders out.
    EXPECT_FALSE(takenElsewhere(300ms));
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(takenElsewhere(20s));
}

} // namespace
} // namespace quibex
