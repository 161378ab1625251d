/*
 * Tests InterceptorConnection against an in-memory channel. It checks that sends wait until a
 * receive loop attaches a writer, that masking keys are fresh per frame, which inbound frames
 * become messages, how pings are answered, what close() does, and on which thread awaits resume.
 * The fixture runs the receive loop on a separate network io_context and thread. Each test drives
 * the main io_context from the test thread through runFor, runUntilReady and runCoroutine. Frames
 * are pushed into channel->inbound and written frames are popped from channel->written. Either
 * inbound.finish() or a close frame ends the loop, and each test waits for the loop's future
 * before returning.
 */
#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include "support/MemoryChannel.hpp"
#include "support/RunCoroutine.hpp"

#include <QuibexText/Utf8.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace quibex {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Builds an unmasked frame from the payload bytes; fin defaults to true, so only the
// fragmented-message case passes false.
WebSocketFrame frame(Opcode opcode, std::string_view payload, bool fin = true) {
    WebSocketFrame f;
    f.opcode = opcode;
    f.fin = fin;
    f.payload.assign(payload.begin(), payload.end());
    return f;
}

// Reused both as a message to send and as the expected delivery; its jsonString() is the text
// pushed as inbound frames.
const InterceptorMessage welcome{InterceptorMessage::Welcome{1, "2.0", "t"}};

// The receive loop runs on a "network" io_context of its own thread; the test thread runs `main`,
// standing for the app's main thread, and every co_await there must resume on it.
class ConnectionFixture : public testing::Test {
protected:
    // Dropping the work guard and stopping network lets run() return so the join can finish;
    // without both steps the guard keeps run() alive and the join blocks forever.
    ~ConnectionFixture() override {
        m_work.reset();
        network.stop();
        m_networkThread.join();
    }

    // The loop coroutine runs on the network context, so its reads and writes happen on the
    // network thread; the future rethrows an exception the loop ends with.
    std::future<void> startLoop(const std::shared_ptr<InterceptorConnection>& connection) {
        return asio::co_spawn(network, test::receiveLoop(connection, channel), asio::use_future);
    }

    // Runs one awaitable to completion on main from the test thread and returns its value; the
    // send-failure checks rely on the awaitable's exception reaching the caller.
    template <class T> T onMain(asio::awaitable<T> operation) {
        return test::runCoroutine(main, std::move(operation));
    }

    asio::io_context main;
    asio::io_context network;
    std::shared_ptr<test::MemoryChannel> channel = std::make_shared<test::MemoryChannel>();
    // Captured while the fixture is built on the test thread, so coroutines can check that they
    // resumed on the thread running main.
    const std::thread::id mainThread = std::this_thread::get_id();

private:
    // Keeps network.run() from returning before any loop is spawned; it is declared before
    // m_networkThread, so it exists before the thread starts running.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(network);
    std::thread m_networkThread{[this] { network.run(); }};
};

using InterceptorConnectionTest = ConnectionFixture;

TEST_F(InterceptorConnectionTest, SendWaitsUntilTheLoopAttachesItsWriterThenWritesOneTextFrame) {
    for (const bool masks : {false, true}) {
        auto connection = std::make_shared<InterceptorConnection>(masks);
        // Spawned rather than awaited because the send must stay pending while no loop exists.
        auto sent = asio::co_spawn(main, connection->send(welcome), asio::use_future);
        // Running main for 50ms with no loop shows that the send neither completes nor writes
        // anything on its own.
        test::runFor(main, 50ms);
        EXPECT_NE(sent.wait_for(0s), std::future_status::ready);
        EXPECT_EQ(channel->written.size(), 0U);

        // Starting the loop provides the writer, which lets the pending send finish on main.
        auto loop = startLoop(connection);
        test::runUntilReady(main, sent);
        const auto written = onMain(channel->written.pop());
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->opcode, Opcode::text);
        EXPECT_TRUE(written->fin);
        EXPECT_EQ(std::string(written->payload.begin(), written->payload.end()), welcome.jsonString());
        // The constructor flag decides masking: false writes frames without a key, true writes
        // each with one.
        EXPECT_EQ(written->maskingKey.has_value(), masks);
        connection->close();
        // The close frame, not close(), is what makes the loop return, so its future can be waited
        // on.
        channel->inbound.push(frame(Opcode::close, ""));
        test::runUntilReady(main, loop);
        // A fresh channel per round, so frames left from the first round cannot reach the second.
        channel = std::make_shared<test::MemoryChannel>();
    }
}

TEST_F(InterceptorConnectionTest, MaskingKeysAreFreshForEveryFrame) {
    auto connection = std::make_shared<InterceptorConnection>(true);
    auto loop = startLoop(connection);
    std::set<std::array<std::uint8_t, 4>> keys;
    // Eight sends collect their keys in a set; requiring more than six distinct keys allows a
    // chance repeat but fails if keys are fixed or reused.
    for (int i = 0; i < 8; ++i) {
        onMain(connection->send(welcome));
        keys.insert(*onMain(channel->written.pop())->maskingKey);
    }
    EXPECT_GT(keys.size(), 6U);
    // Finishing inbound ends the loop without any close frame.
    channel->inbound.finish();
    test::runUntilReady(main, loop);
}

