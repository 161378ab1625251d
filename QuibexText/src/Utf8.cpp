/*
 * Checks and repairs UTF-8. sequenceAt validates one sequence from its lead byte, narrowing the
 * second byte's range for the leads that could otherwise form overlongs, surrogates or values
 * above U+10FFFF. wellFormedPrefix walks the text with it after skipping ASCII eight bytes at a
 * time. appendRepaired alternates between copying that prefix and replacing the ill-formed part
 * that stopped it with U+FFFD.
 */
#include "QuibexText/Utf8.hpp"

#include <cstdint>

namespace quibex::Utf8 {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `i`, or 0 with `invalid` set to the length
// of the maximal ill-formed subpart to replace.
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t& invalid) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    // A bad lead byte (0x80–0xC1 or 0xF5–0xFF) or a bad second byte leaves one byte to replace.
    invalid = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // overlong below
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates are not scalar values
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // beyond U+10FFFF
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const std::uint8_t next = byte(i + k);
        // Only the second byte has a narrowed range; each later byte may be any continuation byte,
        // 0x80–0xBF.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        // Counts the bytes accepted so far. For E2 82 at the end of the text, the missing third
        // byte leaves invalid at 2, so both bytes become a single U+FFFD.
        invalid = k + 1;
    }
    return length;
}

} // namespace

std::size_t wellFormedPrefix(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        // ASCII runs, eight bytes at a time where they can be.
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 8; ++k) {
                word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i + k])) << (8 * k);
            }
            // A byte with its top bit set sends the scan to the byte-by-byte path below, starting
            // at the first of these eight bytes.
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= size) {
            break;
        }
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t invalid = 0;
        const std::size_t length = sequenceAt(bytes, i, invalid);
        if (length == 0) {
            return i;
        }
        i += length;
    }
    return size;
}

void appendRepaired(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t good = wellFormedPrefix(bytes.substr(i));
        out.append(bytes.substr(i, good));
        i += good;
        if (i < bytes.size()) {
            std::size_t invalid = 0;
            // invalid is at least 1, so each turn moves on even past a one-byte error; the
            // returned length is 0 here and is not needed.
            sequenceAt(bytes, i, invalid);
            out += replacementCharacter;
            i += invalid;
        }
    }
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendRepaired(out, bytes);
    return out;
}

} // namespace quibex::Utf8
