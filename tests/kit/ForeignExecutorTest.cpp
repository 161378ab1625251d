// A consumer whose executor is not an io_context's (the application's main thread is Qt's): every
// message the kit's loop decodes must reach it on that executor's own thread, in order, and the kit
// must never mistake that executor for one of its own loop (which would run the consumer on the
// loop's thread).

#include "FrameEncoder.hpp"
#include "QuibxInterceptorKit/InterceptorConnection.hpp"
#include "support/KitPeers.hpp"

#include <array>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quibex {
namespace {

using namespace std::chrono_literals;

// An event loop of a kind Asio doesn't know, on a thread of its own, standing in for Qt's.
class ForeignContext : public asio::execution_context {
public:
    ForeignContext() : m_thread([this] { m_queue.run(); }) {}
    ~ForeignContext() {
        m_work.reset();
        m_thread.join();
    }

    void run(std::function<void()> job) { asio::post(m_queue, std::move(job)); }
    std::thread::id threadId() const { return m_thread.get_id(); }

private:
    asio::io_context m_queue;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_queue);
    std::thread m_thread;
};

class ForeignExecutor {
public:
    explicit ForeignExecutor(ForeignContext& context) noexcept : m_context(&context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *m_context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    ForeignExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function> void execute(Function&& function) const {
        auto shared = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
        m_context->run([shared] { (*shared)(); });
    }

    bool operator==(const ForeignExecutor& other) const noexcept { return m_context == other.m_context; }
    bool operator!=(const ForeignExecutor& other) const noexcept { return m_context != other.m_context; }

private:
    ForeignContext* m_context;
};

static_assert(asio::execution::is_executor_v<ForeignExecutor>);

InterceptorMessage numbered(int sequence) {
    InterceptorConfiguration configuration{true,
                                           "127.0.0.1",
                                           9090,
                                           "http://127.0.0.1:9090/quibex.pac",
                                           {"host-" + std::to_string(sequence) + ".example.com"}};
    return InterceptorMessage{InterceptorMessage::Configuration{std::move(configuration)}};
}

TEST(ForeignExecutorTest, EveryMessageResumesTheConsumerOnItsOwnThreadInOrder) {
    asio::io_context main;
    test::HeldServer held{main};
    auto peer = test::upgradedRawClient(held.port);
    auto connection = held.nextConnection();
    ForeignContext foreign;

    constexpr int count = 200;
    struct Seen {
        int inOrder = 0;
        int onForeignThread = 0;
    };
    auto consume = [connection, &foreign]() -> asio::awaitable<Seen> {
        Seen seen;
        for (int i = 0; i < count; ++i) {
            auto message = co_await connection->nextMessage();
            if (!message) {
                break;
            }
            seen.inOrder += *message == numbered(i);
            seen.onForeignThread += std::this_thread::get_id() == foreign.threadId();
        }
        co_return seen;
    };
    std::future<Seen> result =
        asio::co_spawn(asio::any_io_executor(ForeignExecutor(foreign)), consume(), asio::use_future);

    // Sent in bursts, so the loop decodes while the consumer waits and while it is still busy.
    for (int i = 0; i < count; ++i) {
        const std::string text = numbered(i).jsonString();
        WebSocketFrame frame;
        frame.opcode = Opcode::text;
        frame.maskingKey = std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, static_cast<std::uint8_t>(i)};
        frame.payload.assign(text.begin(), text.end());
        const auto bytes = encodeFrame(frame);
        ASSERT_EQ(::send(peer.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        if (i % 16 == 15) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the consumer never received every message";
    const Seen seen = result.get();
    EXPECT_EQ(seen.inOrder, count);
    EXPECT_EQ(seen.onForeignThread, count) << "the consumer ran on another thread than its executor's";
}

} // namespace
} // namespace quibex
