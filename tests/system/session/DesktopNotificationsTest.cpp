// org.freedesktop.Notifications through a real session bus of the test's own (dbus-daemon) to a
// recording notification service.

#include "system/host/session/DesktopNotifications.hpp"

#include "support/NotificationBus.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Notification = DesktopNotifications::Notification;
using Urgency = DesktopNotifications::Urgency;

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void start(const std::string& capabilities = "") {
        bus.startService(capabilities);
        notifications = DesktopNotifications::onBus(bus.address());
        ASSERT_TRUE(notifications);
        notifications->onActivated(
            [this](DesktopNotifications::Handle handle, std::optional<std::string> token) {
                activated.push_back({handle, std::move(token)});
            });
    }

    // Long enough for the service's answer with the id to have come.
    static void settle() {
        runUntil([] { return false; }, 300ms);
    }

    NotificationBus bus;
    std::unique_ptr<DesktopNotifications> notifications;
    std::vector<std::pair<DesktopNotifications::Handle, std::optional<std::string>>> activated;
};

TEST_F(DesktopNotificationsTest, ShowsEachNotificationAsTheHelpersWithAClickToShowIt) {
    start();
    struct Case {
        Urgency urgency;
        int hint;
    };
    for (const Case& each : {Case{Urgency::normal, 1}, Case{Urgency::critical, 2}}) {
        notifications->show({"Routing through Quibex is on", "It points at Quibex.", each.urgency, 0});
        auto shown = bus.nextCall();
        ASSERT_TRUE(shown);
        EXPECT_EQ((*shown)["call"], "Notify");
        EXPECT_EQ((*shown)["app_name"], "Quibex Helper");
        EXPECT_EQ((*shown)["app_icon"], "com.quietharbor.QuibxHelper");
        EXPECT_EQ((*shown)["summary"], "Routing through Quibex is on");
        EXPECT_EQ((*shown)["body"], "It points at Quibex.");
        EXPECT_EQ((*shown)["replaces_id"], 0);
        EXPECT_EQ((*shown)["actions"], json({"default", "Show"}));
        EXPECT_EQ((*shown)["hints"]["desktop-entry"], "com.quietharbor.QuibxHelper");
        EXPECT_EQ((*shown)["hints"]["urgency"], each.hint);
        EXPECT_EQ((*shown)["expire_timeout"], -1);
    }
}

TEST_F(DesktopNotificationsTest, ReplacesAndWithdrawsByTheServicesIdAlsoBeforeItArrived) {
    start();
    // Replaced at once: the first one's id is not known yet, so the second is new and the first is
    // closed when its id comes.
    const auto first = notifications->show({"first", "", Urgency::normal, 0});
    const auto second = notifications->show({"second", "", Urgency::normal, first});
    EXPECT_NE(first, second);
    auto shownFirst = bus.nextCall();
    auto shownSecond = bus.nextCall();
    ASSERT_TRUE(shownFirst && shownSecond);
    EXPECT_EQ((*shownSecond)["replaces_id"], 0);
    auto closed = bus.nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shownFirst)["id"]}}));

    // Replaced once its id is known: the service's id carries over, and so does the next replacement's
    // even before the service answered the one between.
    settle();
    const auto third = notifications->show({"third", "", Urgency::normal, second});
    const auto fourth = notifications->show({"fourth", "", Urgency::normal, third});
    auto shownThird = bus.nextCall();
    auto shownFourth = bus.nextCall();
    ASSERT_TRUE(shownThird && shownFourth);
    EXPECT_EQ((*shownThird)["replaces_id"], (*shownSecond)["id"]);
    EXPECT_EQ((*shownFourth)["replaces_id"], (*shownSecond)["id"]);
    notifications->withdraw(fourth);
    closed = bus.nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shownSecond)["id"]}}));
    // A withdrawn or replaced handle is gone: nothing more is closed.
    notifications->withdraw(fourth);
    notifications->withdraw(third);
    EXPECT_FALSE(bus.nextCall(500ms));

    // Withdrawn before the service answered: closed when the id comes.
    const auto fifth = notifications->show({"fifth", "", Urgency::normal, 0});
    notifications->withdraw(fifth);
    auto shownFifth = bus.nextCall();
    ASSERT_TRUE(shownFifth);
    closed = bus.nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shownFifth)["id"]}}));
}

