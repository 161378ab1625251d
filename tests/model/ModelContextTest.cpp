/*
 * Tests runLogged, by which the model context runs a blocking LoggedAction and records it as an
 * activity entry. Each test builds the action inside a coroutine run through the harness, then
 * reads the entry: its commands are the lines the work passed to Shell::report, its state goes
 * from running to done or failed, and a failure sets the model's lastError until an apply pass
 * clears it.
 */
#include "model/ModelContext.hpp"

#include "ModelHarness.hpp"
#include "system/Shell.hpp"

#include <future>
#include <thread>

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

class ModelContextTest : public ModelHarness {};

TEST_F(ModelContextTest, ALoggedActionCollectsItsCommandLinesInOrderAndEndsDone) {
    createModel(false);
    std::vector<std::string> lines;
    // Forty lines, so that both order and completeness show in the entry, not just a first report.
    for (int i = 0; i < 40; ++i)
        lines.push_back("/usr/sbin/networksetup -step " + std::to_string(i));
    std::thread::id workThread;
    bool succeeded = false;
    const std::vector<Caution> cautions{Caution::macSetting};

    await([&]() -> asio::awaitable<void> {
        // The work records its thread, so the test can tell it ran on a thread other than the one
        // driving the main loop.
        LoggedAction action{"Doing forty things", "Detail", cautions, [&] {
                                workThread = std::this_thread::get_id();
                                for (const auto& line : lines)
                                    Shell::report(line);
                            }};
        succeeded = co_await model->context().runLogged(std::move(action));
    }());

    EXPECT_TRUE(succeeded);
    const auto& entry = entryTitled("Doing forty things");
    EXPECT_EQ(entry.commands, lines);
    EXPECT_EQ(entry.state, State::done());
    EXPECT_EQ(entry.detail, "Detail");
    EXPECT_EQ(entry.cautions, std::vector<Caution>{Caution::macSetting});
    EXPECT_NE(workThread, std::this_thread::get_id()) << "blocking work stays off the main thread";
    EXPECT_EQ(model->lastError.get(), std::nullopt);
}

TEST_F(ModelContextTest, ALoggedActionIsRunningWhileItsWorkRuns) {
    createModel(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The closure outlives the coroutine, which reads its captures.
    auto operation = [&]() -> asio::awaitable<void> {
        // released is captured by value as a shared_future, so the work thread can block on it
        // while the test thread keeps running the loop.
        LoggedAction action{"Waiting", std::nullopt, {}, [released] { released.wait(); }};
        co_await model->context().runLogged(std::move(action));
    };
    auto done = spawn(operation());
    // Finding the entry while the work is still blocked shows it is logged, as running, before the
    // work ends.
    ASSERT_TRUE(runUntil([&] { return countTitles("Waiting") == 1; }));
    EXPECT_EQ(entryTitled("Waiting").state, State::running());
    EXPECT_TRUE(model->activity.isWorking());
    // Releasing the work lets runLogged finish; done turns true when the spawned task's completion
    // handler runs.
    release.set_value();
    ASSERT_TRUE(runUntil([&] { return *done; }));
    EXPECT_EQ(entryTitled("Waiting").state, State::done());
}

TEST_F(ModelContextTest, AFailedActionKeepsItsCommandsStatesTheErrorAndSetsLastErrorUntilTheNextPass) {
    createModel(false);
    // The entry's failed state is compared with failure.what(), whatever text Failure builds from
    // these parts.
    const Shell::Failure failure("/usr/sbin/networksetup -setautoproxystate Wi-Fi on", 14,
                                 "** Error: Command requires admin privileges.");
    bool succeeded = true;
    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Pointing somewhere", std::nullopt, {}, [&] {
                                Shell::report("/usr/sbin/networksetup -setautoproxystate Wi-Fi on");
                                throw failure;
                            }};
        // runLogged returns false rather than throwing, so the coroutine ends normally and await
        // sees no error.
        succeeded = co_await model->context().runLogged(std::move(action));
    }());

    EXPECT_FALSE(succeeded);
    const auto& entry = entryTitled("Pointing somewhere");
    EXPECT_EQ(entry.state, State::failed(failure.what()));
    EXPECT_EQ(entry.commands, std::vector<std::string>{"/usr/sbin/networksetup -setautoproxystate Wi-Fi on"});
    EXPECT_EQ(model->lastError.get(), "Pointing somewhere failed. The activity log has the details.");

    // A later success leaves it; only an apply pass clears it.
    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Fine", std::nullopt, {}, [] {}};
        co_await model->context().runLogged(std::move(action));
    }());
    EXPECT_EQ(model->lastError.get(), "Pointing somewhere failed. The activity log has the details.");
    // The harness's await also waits out the apply pass before lastError is read.
    await(model->routing().requestApply());
    EXPECT_EQ(model->lastError.get(), std::nullopt);
}

TEST_F(ModelContextTest, AnErrorThatIsNoStandardExceptionStillEndsTheEntry) {
    createModel(false);
    await([&]() -> asio::awaitable<void> {
        // An int has no what(), yet the entry still ends failed with a non-empty message, and
        // lastError uses the same wording as for a standard exception.
        LoggedAction action{"Odd", std::nullopt, {}, [] { throw 42; }};
        co_await model->context().runLogged(std::move(action));
    }());
    EXPECT_EQ(entryTitled("Odd").state.kind, State::Kind::failed);
    EXPECT_FALSE(entryTitled("Odd").state.message.empty());
    EXPECT_EQ(model->lastError.get(), "Odd failed. The activity log has the details.");
}

} // namespace
} // namespace quibex::testing
