/*
 * Pins the canonical writer's output with fixed examples. Keys are sorted by byte at every level,
 * so "B" comes before "a". Exactly the listed characters are escaped, while DEL and non-ASCII are
 * left raw. The 64-bit integer extremes are written digit for digit.
 */
#include "reference/CanonicalJsonWriter.hpp"

#include <gtest/gtest.h>

namespace quibex::reference {
namespace {

TEST(CanonicalJsonWriter, SortsKeysAtEveryLevelAndWritesNoWhitespace) {
    const auto value =
        nlohmann::json::parse(R"({"b": {"z": 1, "a": [ {"y": true, "x": null} ]}, "a": -3, "B": "x"})");
    EXPECT_EQ(writeCanonicalJson(value), R"({"B":"x","a":-3,"b":{"a":[{"x":null,"y":true}],"z":1}})");
}

TEST(CanonicalJsonWriter, EscapesSolidusQuotesAndControlCharactersOnly) {
    const nlohmann::json value = std::string("/\"\\\b\f\n\r\t\x1f\x7f é…");
    EXPECT_EQ(writeCanonicalJson(value), std::string("\"\\/\\\"\\\\\\b\\f\\n\\r\\t\\u001f\x7f é…\""));
}

TEST(CanonicalJsonWriter, WritesExtremeIntegersExactly) {
    EXPECT_EQ(writeCanonicalJson(nlohmann::json::array({INT64_MIN, INT64_MAX, 0})),
              "[-9223372036854775808,9223372036854775807,0]");
}

} // namespace
} // namespace quibex::reference
