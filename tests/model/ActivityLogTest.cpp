/*
 * Checks the activity log's bounded list of entries: appending past its capacity drops the oldest,
 * clear keeps only running entries, and commands and state changes reach only the entry whose id
 * they name. The fixture binds MainThread to the test's thread and counts every notification the
 * log sends through one subscription, so each test can also assert how many changes were
 * announced. Logs built with a capacity of 2 make trimming happen after only a few appends, and
 * the last tests check entry states and ids on their own.
 */
#include "model/ActivityLog.hpp"

#include "model/MainThread.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quibex {
namespace {

using State = ActivityLog::Entry::State;

// Builds an entry with no detail and no cautions; the state defaults to a note, which on its own
// does not keep the log working.
ActivityLog::Entry entry(std::string title, State state = State::note()) {
    return ActivityLog::Entry(std::move(title), std::nullopt, {}, std::move(state));
}

std::vector<std::string> titlesOf(const ActivityLog& log) {
    std::vector<std::string> titles;
    for (const auto& e : log.entries())
        titles.push_back(e.title);
    return titles;
}

class ActivityLogTest : public ::testing::Test {
protected:
    ActivityLogTest() { MainThread::bindToCurrentThread(); }

    ActivityLog log;
    int notifications = 0;
    // Declared after log, so it is initialized after it; every notification the fixture's log
    // sends bumps the counter.
    Subscription subscription = log.subscribe([this] { ++notifications; });
};

TEST_F(ActivityLogTest, AppendingTheThreeHundredAndFirstEntryDropsTheOldestAndKeepsTheNewestLast) {
    for (int i = 0; i < 300; ++i)
        log.append(entry(std::to_string(i)));
    ASSERT_EQ(log.entries().size(), 300u);
    // Resets the count so only the 301st append is measured.
    notifications = 0;

    log.append(entry("300"));

    EXPECT_EQ(log.entries().size(), 300u);
    EXPECT_EQ(log.entries().front().title, "1");
    EXPECT_EQ(log.entries().back().title, "300");
    // The full log of 300 gets one notification for the new entry and a second one for dropping
    // entry "0".
    EXPECT_EQ(notifications, 2) << "one notification for the append, one for the trim";
}

TEST_F(ActivityLogTest, ChangesForAnEntryThatIsGoneChangeNothingAndNotifyNobody) {
    struct Case {
        const char* name;
        std::function<Uuid(ActivityLog&)> loseEntry;
    };
    // Each case leaves a capacity-2 log without the entry whose id it returns: pushed out by two
    // later appends, removed by clear because a done entry does not survive it, or built and never
    // appended at all.
    const std::vector<Case> cases{
        {"trimmed",
         [](ActivityLog& small) {
             small.append(entry("lost", State::running()));
             Uuid id = small.entries().back().id;
             small.append(entry("a"));
             small.append(entry("b"));
             return id;
         }},
        {"cleared",
         [](ActivityLog& small) {
             small.append(entry("lost", State::done()));
             Uuid id = small.entries().back().id;
             small.append(entry("a"));
             small.clear();
             small.append(entry("a"));
             small.append(entry("b"));
             return id;
         }},
        {"never appended",
         [](ActivityLog& small) {
             small.append(entry("a"));
             small.append(entry("b"));
             return entry("elsewhere").id;
         }},
    };
    for (const auto& c : cases) {
        ActivityLog small(2);
        Uuid id = c.loseEntry(small);
        // A copy taken before the changes, so equality afterwards shows that no remaining entry
        // gained a command or a new state.
        const auto before = small.entries();
        int count = 0;
        // Subscribed only after the entry is lost, so count sees just the two calls below.
        Subscription watch = small.subscribe([&] { ++count; });

        small.addCommand("/usr/sbin/networksetup -getautoproxyurl Wi-Fi", id);
        small.setState(State::failed("too late"), id);

        EXPECT_EQ(small.entries(), before) << c.name;
        EXPECT_EQ(count, 0) << c.name;
    }
}

TEST_F(ActivityLogTest, ClearKeepsExactlyTheRunningEntriesInTheirOrderAndNotifiesOnce) {
    for (int i = 0; i < 10; ++i)
        log.append(entry("entry " + std::to_string(i), i == 3 || i == 7 ? State::running() : State::done()));
    notifications = 0;

    log.clear();

    EXPECT_EQ(titlesOf(log), (std::vector<std::string>{"entry 3", "entry 7"}));
    EXPECT_TRUE(log.isWorking());
    EXPECT_EQ(notifications, 1);
}

TEST_F(ActivityLogTest, ClearingAnEmptyLogLeavesItEmptyAndStillNotifies) {
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(notifications, 1);
}

TEST_F(ActivityLogTest, CommandsAndStatesLandOnTheEntryWithThatIdOnly) {
    log.append(entry("first", State::running()));
    log.append(entry("second", State::running()));
    const Uuid second = log.entries()[1].id;

    log.addCommand("/sbin/route -n get default", second);
    log.addCommand("/usr/sbin/networksetup -listallhardwareports", second);
    log.setState(State::failed("networksetup exited 1: no"), second);

    EXPECT_TRUE(log.entries()[0].commands.empty());
    EXPECT_EQ(log.entries()[0].state, State::running());
    EXPECT_EQ(log.entries()[1].commands,
              (std::vector<std::string>{"/sbin/route -n get default",
                                        "/usr/sbin/networksetup -listallhardwareports"}));
    EXPECT_EQ(log.entries()[1].state, State::failed("networksetup exited 1: no"));
    // Two appends, two addCommand calls and one setState, each notifying once.
    EXPECT_EQ(notifications, 2 + 3);
}

TEST_F(ActivityLogTest, AnUnfinishedEntryKeepsTheLogWorkingUntilItEndsOrIsTrimmed) {
    // With capacity 2, the third append trims "runs", leaving two notes and nothing unfinished.
    ActivityLog small(2);
    small.append(entry("runs", State::running()));
    small.append(entry("note"));
    EXPECT_TRUE(small.isWorking());
    small.append(entry("another note"));
    EXPECT_FALSE(small.isWorking()) << "the running entry was trimmed away";

    small.append(entry("runs again", State::running()));
    EXPECT_TRUE(small.isWorking());
    small.setState(State::done(), small.entries().back().id);
    EXPECT_FALSE(small.isWorking());
}

TEST(ActivityLogEntryState, FailedStatesAreEqualExactlyWhenTheirMessagesAre) {
    EXPECT_EQ(State::failed("a"), State::failed("a"));
    EXPECT_NE(State::failed("a"), State::failed("b"));
    // A failure with an empty message is still not equal to a note.
    EXPECT_NE(State::failed(""), State::note());
    EXPECT_NE(State::running(), State::done());
}

TEST(ActivityLogEntry, EachEntryGetsAFreshIdAndKeepsWhatTheCallerGave) {
    // This plain TEST has no fixture, so it binds the main thread itself before building entries.
    MainThread::bindToCurrentThread();
    ActivityLog::Entry a("Title", "Detail", {Caution::persists, Caution::macSetting}, State::running());
    ActivityLog::Entry b("Title", "Detail", {Caution::persists, Caution::macSetting}, State::running());
    // Two entries built from identical arguments still get different ids.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.cautions, (std::vector<Caution>{Caution::persists, Caution::macSetting}));
    EXPECT_EQ(a.detail, "Detail");
    EXPECT_TRUE(a.commands.empty());
}

} // namespace
} // namespace quibex
