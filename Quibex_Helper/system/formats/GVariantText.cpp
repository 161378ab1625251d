#include "system/formats/GVariantText.hpp"

namespace quibex::GVariantText {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// UTF-8 encoding: one byte below 0x80, two below 0x800, three below 0x10000, else four.
// parseString rejects codes above 0x10FFFF before calling.
void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::optional<std::string> parseString(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (text.size() < 2)
        return std::nullopt;
    const char quote = text.front();
    // Only the outer quote kind has to be escaped in the body. In a single-quoted literal, a
    // double quote is plain text.
    if ((quote != '\'' && quote != '"') || text.back() != quote)
        return std::nullopt;
    const std::string_view body = text.substr(1, text.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == quote)
            return std::nullopt; // an unescaped quote ends the literal early
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the body's last character means the closing quote itself was escaped, as
        // in 'abc\', so the literal never closed.
        if (++i == body.size())
            return std::nullopt;
        switch (const char escaped = body[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'v': value += '\v'; break;
        case 'a': value += '\a'; break;
        case 'u':
        case 'U': {
            const std::size_t digits = escaped == 'u' ? 4 : 8;
            unsigned long code = 0;
            for (std::size_t d = 1; d <= digits; ++d) {
                if (i + d >= body.size())
                    return std::nullopt;
                const int digit = hexDigit(body[i + d]);
                if (digit < 0)
                    return std::nullopt;
                code = code * 16 + static_cast<unsigned long>(digit);
            }
            if (code > 0x10FFFF)
                return std::nullopt;
            appendUtf8(value, code);
            i += digits;
            break;
        }
        default:
            value += escaped; // \\, \', \" and any other character stand for themselves
        }
    }
    return value;
}

std::string quoteString(std::string_view value) {
    std::string literal = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'')
            literal += '\\';
        literal += c;
    }
    literal += '\'';
    return literal;
}

} // namespace quibex::GVariantText
