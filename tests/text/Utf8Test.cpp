#include "QuibexText/Utf8.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

constexpr const char* fffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEveryIllFormedSequenceByItsMaximalSubpart) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         std::string("a") + fffd + "b"},
        {"\xC3", fffd}, // truncated at the end
        {"\xE2\x82"
         "A",
         std::string(fffd) + "A"},                                    // truncated three-byte sequence
        {"\xF0\x9F\x98", fffd},                                       // truncated four-byte sequence
        {"\xC0\xAF", std::string(fffd) + fffd},                       // overlong lead
        {"\xE0\x80\x80", std::string(fffd) + fffd + fffd},            // overlong three-byte form
        {"\xED\xA0\x80", std::string(fffd) + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", std::string(fffd) + fffd + fffd + fffd}, // above U+10FFFF
        {"\x80\x80", std::string(fffd) + fffd},                       // lone continuations
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8::repaired(c.input), c.expected) << testing::PrintToString(c.input);
        EXPECT_EQ(Utf8::isWellFormed(c.input), c.input == c.expected) << testing::PrintToString(c.input);
        EXPECT_TRUE(Utf8::isWellFormed(Utf8::repaired(c.input)));
        // The same text behind a long ASCII run, which is checked eight bytes at a time.
        const std::string run(19, 'a');
        EXPECT_EQ(Utf8::repaired(run + c.input + run), run + c.expected + run) << testing::PrintToString(c.input);
        EXPECT_EQ(Utf8::wellFormedPrefix(run + c.input),
                  run.size() + (c.input == c.expected ? c.input.size() : c.expected.find(fffd)))
            << testing::PrintToString(c.input);
    }
}

} // namespace
} // namespace quibex
