/*
 * Decodes the body of a JSON string. decode walks runs of plain bytes with plainRun, checks their
 * UTF-8 only when a byte above ASCII may be among them, and turns each escape into bytes through
 * escape, unicodeEscape, hex4 and appendUtf8. Given a null output, the same walk only checks the
 * string and passes over it. escapedLength gives a quick upper bound on the decoded size, so a
 * caller can reserve room once before calling decode.
 */
#include "JsonStrings.hpp"

#include <cstdint>

namespace quibex::JsonStrings {
namespace {

bool hex4(const char*& p, const char* end, std::uint32_t& out) {
    // p moves on digit by digit, so after a bad digit it is left inside the escape and the caller
    // fails the whole string.
    if (end - p < 4) {
        return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p++;
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit fills the next four bits: "00e9" gives 0xE9.
        out = out << 4 | digit;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    // One to four bytes by size of code point; 0xE9 takes the two-byte branch: 0xC0|3 = 0xC3, then
    // 0x80|0x29 = 0xA9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A \u escape after its "\u": one code point, or a surrogate pair written as two escapes.
bool unicodeEscape(const char*& p, const char* end, std::string* out) {
    std::uint32_t code = 0;
    if (!hex4(p, end, code)) {
        return false;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) {
        return false; // a lone low surrogate
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') {
            return false;
        }
        p += 2;
        if (!hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) {
        appendUtf8(*out, code);
    }
    return true;
}

// One escape after its reverse solidus, appended to `out` when there is one.
bool escape(const char*& p, const char* end, std::string* out) {
    if (p == end) {
        return false;
    }
    char plainByte = 0;
    switch (*p++) {
    case '"':
        plainByte = '"';
        break;
    case '\\':
        plainByte = '\\';
        break;
    case '/':
        plainByte = '/';
        break;
    case 'b':
        plainByte = '\b';
        break;
    case 'f':
        plainByte = '\f';
        break;
    case 'n':
        plainByte = '\n';
        break;
    case 'r':
        plainByte = '\r';
        break;
    case 't':
        plainByte = '\t';
        break;
    case 'u':
        return unicodeEscape(p, end, out);
    default:
        return false;
    }
    if (out != nullptr) {
        *out += plainByte;
    }
    return true;
}

} // namespace

bool decode(const char*& p, const char* end, std::string* out) {
    for (;;) {
        const char* start = p;
        // The run stops at a quote, a reverse solidus, a control byte or end; reaching end or a
        // control byte means the string is unterminated or holds a raw control character.
        const bool ascii = plainRun(p, end);
        if (p == end || static_cast<unsigned char>(*p) < 0x20) {
            return false;
        }
        const std::string_view run(start, static_cast<std::size_t>(p - start));
        if (!ascii && !Utf8::isWellFormed(run)) {
            return false;
        }
        // The run is appended before the escape that ends it, so the decoded bytes stay in text
        // order.
        if (out != nullptr) {
            out->append(run);
        }
        if (*p == '"') {
            ++p;
            return true;
        }
        ++p; // the reverse solidus
        if (!escape(p, end, out)) {
            return false;
        }
    }
}

std::size_t escapedLength(const char* p, const char* end) {
    const char* const start = p;
    for (;;) {
        plainRun(p, end);
        // Each escape's reverse solidus and next byte are counted and the scan goes on, so an
        // escaped quote does not end the count.
        if (p == end || *p != '\\' || end - p < 2) {
            break;
        }
        p += 2;
    }
    return static_cast<std::size_t>(p - start);
}

} // namespace quibex::JsonStrings
