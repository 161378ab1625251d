#pragma once
// A random (version 4) UUID from the system's strong random source.

#include <array>
#include <cstdint>
#include <string>

namespace quibex {

class Uuid {
public:
    static Uuid random();
    // The canonical 36-character form with upper-case hexadecimal digits.
    std::string toString() const;
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace quibex