TEST_F(InterceptorConnectionTest, SendWaitingWhenClosedWithoutLoopFailsWithCancellation) {
    auto connection = std::make_shared<InterceptorConnection>(false);
    auto sent = asio::co_spawn(main, connection->send(welcome), asio::use_future);
    // The send is left pending with no loop attached before close() is called.
    test::runFor(main, 20ms);
    connection->close();
    try {
        test::runUntilReady(main, sent);
        FAIL() << "the send succeeded";
    } catch (const std::system_error& error) {
        // A send still pending at close() fails with operation_aborted instead of staying
        // suspended.
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // A loop attached after closing does not bring sends back.
    auto loop = startLoop(connection);
    EXPECT_THROW(onMain(connection->send(welcome)), std::system_error);
    channel->inbound.finish();
    test::runUntilReady(main, loop);
}

TEST_F(InterceptorConnectionTest, DeliversOnlyWholeWellFormedTextsAndStopsAtACloseFrame) {
    auto connection = std::make_shared<InterceptorConnection>(false);
    // The 0xFF byte sits inside the message text; the expected message holds the replacement
    // character bytes in its place.
    const std::string approval = "{\"message\":\"a\xFF"
                                 "b\",\"type\":\"awaitingApproval\"}";
    // Trace of the frames: not-JSON text, binary, a text fragment with its continuation, a welcome
    // missing its required fields, and a pong are all dropped; the approval and the welcome are
    // delivered; the close frame stops reading, so the final text stays unread.
    for (const auto& f :
         {frame(Opcode::text, "not json"), frame(Opcode::binary, welcome.jsonString()),
          frame(Opcode::text, R"({"type":"certificateRequest")", false), frame(Opcode::continuation, "}"),
          frame(Opcode::text, R"({"type":"welcome"})"), frame(Opcode::pong, welcome.jsonString()),
          frame(Opcode::text, approval), frame(Opcode::text, welcome.jsonString()),
          frame(Opcode::close, "\x03\xe8"), frame(Opcode::text, welcome.jsonString())}) {
        channel->inbound.push(f);
    }
    auto loop = startLoop(connection);
    // The loop ends by itself on the close frame, before close() is ever called.
    test::runUntilReady(main, loop);
    EXPECT_EQ(channel->inbound.size(), 1U) << "the frame behind the close frame was read";
    EXPECT_EQ(channel->written.size(), 0U) << "something was sent back";

    // close() after the loop has ended keeps buffered messages readable; once they are drained,
    // nextMessage yields nullopt.
    connection->close();
    EXPECT_EQ(onMain(connection->nextMessage()),
              InterceptorMessage(InterceptorMessage::AwaitingApproval{"a\xEF\xBF\xBD"
                                                                      "b"}));
    EXPECT_EQ(onMain(connection->nextMessage()), welcome);
    EXPECT_EQ(onMain(connection->nextMessage()), std::nullopt);
}

TEST_F(InterceptorConnectionTest, ReadsTextsWithIllFormedUtf8AsTheirRepairedText) {
    // Ill-formed bytes wherever the reader looks: the text is read as its repaired form is.
    const std::string texts[] = {
        "{\"type\":\"certificate\",\"pem\":\"\xC3(\"}",
        "{\"type\":\"certificateRequest\",\"x\xFF\":1}",
        "{\"type\":\"certificateRequest\",\"x\":[\"\xED\xA0\x80\"]}",
        "{\"type\":\"awaitingApproval\",\"message\":\"\\n\xF0\x9F\x98\"}",
        "{\"type\xE2\x80\":\"certificateRequest\"}",
        "{\"type\":\"certificateRequest\"}\xFF",
    };
    auto connection = std::make_shared<InterceptorConnection>(false);
    auto loop = startLoop(connection);
    // Each text is followed by the welcome, so every round can be checked even when the text is
    // dropped; it also shows that a bad text does not end the loop.
    for (const auto& text : texts) {
        channel->inbound.push(frame(Opcode::text, text));
        channel->inbound.push(frame(Opcode::text, welcome.jsonString()));
    }
    channel->inbound.finish();
    test::runUntilReady(main, loop);
    for (const auto& text : texts) {
        std::optional<InterceptorMessage> expected;
        try {
            // The expected outcome is decoding the repaired text directly; if that throws, the
            // connection must drop the frame and only the welcome follows.
            expected = InterceptorMessage::fromJsonString(Utf8::repaired(text));
        } catch (const DecodingError&) {
        }
        if (expected) {
            EXPECT_EQ(onMain(connection->nextMessage()), expected) << text;
        }
        EXPECT_EQ(onMain(connection->nextMessage()), welcome) << text;
    }
}

TEST_F(InterceptorConnectionTest, AnswersPingsWithPongsCarryingThePayload) {
    for (const bool masks : {false, true}) {
        auto connection = std::make_shared<InterceptorConnection>(masks);
        auto loop = startLoop(connection);
        // The pong is written by the loop itself, with no send from main.
        channel->inbound.push(frame(Opcode::ping, "abc"));
        const auto pong = onMain(channel->written.pop());
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->opcode, Opcode::pong);
        EXPECT_EQ(std::string(pong->payload.begin(), pong->payload.end()), "abc");
        // The pong follows the same masking flag as sent messages.
        EXPECT_EQ(pong->maskingKey.has_value(), masks);
        channel->inbound.finish();
        test::runUntilReady(main, loop);
        channel = std::make_shared<test::MemoryChannel>();
    }
}

