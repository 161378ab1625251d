#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quibex {

// Fills `bytes` from the system's cryptographically strong source (OpenSSL's RAND_bytes).
// Throws std::runtime_error if the source fails. Thread-safe.
void fillSecureRandom(std::span<std::uint8_t> bytes);

// A fresh masking key for one outbound frame.
std::array<std::uint8_t, 4> makeMaskingKey();

} // namespace quibex
