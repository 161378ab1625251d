#include "app/ShowRequestListener.hpp"

#include "support/TemporaryHome.hpp"
#include "system/host/InstanceLock.hpp"
#include "system/host/Locations.hpp"
#include "system/host/ShowRequest.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quibex {
namespace {

using namespace std::chrono_literals;

bool processEventsUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// A Qt event loop's application and a helper folder in a temporary HOME, with the show socket's path.
class ShowRequestListenerTest : public ::testing::Test {
protected:
    ShowRequestListenerTest() { std::filesystem::create_directories(socket.parent_path()); }

    int argc = 1;
    char name[18] = "show-request-test";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    testing::TemporaryHome home;
    const std::filesystem::path socket = Locations::underHome(home.path()).showSocket;
};

TEST_F(ShowRequestListenerTest, ASecondStartsRequestShowsTheWindowEvenOverASocketLeftByADeadHelper) {
    testing::writeFile(socket, "left behind by a helper that died");

    int shown = 0;
    ShowRequestListener listener(socket, [&shown](std::optional<std::string>) { ++shown; });
    ASSERT_TRUE(listener.isListening());

    // The request comes from another thread, as it would from another process, while this loop runs.
    std::thread second([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s)); });
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));
    second.join();
    EXPECT_EQ(1, shown);
}

TEST_F(ShowRequestListenerTest, DropsAConnectionWhoseLineHasNoEndAndStillTakesRequests) {
    int shown = 0;
    ShowRequestListener listener(socket, [&shown](std::optional<std::string>) { ++shown; });
    ASSERT_TRUE(listener.isListening());

    // Another process sends megabytes without a line end; the helper must hang up rather than keep
    // them, so the sender's writes fail or it reads the end of the connection.
    std::atomic<bool> finished{false};
    std::atomic<bool> droppedByTheHelper{false};
    std::thread flood([&] {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
        const timeval wait{10, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            const std::string chunk(64 * 1024, 'x');
            bool dropped = false;
            for (int index = 0; index < 64 && !dropped; ++index)
                if (::send(descriptor, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                    dropped = errno == EPIPE || errno == ECONNRESET;
            if (!dropped) {
                char byte = 0;
                const ssize_t received = ::recv(descriptor, &byte, 1, 0);
                dropped = received == 0 || (received < 0 && errno == ECONNRESET);
            }
            droppedByTheHelper = dropped;
        }
        ::close(descriptor);
        finished = true;
    });
    EXPECT_TRUE(processEventsUntil([&] { return finished.load(); }));
    flood.join();
    EXPECT_TRUE(droppedByTheHelper);
    EXPECT_EQ(0, shown);

    std::thread second([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s)); });
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));
    second.join();
}

// A client of the show socket that connects and then only does what the test says.
class SilentClient {
public:
    explicit SilentClient(const std::filesystem::path& socket)
        : m_descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
        connected =
            ::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~SilentClient() { ::close(m_descriptor); }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;

    // Whether the listener has hung up: the end of the stream (or a reset) is there to read.
    bool hungUp() const {
        char byte = 0;
        const ssize_t received = ::recv(m_descriptor, &byte, 1, MSG_DONTWAIT);
        return received == 0 || (received < 0 && errno == ECONNRESET);
    }

