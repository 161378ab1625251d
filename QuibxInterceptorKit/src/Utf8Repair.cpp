/*
 * Classifies the UTF-8 sequence at each position with one shared helper, wellFormedLength, and
 * acts on its answer. repairUtf8 copies each well-formed sequence unchanged and writes one
 * replacement character for each maximal ill-formed subpart, moving past the bytes that subpart
 * consumed. isWellFormedUtf8 walks the same way but stops at the first ill-formed sequence.
 */
#include "Utf8Repair.hpp"

#include <cstdint>

namespace quibex {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `consumed` set to the length of
// the maximal ill-formed subpart to replace.
std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Leads C0, C1 and F5 to FF fall to the final else and give 0 with consumed 1: C0 and C1 could
    // only start overlong forms, and F5 and above would encode values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range narrows: E0 needs A0 or higher to reject overlong forms,
        // and ED stops at 9F to exclude surrogates. F0 and F4 below do the same for overlong forms
        // and values past U+10FFFF.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const std::uint8_t next = byte(i + k);
        const std::uint8_t min = k == 1 ? low : 0x80;
        const std::uint8_t max = k == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return 0;
        }
        // consumed grows only past bytes that passed. For E2 82 41, the 41 fails at k = 2 with
        // consumed 2, so E2 82 becomes one replacement and 41 is read afresh.
        consumed = k + 1;
    }
    return length;
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = wellFormedLength(bytes, i, consumed);
        if (length == 0) {
            out += replacementCharacter;
            // consumed is at least 1, so the loop always advances.
            i += consumed;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool isWellFormedUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = wellFormedLength(bytes, i, consumed);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace quibex
