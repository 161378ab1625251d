#pragma once
// The desktop's notification service: a notification shown, replacing another or taken back, and the
// user's click on one (its default action), with the activation token the service gives for it so the
// window may come to the front. What to notify and when is the caller's; this only speaks the service.
// Every call is asynchronous and its answer optional: without a service nothing is shown, nothing is
// reported, and nothing waits. A handle names its notification at once, before the service has
// answered; withdrawing or replacing one whose answer is still on its way takes effect when it comes.
// Main thread (the toolkit's event loop); on a system without an implementation there is no service.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quibex {

class DesktopNotifications {
public:
    // Never 0; each show gives a new one.
    using Handle = std::uint64_t;

    enum class Urgency { normal, critical };

    struct Notification {
        std::string summary;
        // Plain text; where the service reads markup in bodies it is escaped on the way.
        std::string body;
        Urgency urgency = Urgency::normal;
        // The notification this one takes the place of, so the desktop's list keeps one of them; 0: none.
        Handle replaces = 0;
    };

    // The user chose the default action of `handle`; `activationToken` is the xdg-activation token the
    // service sent for it, when it sent one.
    using Activated = std::function<void(Handle handle, std::optional<std::string> activationToken)>;

    virtual ~DesktopNotifications() = default;

    virtual Handle show(const Notification& notification) = 0;
    // Takes the notification back, also one whose answer has not come yet; an unknown handle is ignored.
    virtual void withdraw(Handle handle) = 0;
    virtual void onActivated(Activated activated) = 0;

    // The session's service. Connecting waits for the bus's answers, so it happens on a thread of its
    // own: a bus that never answers holds nothing. `ready` then runs on the main thread with the
    // service's client, and never when there is no session bus (or no implementation on this system).
    static void connectToSession(std::function<void(std::unique_ptr<DesktopNotifications>)> ready);

    // The service on the bus at `address` (a private bus); waits for the bus. Nothing when it can't be
    // reached. On a system without an implementation it throws NotAvailable.
    static std::unique_ptr<DesktopNotifications> onBus(const std::string& address);
};

} // namespace quibex
