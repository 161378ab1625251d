/*
 * Converts between bytes and standard padded Base64 text. encode packs each three bytes into a
 * 24-bit group and writes four six-bit letters, padding a last group of one or two bytes. decode
 * reverses this through a 256-entry table built at compile time, and rejects any padding or
 * leftover bits that encode would not produce.
 */
#include "QuibexText/Base64.hpp"

#include <array>
#include <cstdint>

namespace quibex::Base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at -1, so '=' and any byte outside the alphabet look the same to decode; each
// alphabet letter then gets its index 0–63.
constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> values = makeValues();

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Four letters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // One byte left gives two letters and "=="; two bytes give three letters and "=". For "Ma"
        // the group is 0x4D6100, whose sextets 19, 22 and 4 give "TWE=".
        const std::uint32_t group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += left == 2 ? alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Only the last group may hold '='; a '=' anywhere else has the value -1 in the table and
    // fails below.
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t letters = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t value = 0;
            if (k < letters) {
                const std::int8_t v = values[static_cast<std::uint8_t>(text[i + k])];
                if (v < 0) {
                    return std::nullopt;
                }
                value = static_cast<std::uint32_t>(v);
            }
            group = group << 6 | value;
        }
        out += static_cast<char>(group >> 16 & 0xFF);
        if (letters >= 3) {
            out += static_cast<char>(group >> 8 & 0xFF);
        } else if ((group >> 8 & 0xFF) != 0) {
            return std::nullopt; // stray bits: not the canonical form
        }
        if (letters == 4) {
            out += static_cast<char>(group & 0xFF);
        } else if ((group & 0xFF) != 0) {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace quibex::Base64
