#pragma once
// Desktop notifications for what needs the user while the window is behind others: Quibex waiting
// for the user's Allow, routing turned on or off, and an action that failed. Sent through the
// desktop's notification service (org.freedesktop.Notifications on the session bus), only while the
// window is not the active window and not while the helper starts (what happens then is in the window
// that is appearing), one per event and at most one per topic within a few seconds: what happens in
// between waits for the interval's end, the latest of it standing for the rest. The approval
// notification is withdrawn once the wait is over, and routing's on and off replace each other, so
// the desktop's list keeps one of them; each failure stands on its own. Every notification's default
// action (a click on it) brings the window to the front, showing the failed entry of a failure.
// Texts from outside (a peer's words, a host name) stay text: the body is escaped where the service
// reads markup in it.
// Every call is asynchronous and its answer optional: without a session bus or a notification service
// nothing is shown, nothing is reported, and nothing waits. Main thread; the model must outlive it.

#include "model/HelperModel.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

namespace quibex {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // What each notification is about.
    enum class Topic { approval, routing, failure };

    struct Options {
        // From the notifier's creation, how long it stays quiet: the helper's start.
        std::chrono::milliseconds startupQuiet{0};
        // The least time between two notifications of one topic.
        std::chrono::milliseconds interval{std::chrono::seconds(4)};
        // The default action: bring the window to the front, showing the entry if one is named.
        std::function<void(std::optional<Uuid>)> show{};
    };

    DesktopNotifier(HelperModel& model, QWidget* window, QDBusConnection bus, Options options);
    ~DesktopNotifier() override;

    // Makes the window's notifier once the session bus is connected. Connecting waits for the bus's
    // answers, so it happens on a thread of its own: a bus that never answers holds neither the window
    // nor the helper, and then simply no notifier is made.
    // `show` is the default action's; the start-up's quiet is counted from this call.
    static void startOnSessionBus(HelperModel& model, QWidget* window, std::function<void(std::optional<Uuid>)> show);

    // Quiet for this long after the helper starts.
    static constexpr std::chrono::seconds startupQuiet{5};

    // `text` as a notification body shows it: markup characters escaped where the service reads markup.
    static QString bodyText(const QString& text, bool serviceReadsMarkup);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    void connectionChanged();
    void routingChanged();
    void activityChanged();
    // Shows a notification unless the window is the active window or the helper is starting; a second
    // one of its topic within the interval waits for the interval's end.
    void notify(Topic topic, const QString& summary, const QString& body, std::optional<Uuid> entry = std::nullopt);
    void send(Topic topic);
    void askCapabilities();
    // Takes back the notification of `topic`, if one is shown or on its way.
    void withdraw(Topic topic);
    void close(std::uint32_t id);

    HelperModel& m_model;
    QWidget* m_window;
    QDBusConnection m_bus;
    bool m_awaitingApproval = false;
    bool m_routing = false;
    std::vector<Uuid> m_failed; // the entries already failed at the last change
    // The service's id of the approval and the routing notification shown last, 0: none.
    std::uint32_t m_shown[2] = {0, 0};
    // Counts the notifications and withdrawals of each of the two: an answer that arrives after a
    // newer one of its topic was sent or withdrawn names a notification nobody wants any more.
    std::uint64_t m_generation[2] = {0, 0};
    Options m_options;
    QElapsedTimer m_sinceStart;
    // Whether the service reads markup in bodies; until it has said, it is taken to.
    bool m_bodyMarkup = true;
    // Per topic: what waits to be sent, when the last was sent, and the timer for the interval's end.
    struct Pending {
        QString summary;
        QString body;
        std::optional<Uuid> entry;
        int count = 0;
    };
    std::optional<Pending> m_pending[3];
    QElapsedTimer m_lastSent[3];
    QTimer* m_timers[3] = {nullptr, nullptr, nullptr};
    // What each shown notification's default action shows.
    std::map<std::uint32_t, std::optional<Uuid>> m_targets;
    // Default actions whose notification's id had not arrived yet: QtDBus may deliver the service's
    // signal before the reply to Notify that it follows on the bus.
    std::set<std::uint32_t> m_actionsBeforeTheirId;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex
