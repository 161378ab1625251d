/*
 * Fills sixteen bytes from OpenSSL's RAND_bytes, stamps the version and variant bits into them,
 * and prints them as hexadecimal digits in the 8-4-4-4-12 grouping.
 */
#include "model/Uuid.hpp"

#include <openssl/rand.h>
#include <stdexcept>

namespace quibex {

Uuid Uuid::random() {
    Uuid uuid;
    if (RAND_bytes(uuid.m_bytes.data(), static_cast<int>(uuid.m_bytes.size())) != 1)
        throw std::runtime_error("The system's random source failed.");
    // The high nibble of byte 6 becomes 4, which marks version 4: for example 0xA7 becomes 0x47.
    uuid.m_bytes[6] = static_cast<std::uint8_t>((uuid.m_bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the RFC 4122 variant: for example 0x3C becomes 0xBC.
    uuid.m_bytes[8] = static_cast<std::uint8_t>((uuid.m_bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, so 32 digits and 4 dashes fill the reserved 36
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[m_bytes[i] >> 4]);
        text.push_back(digits[m_bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace quibex
