/*
 * Turns a failed connection attempt into a ConnectProblem, and a ConnectProblem into words: the
 * kit's own failure reason decides first, and only an unclassified failure is rethrown and judged
 * by its error code.
 */
#include "model/ConnectProblem.hpp"

#include <QuibxInterceptorKit/InterceptorClient.hpp>
#include <QuibxInterceptorKit/WebSocketError.hpp>
#include <asio/error.hpp>
#include <system_error>

namespace quibex {

std::string ConnectProblem::text(std::int64_t port) const {
    const std::string number = std::to_string(port);
    switch (kind) {
    case Kind::nothingListening:
        return "Nothing is listening on port " + number + ".";
    case Kind::anotherProgram: {
        // For port 8080 and status 404 this gives "Another program answers on port 8080 (HTTP 404)
        // — is Quibex set to another port?".
        const std::string status = httpStatus ? " (HTTP " + std::to_string(*httpStatus) + ")" : "";
        return "Another program answers on port " + number + status +
               " \u2014 is Quibex set to another port?";
    }
    case Kind::noAnswer:
        return "A program on port " + number + " didn't answer in time.";
    case Kind::anotherUser:
        return "Something of another user is listening on port " + number + ".";
    }
    // Reached only for a kind outside the enum's cases.
    return {};
}

std::optional<std::string> ConnectProblem::detail() const {
    if (kind == Kind::anotherUser)
        return "It belongs to another user of this computer, so the helper won't introduce itself to it. "
               "It keeps looking for Quibex.";
    return std::nullopt;
}

std::optional<ConnectProblem> ConnectProblem::fromConnectError(const std::exception_ptr& error) {
    using InterceptorClient::ConnectFailure;
    const InterceptorClient::ConnectFailureReason reason = InterceptorClient::connectFailure(error);
    switch (reason.kind) {
    case ConnectFailure::refused:
        return ConnectProblem{Kind::nothingListening, std::nullopt};
    case ConnectFailure::connectTimedOut:
    case ConnectFailure::upgradeTimedOut:
        return ConnectProblem{Kind::noAnswer, std::nullopt};
    case ConnectFailure::notUpgraded:
        // A status of 0 or less is left out, so the text then shows no status.
        return ConnectProblem{Kind::anotherProgram,
                              reason.httpStatus > 0 ? std::optional<int>(reason.httpStatus) : std::nullopt};
    case ConnectFailure::other:
        break;
    }
    try {
        // Rethrown to reach the exception's type and code, which the failure reason did not
        // classify.
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        const std::error_code code = failure.code();
        // An answer that is no HTTP upgrade at all.
        if (code.category() == webSocketErrorCategory())
            return ConnectProblem{Kind::anotherProgram, std::nullopt};
        // End of stream or a reset gives no classification at all.
        if (code == asio::error::eof || code == asio::error::connection_reset)
            return std::nullopt;
    } catch (...) {
    }
    // Any other system error, and any exception that is no system_error, counts as nothing
    // listening.
    return ConnectProblem{Kind::nothingListening, std::nullopt};
}

} // namespace quibex
