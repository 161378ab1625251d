#include "system/CommandOutput.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(CommandOutput, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const auto check = [](const std::string& expected, const std::string& bytes) {
        EXPECT_EQ(expected, CommandOutput::decodeUtf8(bytes)) << "bytes: " << ::testing::PrintToString(bytes);
    };
    check("plain ascii", "plain ascii");
    check("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    check(r + "ok", "\xFFok");
    check("a" + r, "a\xC3"); // cut off at the end
    check(r + "A", "\xE2\x82"
                   "A");              // one replacement for a broken 3-byte sequence
    check(r + r, "\xC0\x80");         // overlong form: never a valid lead
    check(r + r + r, "\xED\xA0\x80"); // a UTF-16 surrogate is not a scalar value
    check(r + "x", "\xF0\x9F\x98x");
    check(r + r, "\xF4\x90"); // beyond U+10FFFF
    check(r, "\x80");
}

TEST(CommandOutput, TrimsWhiteSpaceAndLineBreaksAtBothEndsOnly) {
    const auto check = [](const std::string& expected, const std::string& text) {
        EXPECT_EQ(expected, CommandOutput::trimmed(text)) << "text: " << ::testing::PrintToString(text);
    };
    check("hello", "  hello\n\n");
    check("a b\n\tc", "\r\n\ta b\n\tc \x0B\x0C");
    check("x", "\xC2\xA0x\xE3\x80\x80"); // no-break space and ideographic space
    check("x", "\xE2\x80\xA8x\xC2\x85"); // line separator and next line
    check("", " \t\r\n ");
    check("", "");
    check("\xC3\xA9", " \xC3\xA9 ");
}

TEST(CommandOutput, TextDecodesBeforeTrimming) {
    EXPECT_EQ("\xEF\xBF\xBD", CommandOutput::text("\n\xFF\n"));
}

} // namespace
} // namespace quibex
