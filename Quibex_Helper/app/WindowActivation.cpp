/*
 * Reads the launch token from the environment and lends it to XDG_ACTIVATION_TOKEN for exactly one
 * raise.
 */
#include "app/WindowActivation.hpp"

#include <QByteArray>
#include <QtGlobal>

namespace quibex::WindowActivation {

std::optional<std::string> tokenFromEnvironment(const std::function<std::string(const char*)>& environment) {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (std::string token = environment(name); !token.empty())
            return token;
    return std::nullopt;
}

void raiseWith(const std::optional<std::string>& token, const std::function<void()>& raise) {
    // An empty token is treated like none, so the variable is never set to an empty value.
    if (!token || token->empty()) {
        raise();
        return;
    }
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(*token));
    raise();
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace quibex::WindowActivation
