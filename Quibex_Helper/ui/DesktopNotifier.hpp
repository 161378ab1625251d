#pragma once
// Desktop notifications for what needs the user while the window is behind others: Quibex waiting
// for the user's Allow, routing turned on or off, and an action that failed. Sent through the
// desktop's notification service (org.freedesktop.Notifications on the session bus), only while the
// window is not the active window, one per event. The approval notification is withdrawn once the
// wait is over, and routing's on and off replace each other, so the desktop's list keeps one of
// them; each failure stands on its own.
// Every call is asynchronous and its answer optional: without a session bus or a notification service
// nothing is shown, nothing is reported, and nothing waits. Main thread; the model must outlive it.

#include "model/HelperModel.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

class QWidget;

namespace quibex {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // What each notification is about.
    enum class Topic { approval, routing, failure };

    DesktopNotifier(HelperModel& model, QWidget* window, QDBusConnection bus);
    ~DesktopNotifier() override;

    // Makes the window's notifier once the session bus is connected. Connecting waits for the bus's
    // answers, so it happens on a thread of its own: a bus that never answers holds neither the window
    // nor the helper, and then simply no notifier is made.
    static void startOnSessionBus(HelperModel& model, QWidget* window);

private:
    void connectionChanged();
    void routingChanged();
    void activityChanged();
    // Shows a notification unless the window is the active window.
    void notify(Topic topic, const QString& summary, const QString& body);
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
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex
