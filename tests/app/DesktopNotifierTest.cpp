// What the helper tells the desktop, driven by a real model, through the real notification client on a
// session bus of the test's own (dbus-daemon) to a recording notification service.

#include "app/DesktopNotifier.hpp"

#include "UiModelFixture.hpp"
#include "support/NotificationBus.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Entry = ActivityLog::Entry;

class DesktopNotifierTest : public UiModelFixture {
protected:
    ~DesktopNotifierTest() override { notifier.reset(); }

    // Without the interval between two of a topic unless one is given: most tests watch each event.
    void startNotifier(DesktopNotifier::Options options = quick()) {
        options.windowIsActive = [this] { return windowIsActive; };
        options.show = [this](std::optional<Uuid> entry, std::optional<std::string> token) {
            shown.push_back({entry, std::move(token)});
        };
        auto notifications = DesktopNotifications::onBus(bus.address());
        ASSERT_TRUE(notifications);
        notifier = std::make_unique<DesktopNotifier>(*model, std::move(notifications), std::move(options));
    }

    static DesktopNotifier::Options quick() {
        DesktopNotifier::Options options;
        options.interval = 0ms;
        return options;
    }

    void routing(bool on) {
        using State = HelperModel::ProxySetting::State;
        model->proxySetting.set(
            HelperModel::ProxySetting{on ? State::routing : State::notRouting, std::nullopt});
    }

    // Routing turned on, and the notification that says so (null when none came).
    json routingOn() {
        routing(true);
        auto on = bus.nextCall();
        EXPECT_TRUE(on);
        const json call = on.value_or(json());
        EXPECT_EQ(call.is_object() ? call.value("summary", "") : "", "Routing through Quibex is on");
        return call;
    }

    NotificationBus bus;
    // The window is behind others unless a test brings it to the front.
    bool windowIsActive = false;
    std::vector<std::pair<std::optional<Uuid>, std::optional<std::string>>> shown;
    std::unique_ptr<DesktopNotifier> notifier;
};

TEST_F(DesktopNotifierTest, AsksForTheAllowOnceAndWithdrawsTheRequestWhenTheWaitIsOver) {
    bus.startService();
    startNotifier();
    model->connection.set(HelperModel::Connection::awaitingApproval());
    auto shownCall = bus.nextCall();
    ASSERT_TRUE(shownCall);
    EXPECT_EQ((*shownCall)["call"], "Notify");
    EXPECT_EQ((*shownCall)["app_name"], "Quibex Helper");
    EXPECT_EQ((*shownCall)["summary"], "Quibex is waiting for you");
    EXPECT_EQ((*shownCall)["body"], "Click Allow in the Quibex window that just appeared.");
    EXPECT_EQ((*shownCall)["hints"]["desktop-entry"], "com.quietharbor.QuibxHelper");
    EXPECT_EQ((*shownCall)["hints"]["urgency"], 1);
    // The reply carries the id the withdrawal names.
    runUntil([] { return false; }, 200ms);
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    auto closed = bus.nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shownCall)["id"]}}));
}

TEST_F(DesktopNotifierTest, WithdrawsTheRequestAlsoWhenTheAllowComesBeforeTheServiceAnswered) {
    bus.startService();
    startNotifier();
    // Allowed at once: the service's answer with the id arrives after the wait is over.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    auto shownCall = bus.nextCall();
    ASSERT_TRUE(shownCall);
    EXPECT_EQ((*shownCall)["summary"], "Quibex is waiting for you");
    auto closed = bus.nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shownCall)["id"]}}));
}

TEST_F(DesktopNotifierTest, RoutingOffReplacesRoutingOnAndEachFailureIsNotifiedOnce) {
    bus.startService();
    startNotifier();
    const json on = routingOn();
    EXPECT_EQ(on["replaces_id"], 0);
    runUntil([] { return false; }, 200ms);
    routing(false);
    auto off = bus.nextCall();
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*off)["replaces_id"], on["id"]);

    Entry running("Pointing this computer's proxy at Quibex for api.example.com", std::nullopt, {},
                  Entry::State::running());
    const Uuid id = running.id;
    model->activity.append(running);
    model->activity.setState(Entry::State::failed("gsettings exited 1: no schema"), id);
    // Later changes of the log, the failed entry among them, are not new failures.
    model->activity.append(Entry("A note", std::nullopt, {}, Entry::State::note()));
    model->activity.append(Entry("Another failure", std::nullopt, {}, Entry::State::failed("")));
    auto failed = bus.nextCall();
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["summary"], "Pointing this computer's proxy at Quibex for api.example.com failed");
    // The tool's output stays in the entry: the body says where to read it.
    EXPECT_EQ((*failed)["body"], "The activity log has the details.");
    EXPECT_EQ((*failed)["hints"]["urgency"], 2);
    auto another = bus.nextCall();
    ASSERT_TRUE(another);
    EXPECT_EQ((*another)["summary"], "Another failure failed");
    EXPECT_EQ((*another)["body"], "The activity log has the details.");
    EXPECT_EQ((*another)["replaces_id"], 0);
}

