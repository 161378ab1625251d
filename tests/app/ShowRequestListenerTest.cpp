#include "app/ShowRequestListener.hpp"

#include "support/TemporaryHome.hpp"
#include "system/platform/InstanceLock.hpp"
#include "system/platform/ShowRequest.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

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

TEST(ShowRequestListener, ASecondStartsRequestShowsTheWindowEvenOverASocketLeftByADeadHelper) {
    int argc = 1;
    char name[] = "show-request-test";
    char* argv[] = {name, nullptr};
    QCoreApplication application{argc, argv};
    testing::TemporaryHome home;
    const std::filesystem::path socket = home.path() / "helper.socket";
    testing::writeFile(socket, "left behind by a helper that died");

    int shown = 0;
    ShowRequestListener listener(socket, [&shown] { ++shown; });
    ASSERT_TRUE(listener.isListening());

    // The request comes from another thread, as it would from another process, while this loop runs.
    std::thread second([&] { EXPECT_TRUE(ShowRequest::send(socket, 10s)); });
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));
    second.join();
    EXPECT_EQ(1, shown);
}

TEST(ShowRequest, GivesUpWhenNoHelperListens) {
    testing::TemporaryHome home;
    EXPECT_FALSE(ShowRequest::send(home.path() / "helper.socket", 300ms));
}

TEST(InstanceLock, OnlyOneHolderUntilItGoes) {
    testing::TemporaryHome home;
    const std::filesystem::path file = home.path() / "folder" / "helper.lock";
    std::unique_ptr<InstanceLock> first;
    ASSERT_EQ(InstanceLock::Outcome::held, InstanceLock::acquire(file, first));
    std::unique_ptr<InstanceLock> second;
    EXPECT_EQ(InstanceLock::Outcome::heldByAnother, InstanceLock::acquire(file, second));
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_EQ(InstanceLock::Outcome::held, InstanceLock::acquire(file, second));
    std::unique_ptr<InstanceLock> unusable;
    testing::writeFile(home.path() / "plain-file", "x");
    EXPECT_EQ(InstanceLock::Outcome::unavailable, InstanceLock::acquire(home.path() / "plain-file" / "helper.lock", unusable));
}

} // namespace
} // namespace quibex
