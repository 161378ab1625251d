#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quibex {

// XORs `size` bytes from `from` with the masking key into `to` (which may be `from`), the key's
// first byte on the first payload byte: masking and unmasking are the same. Eight bytes at a time.
inline void applyPayloadMask(const std::uint8_t* from, std::uint8_t* to, std::size_t size,
                             const std::array<std::uint8_t, 4>& key) {
    std::array<std::uint8_t, 8> twice{};
    std::memcpy(twice.data(), key.data(), 4);
    std::memcpy(twice.data() + 4, key.data(), 4);
    std::uint64_t pattern = 0;
    std::memcpy(&pattern, twice.data(), sizeof pattern);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from + i, sizeof word);
        word ^= pattern;
        std::memcpy(to + i, &word, sizeof word);
    }
    for (; i < size; ++i) {
        to[i] = static_cast<std::uint8_t>(from[i] ^ key[i % 4]);
    }
}

} // namespace quibex
