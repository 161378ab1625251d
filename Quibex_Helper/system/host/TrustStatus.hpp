#pragma once
// The statuses of the trust store, with the meanings of the Security framework's codes: shared by the
// NSS store below and the keychain trust above it.

#include <cstdint>

namespace quibex::TrustStatus {

inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t undecodableData = -26275;

} // namespace quibex::TrustStatus
