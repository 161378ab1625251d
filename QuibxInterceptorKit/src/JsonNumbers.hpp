#pragma once

#include <cstdint>
#include <limits>

// The numbers of a JSON text, as far as the messages use them.
namespace quibex::JsonNumbers {

// An integer that fits std::int64_t, starting at `p`, and `p` past it. False (with `p` unmoved)
// for anything else, also for a number with a fraction or an exponent.
inline bool integer(const char*& p, const char* end, std::int64_t& out) {
    const char* q = p;
    const bool negative = q != end && *q == '-';
    if (negative) {
        ++q;
    }
    if (q == end || *q < '0' || *q > '9') {
        return false;
    }
    std::uint64_t magnitude = 0;
    if (*q == '0') {
        ++q;
    } else {
        while (q != end && *q >= '0' && *q <= '9') {
            const auto digit = static_cast<std::uint64_t>(*q - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return false;
            }
            magnitude = magnitude * 10 + digit;
            ++q;
        }
    }
    if (q != end && (*q == '.' || *q == 'e' || *q == 'E')) {
        return false;
    }
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > limit + 1) {
            return false;
        }
        out = magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > limit) {
            return false;
        }
        out = static_cast<std::int64_t>(magnitude);
    }
    p = q;
    return true;
}

} // namespace quibex::JsonNumbers
