#pragma once
// Why the last attempt to reach the Quibex app found nobody to talk to, in words a user can act on:
// the status header shows it while searching and the activity log notes each change of it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quibex {

struct ConnectProblem {
    enum class Kind {
        nothingListening, // the connection was refused (or could not be opened at all)
        anotherProgram,   // something answered, but not with a WebSocket upgrade
        noAnswer,         // the connection or the upgrade's answer took too long
        anotherUser,      // a WebSocket peer, but it runs as another user of this computer
    };

    Kind kind = Kind::nothingListening;
    // The status of an HTTP answer other than 101, when the answer had one.
    std::optional<int> httpStatus;

    bool operator==(const ConnectProblem&) const = default;

    // One sentence naming the port.
    std::string text(std::int64_t port) const;
    // More for the activity log's note, where the sentence alone does not say what the helper does.
    std::optional<std::string> detail() const;

    // Classifies what a failed InterceptorClient::connect threw; nothing when the failure says
    // nothing about what listens (a hang-up before any answer, as when a listener goes away
    // mid-attempt), so the last reason stands.
    static std::optional<ConnectProblem> fromConnectError(const std::exception_ptr& error);
};

} // namespace quibex
