#include "SecureRandom.hpp"

#include <algorithm>
#include <limits>
#include <openssl/rand.h>
#include <stdexcept>

namespace quibex {

void fillSecureRandom(std::span<std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("The system's random source failed");
    }
}

std::array<std::uint8_t, 4> makeMaskingKey() {
    // Keys are drawn from a per-thread pool of the same strong source, refilled in one call for
    // many frames; every key is used once.
    constexpr std::size_t poolSize = 4096;
    thread_local std::array<std::uint8_t, poolSize> pool{};
    thread_local std::size_t used = poolSize;
    if (used == poolSize) {
        fillSecureRandom(pool);
        used = 0;
    }
    std::array<std::uint8_t, 4> key{};
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), key.size(), key.begin());
    used += key.size();
    return key;
}

} // namespace quibex
