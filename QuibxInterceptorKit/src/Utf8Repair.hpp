#pragma once

#include <string>
#include <string_view>

namespace quibex {

// Returns `bytes` as well-formed UTF-8: every ill-formed sequence (its maximal subpart, as Unicode
// recommends) becomes U+FFFD. Well-formed input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view bytes);

} // namespace quibex
