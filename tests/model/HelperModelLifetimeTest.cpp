// Destroying the model ends its coroutines wherever they wait: nothing is left holding a completion
// for the main loop, so the loop runs out of work at once, and no coroutine resumes into the model
// that has gone.

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"
#include "model/HelperModel.hpp"
#include "system/Shell.hpp"

#include <asio/ip/tcp.hpp>
#include <future>

namespace quibex::testing {
namespace {

using asio::ip::tcp;

class HelperModelLifetimeTest : public ModelHarness {
protected:
    // Long enough that a task still waiting on one keeps the main loop busy well past the check.
    static HelperModel::Timings slowTimings() {
        HelperModel::Timings timings = fastTimings();
        timings.reconnectDelay = std::chrono::seconds(60);
        timings.upgradeTimeout = std::chrono::seconds(60);
        return timings;
    }

    void startLoop(std::uint16_t port) {
        setCorePort(port);
        createModel(false, slowTimings());
        loop = spawn(model->pairing().run());
    }

    // Destroys the model, then runs the main loop with nothing else keeping it alive: true when it
    // runs out of work, that is when no completion for it is pending anywhere any more.
    bool mainLoopEmptiesWithoutTheModel() {
        model.reset();
        keepRunning.reset();
        context->run_for(std::chrono::seconds(5));
        return context->stopped();
    }

    std::shared_ptr<bool> loop;
};

TEST_F(HelperModelLifetimeTest, ALoopWaitingForAnUpgradeAnswerEndsWithTheModel) {
    // Listens, so the kernel completes the TCP handshake, and never answers the upgrade request.
    asio::io_context scratch;
    tcp::acceptor silent(scratch, {asio::ip::make_address("127.0.0.1"), 0});
    startLoop(silent.local_endpoint().port());
    ASSERT_TRUE(runUntil([&] { return countTitles("Looking for Quibex") == 1; }));
    runFor(std::chrono::milliseconds(200));

    EXPECT_TRUE(mainLoopEmptiesWithoutTheModel()) << "the connect still holds the loop";
    EXPECT_FALSE(*loop);
}

TEST_F(HelperModelLifetimeTest, ALoopInConversationEndsWithTheModel) {
    InProcessPeer peer;
    startLoop(peer.port());
    ASSERT_TRUE(runUntil([&] { return !peer.received().empty(); })) << "no hello";
    runFor(std::chrono::milliseconds(100));

    EXPECT_TRUE(mainLoopEmptiesWithoutTheModel()) << "the wait for the next message still holds the loop";
    EXPECT_FALSE(*loop);
}

TEST_F(HelperModelLifetimeTest, ALoopWaitingToRetryEndsWithTheModel) {
    asio::io_context scratch;
    std::uint16_t port = 0;
    {
        tcp::acceptor closed(scratch, {asio::ip::make_address("127.0.0.1"), 0});
        port = closed.local_endpoint().port();
    }
    startLoop(port);
    ASSERT_TRUE(runUntil([&] { return model->connectProblem.get().has_value(); }));
    runFor(std::chrono::milliseconds(100));

    EXPECT_TRUE(mainLoopEmptiesWithoutTheModel()) << "the reconnect timer still holds the loop";
    EXPECT_FALSE(*loop);
}

TEST_F(HelperModelLifetimeTest, AnActionWhoseWorkOutlivesTheModelNeverResumes) {
    createModel(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto operation = [&]() -> asio::awaitable<void> {
        LoggedAction action{"Waiting", std::nullopt, {}, [released] {
                                Shell::report("/bin/true");
                                released.wait();
                                Shell::report("/bin/false");
                            }};
        co_await model->context().runLogged(std::move(action));
    };
    auto done = spawn(operation());
    ASSERT_TRUE(
        runUntil([&] { return countTitles("Waiting") == 1 && !entryTitled("Waiting").commands.empty(); }));

    model.reset();
    release.set_value();
    keepRunning.reset();
    context->run_for(std::chrono::seconds(5));
    EXPECT_TRUE(context->stopped()) << "the work's completion was never delivered";
    EXPECT_FALSE(*done) << "the action resumed after its model had gone";
}

} // namespace
} // namespace quibex::testing