    bool write(std::string_view text) const {
        return ::send(m_descriptor, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    bool connected = false;

private:
    int m_descriptor;
};

TEST_F(ShowRequestListenerTest, HangsUpOnAConnectionThatSaysNothingAndKeepsOnlyTheNewestOpen) {
    int shown = 0;
    {
        ShowRequestListener listener(
            socket, [&shown](std::optional<std::string>) { ++shown; }, nullptr, 200ms);
        ASSERT_TRUE(listener.isListening());
        SilentClient idle(socket);
        ASSERT_TRUE(idle.connected);
        EXPECT_TRUE(processEventsUntil([&] { return idle.hungUp(); }));
        std::thread second([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s)); });
        EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));
        second.join();
    }

    // Idle connections are never closed for idling here; past the bound the oldest goes.
    ShowRequestListener listener(
        socket, [&shown](std::optional<std::string>) { ++shown; }, nullptr, std::chrono::hours(1), 2);
    ASSERT_TRUE(listener.isListening());
    SilentClient first(socket), second(socket), third(socket);
    ASSERT_TRUE(first.connected && second.connected && third.connected);
    EXPECT_TRUE(processEventsUntil([&] { return first.hungUp(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(second.hungUp());
    EXPECT_FALSE(third.hungUp());
    std::thread request([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s)); });
    EXPECT_TRUE(processEventsUntil([&] { return shown == 2; }));
    request.join();
    EXPECT_TRUE(second.hungUp()) << "the request made room by closing the oldest";
}

TEST(ShowRequest, ATokenThatFitsTravelsOnASecondLineAndReadsBackAsItWasSent) {
    using Request = ShowRequest::Request;
    const std::string longest(ShowRequest::longestRequest - 5 - 17 - 1, 'k');
    struct Case {
        std::optional<std::string> token;
        std::string text;
    };
    const Case sent[] = {
        {std::nullopt, "show\n"},
        {"", "show\n"},
        {"kwin-4d61e1c0_TIME1234", "show\nactivation-token kwin-4d61e1c0_TIME1234\n"},
        {longest, "show\nactivation-token " + longest + "\n"},
        // What can't travel on its line is left out, and the request still asks.
        {longest + "k", "show\n"},
        {"two words", "show\n"},
        {"line\nend", "show\n"},
    };
    for (const Case& each : sent) {
        const std::string text = ShowRequest::requestText(Request{each.token});
        EXPECT_EQ(text, each.text) << each.token.value_or("(none)");
        // An earlier release reads the first line only, and shows the window for exactly "show\n".
        EXPECT_TRUE(text.starts_with("show\n")) << text;
        const auto read = ShowRequest::readRequest(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->activationToken, text == "show\n" ? std::nullopt : each.token);
    }
    for (const std::string& other : std::vector<std::string>{"show", "show \n", "shows\n", "hide\n",
                                                             "show kwin\n", std::string("show\0\n", 6),
                                                             "show\n" + std::string(ShowRequest::longestRequest, 'k')})
        EXPECT_EQ(ShowRequest::readRequest(other), std::nullopt) << other;
    // A second line it can't read is a later release's: the window is still shown.
    for (const std::string& later : std::vector<std::string>{"show\nactivation-token \n", "show\nworkspace 2\n",
                                                             "show\nactivation-token a b\n", "show\npartial"})
        EXPECT_EQ(ShowRequest::readRequest(later), Request{}) << later;
}

TEST_F(ShowRequestListenerTest, TheSecondStartsTokenReachesTheRaiseAndAnEarlierReleasesLineStillShows) {
    std::vector<std::optional<std::string>> tokens;
    ShowRequestListener listener(socket,
                                 [&tokens](std::optional<std::string> token) { tokens.push_back(token); });
    ASSERT_TRUE(listener.isListening());

    std::thread second([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s, {"gnome-shell/quibex/42_TIME7"})); });
    EXPECT_TRUE(processEventsUntil([&] { return tokens.size() == 1; }));
    second.join();
    // An earlier release's second start writes the bare line itself.
    std::thread earlier([&] {
        SilentClient client(socket);
        ASSERT_TRUE(client.connected);
        EXPECT_TRUE(client.write("show\n"));
    });
    EXPECT_TRUE(processEventsUntil([&] { return tokens.size() == 2; }));
    earlier.join();
    EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{"gnome-shell/quibex/42_TIME7", std::nullopt}));
}

TEST(ShowRequest, GivesUpWhenNoHelperListens) {
    testing::TemporaryHome home;
    EXPECT_FALSE(ShowRequest::send(Locations::underHome(home.path()).showSocket, 300ms));
}

TEST(InstanceLock, OnlyOneHolderUntilItGoes) {
    testing::TemporaryHome home;
    const std::filesystem::path file = Locations::underHome(home.path()).instanceLockFile;
    std::unique_ptr<InstanceLock> first;
    ASSERT_EQ(InstanceLock::Outcome::held, InstanceLock::acquire(file, first));
    std::unique_ptr<InstanceLock> second;
    EXPECT_EQ(InstanceLock::Outcome::heldByAnother, InstanceLock::acquire(file, second));
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_EQ(InstanceLock::Outcome::held, InstanceLock::acquire(file, second));
    std::unique_ptr<InstanceLock> unusable;
    testing::writeFile(home.path() / "plain-file", "x");
    EXPECT_EQ(
        InstanceLock::Outcome::unavailable,
        InstanceLock::acquire(Locations::underHome(home.path() / "plain-file").instanceLockFile, unusable));
}

} // namespace
} // namespace quibex
