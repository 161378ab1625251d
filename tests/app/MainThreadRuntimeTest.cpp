// The main executor posts into Qt's event loop: a coroutine spawned on it comes back to the main
// thread after awaiting the network loop's timers and the background pool's work (its result or its
// error), and background results come back in the order the work was started.

#include "app/QtMainExecutor.hpp"
#include "model/BackgroundWork.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quibex {
namespace {

using namespace std::chrono_literals;

struct Trace {
    std::vector<std::thread::id> resumedOn;
    std::thread::id workRanOn;
    int result = 0;
    std::string error;
    bool done = false;
};

asio::awaitable<void> hopAround(asio::any_io_executor background, Trace& trace) {
    trace.resumedOn.push_back(std::this_thread::get_id());

    asio::steady_timer timer(EventLoopGroup::shared().makeStrand(), 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    trace.resumedOn.push_back(std::this_thread::get_id());

    auto work = [&trace] {
        trace.workRanOn = std::this_thread::get_id();
        return 42;
    };
    auto running = runInBackground(background, std::move(work));
    trace.result = co_await std::move(running);
    trace.resumedOn.push_back(std::this_thread::get_id());

    auto failing = [] { throw std::runtime_error("the command failed"); };
    auto failingRun = runInBackground(background, std::move(failing));
    try {
        co_await std::move(failingRun);
    } catch (const std::runtime_error& error) {
        trace.error = error.what();
    }
    trace.resumedOn.push_back(std::this_thread::get_id());
    trace.done = true;
}

asio::awaitable<void> finishInOrder(asio::any_io_executor background, int index, std::vector<int>& order) {
    // Earlier work takes longer, so a hand-back that skipped the queue would show up out of order.
    auto work = [index] { std::this_thread::sleep_for(std::chrono::milliseconds(10 - index)); };
    auto running = runInBackground(std::move(background), std::move(work));
    co_await std::move(running);
    order.push_back(index);
}

class MainThreadRuntimeTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[8] = "runtime";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QtMainContext context;

    // Runs Qt's event loop until the condition holds or a generous limit passes.
    bool runUntil(const std::function<bool()>& condition) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &application, &QCoreApplication::quit);
        limit.start(10000);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (condition())
                QCoreApplication::quit();
        });
        poll.start(1);
        QCoreApplication::exec();
        return condition();
    }
};

TEST_F(MainThreadRuntimeTest, ACoroutineResumesOnTheMainThreadAfterTheNetworkLoopAndThePool) {
    BackgroundPool pool(2);
    Trace trace;
    asio::co_spawn(QtMainExecutor(context), hopAround(pool.executor(), trace), asio::detached);
    ASSERT_TRUE(runUntil([&] { return trace.done; }));

    const auto mainThread = std::this_thread::get_id();
    ASSERT_EQ(trace.resumedOn.size(), 4U);
    for (std::size_t step = 0; step < trace.resumedOn.size(); ++step)
        EXPECT_EQ(trace.resumedOn[step], mainThread) << "after step " << step;
    EXPECT_NE(trace.workRanOn, mainThread);
    EXPECT_EQ(trace.result, 42);
    EXPECT_EQ(trace.error, "the command failed");
}

TEST_F(MainThreadRuntimeTest, WorkStartedInSequenceOnOneWorkerReportsBackInThatSequence) {
    BackgroundPool pool(1);
    std::vector<int> order;
    for (int index = 0; index < 8; ++index)
        asio::co_spawn(QtMainExecutor(context), finishInOrder(pool.executor(), index, order), asio::detached);
    ASSERT_TRUE(runUntil([&] { return order.size() == 8; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

} // namespace
} // namespace quibex
