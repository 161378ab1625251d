/*
 * Makes a command's output showable. decodeUtf8 copies ASCII bytes and the well-formed sequences
 * that validSequenceLength finds, and writes one U+FFFD for each maximal invalid subpart. trimmed
 * then uses decodeAt and isWhiteSpaceOrNewline to drop white-space code points from both ends.
 * decodeAt assumes valid UTF-8, which is why text decodes before it trims.
 */
#include "system/CommandOutput.hpp"

#include <cstddef>
#include <cstdint>

namespace quibex::CommandOutput {
namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `position`, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view bytes, std::size_t position, std::size_t& invalidLength) {
    const auto byteAt = [&](std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); };
    const std::uint8_t lead = byteAt(position);
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    // C0 and C1 could only start overlong forms, F5 to FF start nothing, and lone continuation
    // bytes 80 to BF fall to the else branch as one invalid byte each.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A second byte of at least A0 after E0, or at least 90 after F0, rules out overlong
        // forms; at most 8F after F4 keeps values at or below U+10FFFF.
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F; // surrogates are not scalar values
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        invalidLength = 1;
        return 0;
    }
    // A broken sequence is replaced as one unit up to the byte that breaks it (its maximal subpart).
    std::size_t index = 1;
    for (; index < length; ++index) {
        if (position + index >= bytes.size())
            break;
        const std::uint8_t byte = byteAt(position + index);
        const std::uint8_t low = index == 1 ? secondLow : 0x80;
        const std::uint8_t high = index == 1 ? secondHigh : 0xBF;
        if (byte < low || byte > high)
            break;
    }
    if (index == length)
        return length;
    // For example, E2 82 41 stops at index 2, so E2 82 become one U+FFFD and 41 is read next as
    // "A"; a lone E2 at the very end covers one byte.
    invalidLength = index;
    return 0;
}

// Reads a lead below E0 as two bytes and stops at the end of the text, so it gives correct values
// only on valid UTF-8.
std::uint32_t decodeAt(std::string_view text, std::size_t position, std::size_t& length) {
    const auto byteAt = [&](std::size_t index) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[index]));
    };
    const std::uint32_t lead = byteAt(position);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::uint32_t value = 0;
    if (lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
    } else {
        length = 4;
        value = lead & 0x07;
    }
    for (std::size_t index = 1; index < length && position + index < text.size(); ++index)
        value = (value << 6) | (byteAt(position + index) & 0x3F);
    return value;
}

// Exactly the code points that have Unicode's White_Space property, line breaks included.
bool isWhiteSpaceOrNewline(std::uint32_t scalar) {
    if (scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D))
        return true;
    switch (scalar) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

} // namespace

std::string decodeUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[position]) < 0x80) {
            result.push_back(bytes[position]);
            ++position;
            continue;
        }
        std::size_t invalidLength = 0;
        if (const std::size_t length = validSequenceLength(bytes, position, invalidLength); length != 0) {
            result.append(bytes.substr(position, length));
            position += length;
        } else {
            result.append(replacementCharacter);
            position += invalidLength;
        }
    }
    return result;
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!isWhiteSpaceOrNewline(decodeAt(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character,
        // never going past begin.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length = 0;
        if (!isWhiteSpaceOrNewline(decodeAt(text, start, length)))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string text(std::string_view bytes) {
    return trimmed(decodeUtf8(bytes));
}

} // namespace quibex::CommandOutput
