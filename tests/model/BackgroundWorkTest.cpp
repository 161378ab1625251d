// Work on the background pool hands back what it produced, or the error it threw, whatever it returns,
// and the awaiting coroutine goes on on its own thread.

#include "model/BackgroundWork.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quibex {
namespace {

struct Trace {
    std::unique_ptr<std::string> value;
    std::string valueError;
    std::string voidError;
    bool voidRan = false;
    std::vector<std::thread::id> resumedOn;
    std::thread::id workRanOn;
};

asio::awaitable<void> produceAndFail(asio::any_io_executor background, Trace& trace) {
    // A value that can only be moved comes back whole.
    auto running = runInBackground(background, [&trace] {
        trace.workRanOn = std::this_thread::get_id();
        return std::make_unique<std::string>("the booted Simulators");
    });
    trace.value = co_await std::move(running);
    trace.resumedOn.push_back(std::this_thread::get_id());

    // Work that would have produced a value but threw hands back its error, not an empty value.
    auto failing = runInBackground(
        background, []() -> std::unique_ptr<std::string> { throw std::runtime_error("xcrun failed"); });
    try {
        trace.value = co_await std::move(failing);
    } catch (const std::runtime_error& error) {
        trace.valueError = error.what();
    }
    trace.resumedOn.push_back(std::this_thread::get_id());

    co_await runInBackground(background, [&trace] { trace.voidRan = true; });
    trace.resumedOn.push_back(std::this_thread::get_id());
    auto failingVoid = runInBackground(background, [] { throw std::runtime_error("networksetup failed"); });
    try {
        co_await std::move(failingVoid);
    } catch (const std::runtime_error& error) {
        trace.voidError = error.what();
    }
    trace.resumedOn.push_back(std::this_thread::get_id());
}

TEST(BackgroundWork, HandsBackTheValueOrTheErrorOnTheAwaitingThread) {
    asio::io_context main;
    BackgroundPool pool(1);
    Trace trace;
    bool ended = false;
    asio::co_spawn(main, produceAndFail(pool.executor(), trace), [&ended](const std::exception_ptr& escaped) {
        EXPECT_FALSE(escaped) << "the coroutine let an error escape";
        ended = true;
    });
    main.run();

    ASSERT_TRUE(ended);
    ASSERT_TRUE(trace.value);
    EXPECT_EQ("the booted Simulators", *trace.value) << "kept, as the failing work assigned nothing";
    EXPECT_EQ("xcrun failed", trace.valueError);
    EXPECT_TRUE(trace.voidRan);
    EXPECT_EQ("networksetup failed", trace.voidError);
    EXPECT_NE(std::this_thread::get_id(), trace.workRanOn);
    EXPECT_EQ(std::vector<std::thread::id>(4, std::this_thread::get_id()), trace.resumedOn);
}

} // namespace
} // namespace quibex
