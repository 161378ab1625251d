#pragma once
// What the desktop is told while the window is behind others: Quibex waiting for the user's Allow,
// routing turned on or off, and an action that failed. Told through the desktop's notification
// service (DesktopNotifications), only while the window is not the active window and not while the
// helper starts (what happens then is in the window that is appearing), one per event and at most one
// per topic within a few seconds: what happens in between waits for the interval's end, the latest of
// it standing for the rest. The approval notification is withdrawn once the wait is over, and
// routing's on and off replace each other, so the desktop's list keeps one of them; each failure
// stands on its own. Every notification's default action (a click on it) brings the window to the
// front, showing the failed entry of a failure, with the service's activation token when it gave one.
// Main thread (Qt's event loop); the model must outlive it.

#include "model/HelperModel.hpp"
#include "system/host/session/DesktopNotifications.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace quibex {

class DesktopNotifier : public QObject {
public:
    // What each notification is about.
    enum class Topic { approval, routing, failure };

    // Bring the window to the front, showing the entry if one is named, raising it with the token.
    using Show = std::function<void(std::optional<Uuid> entry, std::optional<std::string> activationToken)>;

    struct Options {
        // From the notifier's creation, how long it stays quiet: the helper's start.
        std::chrono::milliseconds startupQuiet{0};
        // The least time between two notifications of one topic.
        std::chrono::milliseconds interval{std::chrono::seconds(4)};
        // Whether the window is the active window, when nothing needs telling.
        std::function<bool()> windowIsActive{};
        Show show{};
    };

    DesktopNotifier(HelperModel& model, std::unique_ptr<DesktopNotifications> notifications, Options options,
                    QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Makes the notifier, a child of `context`, once the session's notification service is connected
    // (DesktopNotifications::connectToSession); never when there is none, or when `context` is gone by
    // then. The start-up's quiet is counted from this call.
    static void startOnSession(HelperModel& model, QObject* context, Options options);

    // Quiet for this long after the helper starts.
    static constexpr std::chrono::seconds startupQuiet{5};

private:
    void connectionChanged();
    void routingChanged();
    void activityChanged();
    // Tells the desktop unless the window is the active window or the helper is starting; a second
    // one of its topic within the interval waits for the interval's end.
    void notify(Topic topic, const QString& summary, const QString& body,
                std::optional<Uuid> entry = std::nullopt);
    void send(Topic topic);
    // Takes back the notification of `topic`, if one is shown or waits.
    void withdraw(Topic topic);

    HelperModel& m_model;
    std::unique_ptr<DesktopNotifications> m_notifications;
    Options m_options;
    bool m_awaitingApproval = false;
    bool m_routing = false;
    std::vector<Uuid> m_failed; // the entries already failed at the last change
    QElapsedTimer m_sinceStart;
    // Per topic: what waits to be sent, when the last was sent, the timer for the interval's end, and
    // the notification shown last (0: none), which the next of an approval or routing replaces.
    struct Pending {
        QString summary;
        QString body;
        std::optional<Uuid> entry;
        int count = 0;
    };
    std::optional<Pending> m_pending[3];
    QElapsedTimer m_lastSent[3];
    QTimer* m_timers[3] = {nullptr, nullptr, nullptr};
    DesktopNotifications::Handle m_shown[3] = {0, 0, 0};
    // What each notification's default action shows.
    std::map<DesktopNotifications::Handle, std::optional<Uuid>> m_targets;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex
