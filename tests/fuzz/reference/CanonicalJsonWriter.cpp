/*
 * Writes a parsed JSON value as canonical text by recursion. `write` switches on the value's type
 * and, for objects, sorts the keys by byte before writing each member. Every string, whether key
 * or value, goes through `writeString`, which repairs ill-formed UTF-8 and escapes it.
 * `writeCanonicalJson` starts an empty string, and both helpers append to it in document order.
 */
#include "reference/CanonicalJsonWriter.hpp"

#include <QuibexText/Utf8.hpp>
#include <algorithm>
#include <vector>

namespace quibex::reference {
namespace {

// Ill-formed input is repaired before escaping, so the output is always well-formed UTF-8. The
// escapes work byte by byte, and every byte of a multibyte sequence is 0x80 or above, so non-ASCII
// text passes through unchanged.
void writeString(std::string& out, std::string_view raw) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string text = Utf8::isWellFormed(raw) ? std::string(raw) : Utf8::repaired(raw);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                out += hex[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void write(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        // Pointers to the keys avoid copying them. They stay valid because `value` is const and is
        // not changed while they are in use.
        std::vector<const std::string*> keys;
        keys.reserve(value.size());
        for (const auto& [key, member] : value.items()) {
            (void)member;
            keys.push_back(&key);
        }
        // std::string's ordering compares as unsigned bytes (char_traits<char>::compare), which is
        // the byte order the canonical form asks for.
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        out += '{';
        bool first = true;
        for (const auto* key : keys) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeString(out, *key);
            out += ':';
            // at() looks each key up again in the object, so members come out in the sorted key
            // order and not in stored order.
            write(out, value.at(*key));
        }
        out += '}';
        break;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            write(out, element);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        break;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    // to_string writes every 64-bit integer exactly, with no fraction or exponent. INT64_MIN, for
    // example, comes out as all nineteen digits after its minus sign.
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    // Floats are written by the library's own dump.
    case nlohmann::json::value_t::number_float:
        out += value.dump();
        break;
    case nlohmann::json::value_t::null:
    // Kinds that have no other canonical text are all written as null.
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
        out += "null";
        break;
    }
}

} // namespace

std::string writeCanonicalJson(const nlohmann::json& value) {
    std::string out;
    write(out, value);
    return out;
}

} // namespace quibex::reference
