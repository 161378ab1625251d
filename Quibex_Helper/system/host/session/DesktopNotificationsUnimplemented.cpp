#include "system/host/NotAvailable.hpp"
#include "system/host/session/DesktopNotifications.hpp"

namespace quibex {

// Notifications are optional: without a service of this system's, nothing is shown.
void DesktopNotifications::connectToSession(std::function<void(std::unique_ptr<DesktopNotifications>)>) {}

std::unique_ptr<DesktopNotifications> DesktopNotifications::onBus(const std::string&) {
    throw NotAvailable("The desktop's notification service");
}

} // namespace quibex
