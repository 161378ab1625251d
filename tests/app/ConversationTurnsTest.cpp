// While Quibex floods the conversation, the main thread still serves its other event sources: a show
// request made once the model has fallen behind is answered long before the flood has been handled,
// and every message is still handled, in the order it was sent. The real model on Qt's event loop,
// a real InterceptorServer on 127.0.0.1 as Quibex, and the real show-request socket.

#include "app/MachineChoice.hpp"
#include "app/QtMainExecutor.hpp"
#include "app/ShowRequestListener.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "model/MainThread.hpp"
#include "support/TemporaryHome.hpp"
#include "system/host/Settings.hpp"
#include "system/host/ShowRequest.hpp"
#include "system/desktop/DesktopSession.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QuibxInterceptorKit/AsyncLatch.hpp>
#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <QuibxInterceptorKit/InterceptorServer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pacFor(int index) {
    return "http://127.0.0.1:9/flood-" + std::to_string(index) + ".pac";
}

// Quibex's side: answers hello with welcome, and once released sends `count` configurations (routing
// off, so that handling one changes nothing on the machine), each naming a PAC address of its own,
// as fast as the connection takes them. What the helper sends is read and dropped.
class FloodingPeer {
public:
    explicit FloodingPeer(int count) : m_state(std::make_shared<State>()) {
        m_server = std::make_unique<InterceptorServer>(
            [state = m_state,
             count](std::shared_ptr<InterceptorConnection> connection) -> asio::awaitable<void> {
                {
                    std::lock_guard lock(state->mutex);
                    state->connections.push_back(connection);
                }
                asio::co_spawn(co_await asio::this_coro::executor, answer(connection), asio::detached);
                co_await state->release.wait();
                for (int index = 0; index < count; ++index) {
                    InterceptorMessage message{InterceptorMessage::Configuration{InterceptorConfiguration{
                        false, "127.0.0.1", 9090, pacFor(index), {"api.example.test"}}}};
                    co_await connection->send(std::move(message));
                }
                // Returning would close the conversation while the helper still handles it.
                co_await state->finish.wait();
            });
        m_port =
            asio::co_spawn(EventLoopGroup::shared().executor(), m_server->start(0), asio::use_future).get();
    }

    ~FloodingPeer() {
        m_state->release.open();
        m_state->finish.open();
        asio::co_spawn(EventLoopGroup::shared().executor(), m_server->stop(), asio::use_future).get();
        std::lock_guard lock(m_state->mutex);
        for (auto& connection : m_state->connections)
            connection->close();
    }

    std::uint16_t port() const { return m_port; }
    void release() { m_state->release.open(); }

private:
    static asio::awaitable<void> answer(std::shared_ptr<InterceptorConnection> connection) {
        while (auto message = co_await connection->nextMessage()) {
            if (std::holds_alternative<InterceptorMessage::Hello>(message->value)) {
                InterceptorMessage welcome{InterceptorMessage::Welcome{1, "9.9.9", "flood-token"}};
                co_await connection->send(std::move(welcome));
            }
        }
    }

    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<InterceptorConnection>> connections;
        AsyncLatch release;
        AsyncLatch finish;
    };
    std::shared_ptr<State> m_state;
    std::unique_ptr<InterceptorServer> m_server;
    std::uint16_t m_port = 0;
};

// Writes the show request and leaves the connection open for the helper to close; nothing waits.
int sendShowRequest(const fs::path& socket) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(descriptor, ShowRequest::line, std::strlen(ShowRequest::line), MSG_NOSIGNAL) < 0) {
        ADD_FAILURE() << "the show request could not be sent: " << std::strerror(errno);
    }
    return descriptor;
}

bool processEventsUntil(const std::function<bool()>& condition, int limitMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(ConversationTurns, AShowRequestIsAnsweredWhileQuibexFloodsAndEveryMessageIsHandledInOrder) {
    int argc = 1;
    char name[] = "conversation-turns-test";
    char* argv[] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QtMainContext mainContext;
    MainThread::bindToCurrentThread();

    testing::TemporaryHome home;
    const fs::path bundle = QUIBEX_TEST_BUNDLE_DIR;
    Locations locations = Locations::underHome(home.path());
    locations.toolRoot = bundle / "Contents" / "Resources" / "SimulatedMac";
    locations.simulatedMacFolder = home.path() / "simulated-mac";
    locations.linkDirectory = home.path() / "bin";
    locations.bundleDir = bundle;

    constexpr int floodSize = 600;
    FloodingPeer peer(floodSize);
    Settings(locations.settingsFile).setInteger("core-port", peer.port());

    BackgroundPool pool(2);
    HelperModel::Options options{QtMainExecutor(mainContext), pool.executor()};
    options.machine = makeMachine(MachineKind::simulatedMac, locations, DesktopSession{});
    HelperModel model(std::move(options));

    // Each configuration of the flood as the model takes it, with the time a window takes to redraw on
    // a change: so the model falls behind the network, and the kit's queue stays full.
    std::vector<std::string> handled;
    Subscription watch = model.configuration.subscribe([&] {
        handled.push_back(model.configuration.get()->pacURL);
        std::this_thread::sleep_for(1ms);
    });

    const fs::path socket = home.path() / "helper.socket";
    std::optional<std::size_t> handledWhenShown;
    ShowRequestListener listener(socket,
                                 [&](std::optional<std::string>) { handledWhenShown = handled.size(); });
    ASSERT_TRUE(listener.isListening());

    ASSERT_TRUE(processEventsUntil([&] {
        return model.connection->is<HelperModel::Connection::Connected>();
    })) << "the model never paired with the peer";
    peer.release();
    // The main thread is busy elsewhere until the kit holds all it may for the model.
    auto current = model.socket.get();
    ASSERT_TRUE(current);
    for (int wait = 0; wait < 10000 && current->waitingMessageCount() < InterceptorConnection::inboundLimit;
         ++wait)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(current->waitingMessageCount(), InterceptorConnection::inboundLimit);

    const int request = sendShowRequest(socket);
    ASSERT_TRUE(processEventsUntil([&] { return handled.size() >= floodSize && handledWhenShown; }))
        << handled.size() << " of " << floodSize << " configurations handled";
    ::close(request);

    // Answered within a few turns of the conversation, not after it: the count does not depend on
    // how fast this machine is, only on how many messages a turn takes.
    EXPECT_LT(*handledWhenShown, floodSize / 4) << "the show request waited for the flood";
    ASSERT_EQ(handled.size(), std::size_t{floodSize});
    for (int index = 0; index < floodSize; ++index)
        ASSERT_EQ(handled[index], pacFor(index)) << "message " << index;
}

} // namespace
} // namespace quibex