TEST_F(DesktopNotifierTest, AFailedPutBackIsNeverToldAsRoutingOffUntilTheSettingIsBack) {
    bus.startService();
    startNotifier();
    ASSERT_FALSE(routingOn().is_null());
    using State = HelperModel::ProxySetting::State;
    model->proxySetting.set(HelperModel::ProxySetting{State::stillPointedAfterFailure, "Couldn\u2019t put it back."});
    EXPECT_FALSE(bus.nextCall(500ms)) << "the setting may still point at Quibex: nothing says it is back";
    // Try Again puts it back.
    routing(false);
    auto off = bus.nextCall();
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*off)["body"], "This computer's proxy setting is back as it was.");
}

TEST_F(DesktopNotifierTest, StaysQuietWhileTheWindowIsTheActiveWindow) {
    bus.startService();
    startNotifier();
    windowIsActive = true;
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    model->activity.append(
        Entry("Trusting Quibex's certificate", std::nullopt, {}, Entry::State::failed("no")));
    runUntil([] { return false; }, 300ms);
    windowIsActive = false;
    routing(false);
    // The first call the service hears is the one made after the window lost the focus.
    auto first = bus.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
}

TEST_F(DesktopNotifierTest, WithoutANotificationServiceShowsNothingAndKeepsNoId) {
    startNotifier();
    // No service owns the name: each call fails at the bus, and nothing waits for it.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    runUntil([] { return false; }, 300ms);
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    // A service that starts later hears no withdrawal of a notification it never showed, and the
    // next routing notification replaces nothing.
    bus.startService();
    routing(false);
    auto first = bus.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*first)["replaces_id"], 0);
}

TEST_F(DesktopNotifierTest, SaysNothingWhileTheHelperStarts) {
    bus.startService();
    DesktopNotifier::Options starting = quick();
    starting.startupQuiet = 1500ms;
    startNotifier(starting);
    // A Quibex that asks at once, and routing turned on while the window appears.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    EXPECT_FALSE(bus.nextCall(1s));
    runUntil([] { return false; }, 600ms);
    // Once started, what happens is news again.
    routing(false);
    auto first = bus.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
}

TEST_F(DesktopNotifierTest, EveryNotificationHasADefaultActionThatShowsTheWindowAndTheEntry) {
    bus.startService();
    startNotifier();
    model->connection.set(HelperModel::Connection::awaitingApproval());
    Entry failing("Trusting Quibex's certificate", std::nullopt, {}, Entry::State::running());
    const Uuid failedId = failing.id;
    model->activity.append(failing);
    model->activity.setState(Entry::State::failed("certutil: SEC_ERROR_BAD_DATABASE"), failedId);
    auto approval = bus.nextCall();
    auto failure = bus.nextCall();
    ASSERT_TRUE(approval && failure);
    for (const json* call : {&*approval, &*failure})
        EXPECT_EQ((*call)["actions"], json({"default", "Show"})) << (*call)["summary"];

    // The service's activation token (xdg-activation) goes with the click to the raise.
    bus.invoke((*approval)["id"], "default", "gnome-shell/QuibexHelper/1234-5-host_TIME42");
    ASSERT_TRUE(runUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].first, std::nullopt);
    EXPECT_EQ(shown[0].second, std::optional<std::string>("gnome-shell/QuibexHelper/1234-5-host_TIME42"));
    bus.invoke((*failure)["id"]);
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1].first, std::optional<Uuid>(failedId));
    EXPECT_EQ(shown[1].second, std::nullopt);
}

TEST_F(DesktopNotifierTest, FailuresWithinTheIntervalAreToldTogetherAndShowJustTheWindow) {
    bus.startService();
    DesktopNotifier::Options options;
    options.interval = 1500ms;
    startNotifier(options);
    for (const char* title : {"Trusting Quibex's certificate", "Linking the quibex command", "Removing trust"})
        model->activity.append(Entry(title, std::nullopt, {}, Entry::State::failed("no")));
    auto first = bus.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Trusting Quibex's certificate failed");
    auto rest = bus.nextCall(3s);
    ASSERT_TRUE(rest);
    EXPECT_EQ((*rest)["summary"], "2 actions failed");
    EXPECT_EQ((*rest)["replaces_id"], 0);
    EXPECT_EQ((*rest)["hints"]["urgency"], 2);
    // Two entries: the click shows the window, not one of them.
    bus.invoke((*rest)["id"]);
    ASSERT_TRUE(runUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].first, std::nullopt);
}

TEST_F(DesktopNotifierTest, AToggleFloodGivesAtMostOneNotificationPerTopicAndInterval) {
    bus.startService();
    DesktopNotifier::Options options;
    options.interval = 1500ms;
    startNotifier(options);
    for (int toggle = 0; toggle < 300; ++toggle)
        routing(toggle % 2 == 0);
    // 300 toggles ending on "off": the first at once, the latest at the interval's end, nothing else.
    auto first = bus.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is on");
    auto last = bus.nextCall(3s);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*last)["replaces_id"], (*first)["id"]);
    EXPECT_FALSE(bus.nextCall(2s));
}

} // namespace
} // namespace quibex::testing
