#pragma once

#include "QuibxInterceptorKit/DecodingError.hpp"
#include "QuibxInterceptorKit/InterceptorAPI.hpp"
#include "QuibxInterceptorKit/InterceptorConfiguration.hpp"
#include "QuibxInterceptorKit/InterceptorInfo.hpp"
#include "QuibxInterceptorKit/InterceptorTarget.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quibex {

// One protocol message: a tagged union of eight cases, one JSON text per WebSocket text frame.
// Plain value; safe to copy and share between threads.
struct InterceptorMessage {
    struct Hello {
        std::vector<std::int64_t> versions;
        InterceptorInfo interceptor;
        std::optional<std::string> pairingCode;
        std::optional<std::string> token;
        bool operator==(const Hello&) const = default;
    };
    struct Targets {
        std::vector<InterceptorTarget> targets;
        bool operator==(const Targets&) const = default;
    };
    struct CertificateRequest {
        bool operator==(const CertificateRequest&) const = default;
    };
    struct AwaitingApproval {
        std::string message;
        bool operator==(const AwaitingApproval&) const = default;
    };
    struct Welcome {
        std::int64_t version = 0;
        std::string coreVersion;
        std::string token;
        bool operator==(const Welcome&) const = default;
    };
    enum class Rejection { pairingRequired, badPairingCode, unsupportedVersion, denied };
    struct Rejected {
        Rejection reason = Rejection::denied;
        std::string message;
        bool operator==(const Rejected&) const = default;
    };
    struct Certificate {
        std::string pem;
        bool operator==(const Certificate&) const = default;
    };
    struct Configuration {
        InterceptorConfiguration configuration;
        bool operator==(const Configuration&) const = default;
    };

    using Value = std::variant<Hello, Targets, CertificateRequest, AwaitingApproval, Welcome, Rejected,
                               Certificate, Configuration>;

    Value value;

    InterceptorMessage() = default;
    InterceptorMessage(Hello v) : value(std::move(v)) {}
    InterceptorMessage(Targets v) : value(std::move(v)) {}
    InterceptorMessage(CertificateRequest v) : value(v) {}
    InterceptorMessage(AwaitingApproval v) : value(std::move(v)) {}
    InterceptorMessage(Welcome v) : value(std::move(v)) {}
    InterceptorMessage(Rejected v) : value(std::move(v)) {}
    InterceptorMessage(Certificate v) : value(std::move(v)) {}
    InterceptorMessage(Configuration v) : value(std::move(v)) {}

    bool operator==(const InterceptorMessage&) const = default;

    // The canonical text: members sorted by key at every level, no whitespace, every solidus
    // written as "\/", absent optionals left out. Never throws for any value of these types;
    // ill-formed UTF-8 inside a text is written as U+FFFD.
    std::string jsonString() const;

    // Decodes a message. Accepts any member order and whitespace, escaped or plain solidus,
    // unknown members and null optionals. Throws DecodingError; never returns a partial message.
    static InterceptorMessage fromJsonString(std::string_view text);

    // The case's wire tag, e.g. "hello".
    std::string_view type() const;
};

} // namespace quibex