TEST_F(DesktopNotificationsTest, ANotificationTheUserClosedIsForgottenAndNotReplacedAgain) {
    start();
    const auto first = notifications->show({"Routing through Quibex is on", "", Urgency::normal, 0});
    auto shown = bus.nextCall();
    ASSERT_TRUE(shown);
    settle();
    bus.dismiss((*shown)["id"]);
    settle();
    // Gone from the desktop: the next of its kind is a new one, and the closed one can't be withdrawn.
    notifications->show({"Routing through Quibex is off", "", Urgency::normal, first});
    auto next = bus.nextCall();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["replaces_id"], 0);
    notifications->withdraw(first);
    EXPECT_FALSE(bus.nextCall(500ms));
}

TEST_F(DesktopNotificationsTest, TheDefaultActionCarriesTheServicesActivationToken) {
    start();
    const auto first = notifications->show({"first", "", Urgency::normal, 0});
    const auto second = notifications->show({"second", "", Urgency::critical, 0});
    auto shownFirst = bus.nextCall();
    auto shownSecond = bus.nextCall();
    ASSERT_TRUE(shownFirst && shownSecond);
    settle();
    // Another action than the default one shows nothing; a token comes with its own notification only.
    bus.invoke((*shownFirst)["id"], "other", "spent-token");
    bus.invoke((*shownSecond)["id"], "default", "kwin-4d61e1c0_TIME1234");
    bus.invoke((*shownFirst)["id"]);
    ASSERT_TRUE(runUntil([&] { return activated.size() == 2; }));
    EXPECT_EQ(activated[0], std::make_pair(second, std::optional<std::string>("kwin-4d61e1c0_TIME1234")));
    EXPECT_EQ(activated[1], std::make_pair(first, std::optional<std::string>()));
    // Other programs' notifications on the same service are not ours.
    bus.invoke(json(4242), "default", "theirs");
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(activated.size(), 2u);
}

TEST_F(DesktopNotificationsTest, OutsideTextStaysTextWhereTheServiceReadsMarkup) {
    // A peer's words and host names reach the body; with markup they must not become tags or break it.
    const std::string raw = "Quibex <b>on</b> <a href=\"x\">a</a> & <img src=\"y\">";
    struct Case {
        const char* capabilities;
        std::string body;
    };
    for (const Case& each :
         {Case{"body-markup",
               "Quibex &lt;b&gt;on&lt;/b&gt; &lt;a href=\"x\"&gt;a&lt;/a&gt; &amp; &lt;img src=\"y\"&gt;"},
          Case{"", raw}}) {
        NotificationBus own;
        own.startService(each.capabilities);
        auto service = DesktopNotifications::onBus(own.address());
        ASSERT_TRUE(service);
        // The answer to GetCapabilities comes before the notification is made.
        settle();
        service->show({"A & B failed", raw, Urgency::critical, 0});
        auto shown = own.nextCall();
        ASSERT_TRUE(shown);
        EXPECT_EQ((*shown)["summary"], "A & B failed");
        EXPECT_EQ((*shown)["body"], each.body) << each.capabilities;
    }
}

TEST_F(DesktopNotificationsTest, WithoutAServiceShowsNothingAndKeepsNoId) {
    notifications = DesktopNotifications::onBus(bus.address());
    ASSERT_TRUE(notifications);
    // No service owns the name: each call fails at the bus, and nothing waits for it.
    const auto first = notifications->show({"first", "", Urgency::normal, 0});
    settle();
    // A service that starts later hears no withdrawal of a notification it never showed, and a
    // replacement of one replaces nothing.
    bus.startService();
    notifications->withdraw(first);
    notifications->show({"second", "", Urgency::normal, first});
    auto shown = bus.nextCall();
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["summary"], "second");
    EXPECT_EQ((*shown)["replaces_id"], 0);
}

TEST(DesktopNotifications, NoBusNoService) {
    EXPECT_EQ(DesktopNotifications::onBus("unix:path=/nonexistent/quibex-test-bus"), nullptr);
}

} // namespace
} // namespace quibex::testing