TEST_F(InterceptorConnectionTest, CloseTwiceKeepsBufferedMessagesThenEndsTheStream) {
    auto connection = std::make_shared<InterceptorConnection>(false);
    auto loop = startLoop(connection);
    const InterceptorMessage second{InterceptorMessage::Certificate{"pem"}};
    channel->inbound.push(frame(Opcode::text, welcome.jsonString()));
    channel->inbound.push(frame(Opcode::text, second.jsonString()));
    // A ping behind them proves both texts were handled once its pong is out.
    channel->inbound.push(frame(Opcode::ping, ""));
    // Popping the pong waits until the loop has handled both texts, so close() cannot race them.
    onMain(channel->written.pop());
    connection->close();
    // The second close() must change nothing: the two buffered messages still come out.
    connection->close();
    EXPECT_EQ(onMain(connection->nextMessage()), welcome);
    EXPECT_EQ(onMain(connection->nextMessage()), second);
    EXPECT_EQ(onMain(connection->nextMessage()), std::nullopt);
    // Once drained, repeated nextMessage calls keep returning nullopt instead of waiting or
    // throwing.
    EXPECT_EQ(onMain(connection->nextMessage()), std::nullopt);
    // Sends fail after close() even though the loop is still running.
    EXPECT_THROW(onMain(connection->send(welcome)), std::system_error);

    // The loop outlives close(); a ping that it cannot answer ends it with the writer's error.
    channel->inbound.push(frame(Opcode::ping, "x"));
    try {
        test::runUntilReady(main, loop);
        FAIL() << "the loop ended normally";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
}

TEST_F(InterceptorConnectionTest, EveryAwaitResumesOnTheAwaitingExecutor) {
    auto connection = std::make_shared<InterceptorConnection>(true);
    // Each check adds one only if the coroutine resumed on the test thread, so the result is 3
    // only when every await came back to main.
    auto conversation = [&]() -> asio::awaitable<int> {
        int checks = 0;
        co_await connection->send(welcome); // waits for the loop started from the network thread
        checks += std::this_thread::get_id() == mainThread;
        // Completes once the loop is attached, which the finished send has already shown; it must
        // still resume on main.
        co_await connection->waitUntilReady();
        checks += std::this_thread::get_id() == mainThread;
        auto message = co_await connection->nextMessage(); // pushed from the network thread
        checks += std::this_thread::get_id() == mainThread && message == welcome;
        co_return checks;
    };
    auto result = asio::co_spawn(main, conversation(), asio::use_future);
    // Assigned by the posted lambda on the network thread, and waited on after the conversation
    // ends.
    std::future<void> loop;
    // Starting the loop and pushing the text from inside network makes the wake-ups of the pending
    // send and nextMessage originate on the network thread.
    asio::post(network, [&] {
        loop = startLoop(connection);
        channel->inbound.push(frame(Opcode::text, welcome.jsonString()));
    });
    EXPECT_EQ(test::runUntilReady(main, result), 3);
    channel->inbound.finish();
    test::runUntilReady(main, loop);
}

TEST_F(InterceptorConnectionTest, AWaitForTheNextMessageCanBeCancelledWithoutLosingMessages) {
    auto connection = std::make_shared<InterceptorConnection>(false);
    auto loop = startLoop(connection);
    auto race = [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
        // The || operator cancels whichever side loses; index 1 means the timer fired first
        // because no message was there.
        auto winner = co_await (connection->nextMessage() || timer.async_wait(asio::use_awaitable));
        co_return winner.index();
    };
    // The cancelled wait must not consume a slot: a text pushed afterwards still reaches the next
    // nextMessage call.
    EXPECT_EQ(onMain(race()), 1U);
    channel->inbound.push(frame(Opcode::text, welcome.jsonString()));
    EXPECT_EQ(onMain(connection->nextMessage()), welcome);
    channel->inbound.finish();
    test::runUntilReady(main, loop);
}

} // namespace
} // namespace quibex
