/*
 * Turns a command's raw output into text for display, for values and for the log. decodeUtf8
 * leaves repair to Utf8::repaired, text chains it with trimmed, singleLine picks out a one-line
 * value, and keptForLog shortens long output. trimmed walks whole scalars with decodeAt and
 * isWhiteSpaceOrNewline from both ends, so it needs the valid UTF-8 that decodeUtf8 gives.
 */
#include "system/formats/CommandOutput.hpp"

#include <QuibexText/Utf8.hpp>
#include <cstddef>
#include <cstdint>

namespace quibex::CommandOutput {
namespace {

// Decodes the scalar at `position` and sets `length` to its byte count so callers can step past
// it. The lead byte alone fixes the count, and the loop stops at the text's end, so a sequence cut
// off by the end still returns without reading past the view.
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

// Exactly the code points Unicode gives the White_Space property: space, tab through carriage
// return, NEL, no-break space, U+2000 to U+200A, and the line and paragraph separators.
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
    return Utf8::repaired(bytes);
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
        // Backs up over continuation bytes (10xxxxxx) to the lead byte of the last scalar, never
        // before `begin`.
        std::size_t start = end - 1;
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

std::string keptForLog(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    const auto continuation = [&](std::size_t index) {
        return index < text.size() && (static_cast<std::uint8_t>(text[index]) & 0xC0) == 0x80;
    };
    // The tail gets the odd byte of the limit. With limit 16384 and 20000 bytes, the head is bytes
    // 0 to 8191, the tail starts at 11808, and 3616 bytes are cut. Each cut point then moves off
    // any continuation byte.
    std::size_t headEnd = limit / 2;
    while (headEnd > 0 && continuation(headEnd))
        --headEnd;
    std::size_t tailStart = text.size() - (limit - limit / 2);
    while (continuation(tailStart))
        ++tailStart;
    const std::size_t cut = tailStart - headEnd;
    return std::string(text.substr(0, headEnd)) + "\n[… " + std::to_string(cut) +
           (cut == 1 ? " byte" : " bytes") + " of output cut …]\n" + std::string(text.substr(tailStart));
}

std::optional<std::string> singleLine(std::string_view bytes) {
    // Only one "\n" is removed, so "a\r\n" gives "a\r" and "a\n\n" gives nothing.
    if (bytes.ends_with('\n'))
        bytes.remove_suffix(1);
    if (bytes.find('\n') != std::string_view::npos)
        return std::nullopt;
    return decodeUtf8(bytes);
}

} // namespace quibex::CommandOutput
