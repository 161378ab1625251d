#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Eight bytes at a time, for the string scans of the message reader and writer: strings are most of
// a message. Each test flags the matching bytes of a word by their top bit; the lowest flag is exact
// (a borrow can only flag bytes above a matching one), which is all the scans ask of it.
namespace quibex::WordScan {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

constexpr std::uint64_t zeroBytes(std::uint64_t x) {
    return (x - ones) & ~x & highBits;
}

constexpr std::uint64_t bytesEqual(std::uint64_t word, char c) {
    return zeroBytes(word ^ (ones * static_cast<unsigned char>(c)));
}

// Bytes below 0x20.
constexpr std::uint64_t controlBytes(std::uint64_t word) {
    return (word - ones * 0x20) & ~word & highBits;
}

// The bytes that end a plain run inside a JSON string: a quote, a reverse solidus or a control
// character.
constexpr std::uint64_t stringStops(std::uint64_t word) {
    return bytesEqual(word, '"') | bytesEqual(word, '\\') | controlBytes(word);
}

// The byte-at-a-time form of stringStops, for the tail of a text shorter than a word.
constexpr bool isStringStop(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

inline std::uint64_t load(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The index, in text order, of the first flagged byte of a word loaded from memory.
inline std::size_t firstFlagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
    }
}

} // namespace quibex::WordScan
