/*
 * Tests GVariantText::parseString, which reads one string literal as gsettings prints it, and
 * quoteString, whose output parseString must read back to the original value.
 */
#include "system/formats/GVariantText.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(GVariantText, ReadsStringLiteralsAsGsettingsPrintsThem) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"'none'\n", "none"},
        {"''", ""},
        {"'http://127.0.0.1:8080/proxy.pac'", "http://127.0.0.1:8080/proxy.pac"},
        {"\"it's\"", "it's"},
        {"'say \\'hi\\''", "say 'hi'"},
        {"'back\\\\slash'", "back\\slash"},
        {"'caf\\u00e9'", "caf\u00e9"},
        {"  'padded'  ", "padded"},
        {"none", std::nullopt},
        {"'unterminated", std::nullopt},
        {"'early' 'end'", std::nullopt},
        {"'bad \\u00zz'", std::nullopt},
        {"'", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, GVariantText::parseString(c.text));
    }
}

TEST(GVariantText, QuotedValuesReadBackUnchanged) {
    // Each value holds a quote or backslash that quoteString must escape for the value to come
    // back unchanged.
    for (std::string value : {"", "plain", "it's", "back\\slash", "'already quoted'", "\"double\""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(value, GVariantText::parseString(GVariantText::quoteString(value)));
    }
}

} // namespace
} // namespace quibex
