#pragma once
// Bringing the window to the front with the desktop's permission. On Wayland a window takes the focus
// only with an xdg-activation token from what the user acted on (a notification, a launcher starting a
// second helper); Qt's Wayland shell uses the one in XDG_ACTIVATION_TOKEN when the window asks to be
// activated, and consumes it. Elsewhere the token does nothing and the window rises as it always did.
// Main thread.

#include <functional>
#include <optional>
#include <string>

namespace quibex::WindowActivation {

// The token this process was launched with: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID (which
// launchers on Wayland set to the same token); nothing when neither is set or both are empty.
std::optional<std::string> tokenFromEnvironment(const std::function<std::string(const char*)>& environment);

// Runs `raise` with `token` in XDG_ACTIVATION_TOKEN and removes it afterwards, so a later raise never
// offers a spent token. Without a token `raise` runs as it is.
void raiseWith(const std::optional<std::string>& token, const std::function<void()>& raise);

} // namespace quibex::WindowActivation
