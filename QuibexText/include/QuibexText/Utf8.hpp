#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibex::Utf8 {

// The length of the longest well-formed UTF-8 prefix of `bytes`: all of it when it is well-formed.
// Well-formed means the Unicode definition: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
std::size_t wellFormedPrefix(std::string_view bytes);

inline bool isWellFormed(std::string_view bytes) {
    return wellFormedPrefix(bytes) == bytes.size();
}

// Appends `bytes` to `out` as well-formed UTF-8: every ill-formed sequence (its maximal subpart,
// as Unicode recommends) becomes U+FFFD; everything else is copied unchanged.
void appendRepaired(std::string& out, std::string_view bytes);

// `bytes` repaired as appendRepaired does. Well-formed input comes back unchanged.
std::string repaired(std::string_view bytes);

} // namespace quibex::Utf8
