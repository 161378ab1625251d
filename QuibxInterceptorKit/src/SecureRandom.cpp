#include "SecureRandom.hpp"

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
    std::array<std::uint8_t, 4> key{};
    fillSecureRandom(key);
    return key;
}

} // namespace quibex
