#pragma once

#include "WordScan.hpp"

#include <QuibexText/Utf8.hpp>
#include <cstddef>
#include <string>
#include <string_view>

// The strings of a JSON text: checked, passed over and decoded. Each function starts at `p`, just
// after a string's opening quote, and moves `p` on; `end` is the end of the whole text.
namespace quibex::JsonStrings {

// Moves past the bytes of a string up to the next quote, reverse solidus or control character (or
// `end`). False when they may hold a byte above ASCII (it may also be one of the few bytes looked
// at beyond them): the caller then checks the run's UTF-8.
inline bool plainRun(const char*& p, const char* end) {
    const char* q = p;
    std::uint64_t seen = 0;
    while (end - q >= 8) {
        const std::uint64_t word = WordScan::load(q);
        if (const std::uint64_t stops = WordScan::stringStops(word)) {
            p = q + WordScan::firstFlagged(stops);
            return ((seen | word) & WordScan::highBits) == 0;
        }
        seen |= word;
        q += 8;
    }
    while (q != end) {
        const auto c = static_cast<unsigned char>(*q);
        if (WordScan::isStringStop(c)) {
            break;
        }
        seen |= c;
        ++q;
    }
    p = q;
    return (seen & WordScan::highBits) == 0;
}

// A string without escapes, as it stands in the text, and `p` past its closing quote. False (with
// `p` anywhere) for a string with escapes and for one that is not well-formed.
inline bool plain(const char*& p, const char* end, std::string_view& out) {
    const char* start = p;
    const bool ascii = plainRun(p, end);
    if (p == end || *p != '"') {
        return false;
    }
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p;
    return ascii || Utf8::isWellFormed(out);
}

// Any string checked and passed over, escapes and all, and decoded into `out` when there is one.
bool decode(const char*& p, const char* end, std::string* out);

// The bytes from `p` to the end of the string, its escapes included: at least what it decodes to.
std::size_t escapedLength(const char* p, const char* end);

} // namespace quibex::JsonStrings
