// Desktop notifications through a real session bus of the test's own (dbus-daemon) to a recording
// notification service (notification_service.py on python3-dbus), driven by a real model.

#include "ui/DesktopNotifier.hpp"

#include "UiModelFixture.hpp"
#include "support/ChildProcess.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quibex::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Entry = ActivityLog::Entry;

// Runs the event loop until `done` holds or `limit` passes.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class DesktopNotifierTest : public UiModelFixture {
protected:
    DesktopNotifierTest()
        : m_daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}),
          m_busName(QStringLiteral("notifier-test-%1").arg(++s_connections)) {
        auto address = m_daemon.readLine(10s);
        if (!address)
            throw std::runtime_error("dbus-daemon did not start: " + m_daemon.errorText());
        m_address = *address;
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(m_address), m_busName));
        window.setWindowTitle("Quibex Helper");
        other.setWindowTitle("Another application");
        window.show();
        other.show();
    }

    ~DesktopNotifierTest() override {
        notifier.reset();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_busName);
    }

    void startService(const std::string& capabilities = "") {
        m_service = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     QUIBEX_TEST_SOURCE_DIR "/tests/ui/notification_service.py"},
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", m_address},
                                               {"NOTIFICATION_CAPABILITIES", capabilities}});
        ASSERT_TRUE(m_service->readLineContaining("READY", 10s)) << m_service->errorText();
    }

    // Without the interval between two of a topic unless one is given: most tests watch each event.
    void startNotifier(DesktopNotifier::Options options = quick()) {
        notifier = std::make_unique<DesktopNotifier>(*model, &window, *m_bus, std::move(options));
    }

    static DesktopNotifier::Options quick() {
        DesktopNotifier::Options options;
        options.interval = 0ms;
        return options;
    }

    // The user clicks the notification `id` (its default action).
    void invoke(const json& id) {
        ASSERT_TRUE(m_service->writeLine("invoke " + std::to_string(id.get<int>()) + " default"));
    }

    // Makes `active` the active window, as the user's click on it would.
    static void activate(QWidget& active) {
        active.activateWindow();
        ASSERT_TRUE(runUntil([&] { return active.isActiveWindow(); })) << "the platform did not activate it";
    }

    // The next call the service recorded, running the event loop meanwhile.
    std::optional<json> nextCall(std::chrono::milliseconds limit = 5s) {
        std::optional<std::string> line;
        runUntil([&] { return (line = m_service->readLine(10ms)).has_value(); }, limit);
        if (!line)
            return std::nullopt;
        return json::parse(*line);
    }

    void routing(bool on) {
        using State = HelperModel::ProxySetting::State;
        model->proxySetting.set(HelperModel::ProxySetting{on ? State::routing : State::notRouting, std::nullopt});
    }

    QWidget window;
    QWidget other;
    std::unique_ptr<DesktopNotifier> notifier;

private:
    static inline int s_connections = 0;
    ChildProcess m_daemon;
    std::string m_address;
    QString m_busName;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<ChildProcess> m_service;
};

TEST_F(DesktopNotifierTest, AsksForTheAllowOnceAndWithdrawsTheRequestWhenTheWaitIsOver) {
    startService();
    startNotifier();
    activate(other);
    model->connection.set(HelperModel::Connection::awaitingApproval());
    auto shown = nextCall();
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["call"], "Notify");
    EXPECT_EQ((*shown)["app_name"], "Quibex Helper");
    EXPECT_EQ((*shown)["summary"], "Quibex is waiting for you");
    EXPECT_EQ((*shown)["body"], "Click Allow in the Quibex window that just appeared.");
    EXPECT_EQ((*shown)["hints"]["desktop-entry"], "com.quietharbor.QuibxHelper");
    // The reply carries the id the withdrawal names.
    runUntil([] { return false; }, 200ms);
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    auto closed = nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shown)["id"]}}));
}

TEST_F(DesktopNotifierTest, WithdrawsTheRequestAlsoWhenTheAllowComesBeforeTheServiceAnswered) {
    startService();
    startNotifier();
    activate(other);
    // Allowed at once: the service's answer with the id arrives after the wait is over.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    auto shown = nextCall();
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["summary"], "Quibex is waiting for you");
    auto closed = nextCall();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, json({{"call", "CloseNotification"}, {"id", (*shown)["id"]}}));
}

TEST_F(DesktopNotifierTest, RoutingOffReplacesRoutingOnAndEachFailureIsNotifiedOnce) {
    startService();
    startNotifier();
    activate(other);
    routing(true);
    auto on = nextCall();
    ASSERT_TRUE(on);
    EXPECT_EQ((*on)["summary"], "Routing through Quibex is on");
    EXPECT_EQ((*on)["replaces_id"], 0);
    runUntil([] { return false; }, 200ms);
    routing(false);
    auto off = nextCall();
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*off)["replaces_id"], (*on)["id"]);

    Entry running("Pointing this computer's proxy at Quibex for api.example.com", std::nullopt, {},
                  Entry::State::running());
    const Uuid id = running.id;
    model->activity.append(running);
    model->activity.setState(Entry::State::failed("gsettings exited 1: no schema"), id);
    // Later changes of the log, the failed entry among them, are not new failures.
    model->activity.append(Entry("A note", std::nullopt, {}, Entry::State::note()));
    model->activity.append(Entry("Another failure", std::nullopt, {}, Entry::State::failed("")));
    auto failed = nextCall();
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["summary"], "Pointing this computer's proxy at Quibex for api.example.com failed");
    // The tool's output stays in the entry: the body says where to read it.
    EXPECT_EQ((*failed)["body"], "The activity log has the details.");
    EXPECT_EQ((*failed)["hints"]["urgency"], 2);
    auto another = nextCall();
    ASSERT_TRUE(another);
    EXPECT_EQ((*another)["summary"], "Another failure failed");
    EXPECT_EQ((*another)["body"], "The activity log has the details.");
    EXPECT_EQ((*another)["replaces_id"], 0);
}

