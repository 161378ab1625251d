#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quibex::reference {

// The reference codec's writer: a JSON document in the protocol's canonical form, object members
// in ascending byte order of their keys at every level, no whitespace, every solidus escaped as
// "\/", the escapes JSON requires (quote, reverse solidus, control characters), everything else as
// raw UTF-8 with ill-formed sequences replaced by U+FFFD. Integers are written without fraction or
// exponent. Never throws for a value built from strings, integers, booleans, arrays, objects and
// null.
std::string writeCanonicalJson(const nlohmann::json& value);

} // namespace quibex::reference
