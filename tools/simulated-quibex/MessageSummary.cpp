/*
 * Turns interceptor messages into one-line summaries for the console. describe dispatches on the
 * message variant to a formatter for each kind. Every text from the peer goes through printable,
 * directly or via joined, so control characters cannot break a line. Pairing codes and tokens are
 * only reported as present, never copied into the text.
 */
#include "MessageSummary.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace quibex::MessageSummary {

namespace {

// Sanitises each item with printable; the separator is used as given.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += printable(items[i]);
    }
    return result;
}

// Identifiers are long UUIDs; eight characters are enough to tell interceptors apart on screen.
std::string shortIdentifier(std::string_view id) {
    constexpr std::size_t shown = 8;
    // Ids of up to nine bytes are shown whole, since cutting one byte to add an ellipsis saves
    // nothing; a 36-character UUID shows eight characters and "…".
    if (id.size() <= shown + 1) {
        return printable(id);
    }
    std::size_t end = shown;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward to the next
    // character start and may keep more than eight bytes.
    while (end < id.size() && (static_cast<unsigned char>(id[end]) & 0xC0) == 0x80) {
        ++end; // never cut a UTF-8 sequence in half
    }
    return printable(id.substr(0, end)) + "\u2026";
}

std::string_view kindName(InterceptorInfo::Kind kind) {
    switch (kind) {
    case InterceptorInfo::Kind::helper:
        return "helper";
    case InterceptorInfo::Kind::sdk:
        return "sdk";
    case InterceptorInfo::Kind::extensionInterceptor:
        return "extension";
    }
    // Reached only for a value outside the named enumerators.
    return "unknown";
}

std::string_view stateName(InterceptorTarget::State state) {
    switch (state) {
    case InterceptorTarget::State::active:
        return "active";
    case InterceptorTarget::State::inactive:
        return "inactive";
    case InterceptorTarget::State::error:
        return "error";
    }
    return "unknown";
}

std::string_view reasonName(InterceptorMessage::Rejection reason) {
    switch (reason) {
    case InterceptorMessage::Rejection::pairingRequired:
        return "pairingRequired";
    case InterceptorMessage::Rejection::badPairingCode:
        return "badPairingCode";
    case InterceptorMessage::Rejection::unsupportedVersion:
        return "unsupportedVersion";
    case InterceptorMessage::Rejection::denied:
        return "denied";
    }
    return "unknown";
}

std::string describeHello(const InterceptorMessage::Hello& hello) {
    std::vector<std::string> versions;
    for (auto version : hello.versions) {
        versions.push_back(std::to_string(version));
    }
    std::string text = "hello from " + printable(hello.interceptor.name) + " " +
                       printable(hello.interceptor.version) + " (" +
                       std::string(kindName(hello.interceptor.kind)) + ", id " +
                       shortIdentifier(hello.interceptor.id) + ", versions " +
                       (versions.empty() ? std::string("none") : joined(versions, ", ")) + ")";
    if (hello.pairingCode) {
        text += " (pairing code present)";
    }
    if (hello.token) {
        text += " (token present)";
    }
    return text;
}

std::string describeTargets(const InterceptorMessage::Targets& targets) {
    if (targets.targets.empty()) {
        return "targets: none";
    }
    std::vector<std::string> items;
    for (const auto& target : targets.targets) {
        // Name and detail are not sanitised here; joined below passes the whole item through
        // printable.
        std::string item = target.name + " [" + std::string(stateName(target.state));
        if (target.detail) {
            item += ", " + *target.detail;
        }
        items.push_back(item + "]");
    }
    return "targets: " + joined(items, "; ");
}

std::string describeConfiguration(const InterceptorConfiguration& configuration) {
    const std::string hosts = configuration.hosts.empty() ? "no hosts" : joined(configuration.hosts, ", ");
    if (!configuration.enabled) {
        return "configuration: routing off (hosts: " + hosts + ")";
    }
    // Hosts pass through joined, and the URL and proxy host through printable; the port is a
    // number and needs no check.
    return "configuration: routing on for " + hosts + " through " + printable(configuration.pacURL) +
           " (proxy " + printable(configuration.proxyHost) + ":" + std::to_string(configuration.proxyPort) +
           ")";
}

} // namespace

// Replaces each control byte (below 0x20, and 0x7F) with "?" one for one, so "a\nb" becomes "a?b".
// Bytes from 0x80 up are kept, letting UTF-8 through unchanged.
std::string printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
    return result;
}

std::string describe(const InterceptorMessage& message) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            // Each branch is chosen at compile time for one alternative; any alternative not
            // matched above falls to the last branch, which reads its configuration member.
            if constexpr (std::is_same_v<Case, InterceptorMessage::Hello>) {
                return describeHello(value);
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::Targets>) {
                return describeTargets(value);
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::CertificateRequest>) {
                return "certificateRequest";
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::AwaitingApproval>) {
                return "awaitingApproval: " + printable(value.message);
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::Welcome>) {
                // The welcome carries a token, but only its presence is shown.
                return "welcome: protocol version " + std::to_string(value.version) + ", Quibex " +
                       printable(value.coreVersion) + " (token present)";
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::Rejected>) {
                return "rejected (" + std::string(reasonName(value.reason)) +
                       "): " + printable(value.message);
            } else if constexpr (std::is_same_v<Case, InterceptorMessage::Certificate>) {
                // Only the PEM's size in bytes is shown, not its content.
                return "certificate (PEM, " + std::to_string(value.pem.size()) + " bytes)";
            } else {
                return describeConfiguration(value.configuration);
            }
        },
        message.value);
}

} // namespace quibex::MessageSummary