TEST_F(DesktopNotifierTest, StaysQuietWhileTheWindowIsTheActiveWindow) {
    startService();
    startNotifier();
    activate(window);
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    model->activity.append(
        Entry("Trusting Quibex's certificate", std::nullopt, {}, Entry::State::failed("no")));
    runUntil([] { return false; }, 300ms);
    activate(other);
    routing(false);
    // The first call the service hears is the one made after the window lost the focus.
    auto first = nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
}

TEST_F(DesktopNotifierTest, WithoutANotificationServiceShowsNothingAndKeepsNoId) {
    startNotifier();
    activate(other);
    // No service owns the name: each call fails at the bus, and nothing waits for it.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    runUntil([] { return false; }, 300ms);
    model->connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    // A service that starts later hears no withdrawal of a notification it never showed, and the
    // next routing notification replaces nothing.
    startService();
    routing(false);
    auto first = nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*first)["replaces_id"], 0);
}

TEST_F(DesktopNotifierTest, SaysNothingWhileTheHelperStarts) {
    startService();
    DesktopNotifier::Options starting = quick();
    starting.startupQuiet = 1500ms;
    startNotifier(starting);
    activate(other);
    // A Quibex that asks at once, and routing turned on while the window appears.
    model->connection.set(HelperModel::Connection::awaitingApproval());
    routing(true);
    EXPECT_FALSE(nextCall(1s));
    runUntil([] { return false; }, 600ms);
    // Once started, what happens is news again.
    routing(false);
    auto first = nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is off");
}

TEST_F(DesktopNotifierTest, EveryNotificationHasADefaultActionThatShowsTheWindowAndTheEntry) {
    startService();
    std::vector<std::optional<Uuid>> shown;
    DesktopNotifier::Options options = quick();
    options.show = [&shown](std::optional<Uuid> entry) { shown.push_back(entry); };
    startNotifier(options);
    activate(other);
    model->connection.set(HelperModel::Connection::awaitingApproval());
    Entry failing("Trusting Quibex's certificate", std::nullopt, {}, Entry::State::running());
    const Uuid failedId = failing.id;
    model->activity.append(failing);
    model->activity.setState(Entry::State::failed("certutil: SEC_ERROR_BAD_DATABASE"), failedId);
    auto approval = nextCall();
    auto failure = nextCall();
    ASSERT_TRUE(approval && failure);
    for (const json* call : {&*approval, &*failure})
        EXPECT_EQ((*call)["actions"], json({"default", "Show"})) << (*call)["summary"];

    invoke((*approval)["id"]);
    ASSERT_TRUE(runUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0], std::nullopt);
    invoke((*failure)["id"]);
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1], std::optional<Uuid>(failedId));
}

TEST_F(DesktopNotifierTest, OutsideTextStaysTextWhereTheServiceReadsMarkup) {
    // A peer's words and host names reach the body; with markup they must not become tags or break it.
    const std::string raw = "Quibex <b>on</b> <a href=\"x\">a</a> & <img src=\"y\">";
    struct Case {
        const char* capabilities;
        std::string body;
    };
    for (const Case& each : {Case{"body-markup", "Quibex &lt;b&gt;on&lt;/b&gt; &lt;a href=\"x\"&gt;a&lt;/a&gt; &amp; "
                                                 "&lt;img src=\"y\"&gt;"},
                             Case{"", raw}}) {
        EXPECT_EQ(DesktopNotifier::bodyText(QString::fromStdString(raw), *each.capabilities != 0).toStdString(),
                  each.body);
    }
    startService("body-markup");
    startNotifier();
    activate(other);
    // The answer to GetCapabilities comes before the first notification is made.
    runUntil([] { return false; }, 300ms);
    model->activity.append(Entry("A & B", std::nullopt, {}, Entry::State::running()));
    model->activity.setState(Entry::State::failed("<b>"), model->activity.entries().back().id);
    auto failure = nextCall();
    ASSERT_TRUE(failure);
    EXPECT_EQ((*failure)["summary"], "A & B failed");
    EXPECT_EQ((*failure)["body"], "The activity log has the details.");
}

TEST_F(DesktopNotifierTest, AToggleFloodGivesAtMostOneNotificationPerTopicAndInterval) {
    startService();
    DesktopNotifier::Options options;
    options.interval = 1500ms;
    startNotifier(options);
    activate(other);
    for (int toggle = 0; toggle < 300; ++toggle)
        routing(toggle % 2 == 0);
    // 300 toggles ending on "off": the first at once, the latest at the interval's end, nothing else.
    auto first = nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Routing through Quibex is on");
    auto last = nextCall(3s);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["summary"], "Routing through Quibex is off");
    EXPECT_EQ((*last)["replaces_id"], (*first)["id"]);
    EXPECT_FALSE(nextCall(2s));
}

} // namespace
} // namespace quibex::testing
