#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quibex::WireValues {

// The wire texts of the protocol's enumerations and message tags, in declaration order.

constexpr std::array<std::string_view, 8> tags{
    "hello",   "targets",  "certificateRequest", "awaitingApproval",
    "welcome", "rejected", "certificate",        "configuration"};

constexpr std::array<std::string_view, 3> infoKinds{"helper", "sdk", "extension"};
constexpr std::array<std::string_view, 3> targetKinds{"simulator", "system", "app"};
constexpr std::array<std::string_view, 3> targetStates{"active", "inactive", "error"};
constexpr std::array<std::string_view, 4> rejections{"pairingRequired", "badPairingCode",
                                                      "unsupportedVersion", "denied"};

// The wire text of an enumeration value; empty for a value outside the enumeration.
template <class E, std::size_t N> constexpr std::string_view of(const std::array<std::string_view, N>& texts, E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? texts[index] : std::string_view{};
}

} // namespace quibex::WireValues
