/*
 * Tests the Base64 codec against a table of accepted and rejected texts and against OpenSSL's
 * EVP_EncodeBlock for random bytes of every length from 0 to 69, requiring encode to match OpenSSL
 * exactly and decode to give the bytes back.
 */
#include "QuibexText/Base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>

namespace quibex {
namespace {

// Only the standard alphabet in whole groups of four with '=' at the very end passes, and unused
// low bits must be zero: in "aGl=" the 'l' (37) sets the last padding bit where 'k' (36) does not,
// and in "aB==" 'B' (1) sets a bit past the single byte.
TEST(Base64, DecodesOnlyTheCanonicalPaddedForm) {
    const struct {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"aGk=", std::string("hi")},
        {"aGVsbG8h", std::string("hello!")},
        {"aA==", std::string("h")},
        {"AP8A", std::string("\0\xFF\0", 3)},
        {"aGk", std::nullopt},      // not a multiple of 4
        {"aG=k", std::nullopt},     // padding inside
        {"aGk=\n", std::nullopt},   // a line break
        {"aGk=\r", std::nullopt},   // a carriage return
        {"a Gk", std::nullopt},     // white space
        {"aGl=", std::nullopt},     // stray bits in the last group
        {"aB==", std::nullopt},     // stray bits, two letters
        {"aGk*", std::nullopt},     // outside the alphabet
        {"aGk-", std::nullopt},     // the URL-safe alphabet
        {"====", std::nullopt},
        {"a===", std::nullopt},
        {"aGk===", std::nullopt},
        {"aA==aGk=", std::nullopt}, // padding before the end
    };
    // PrintToString shows the text with escapes, so a failing case with a line break or carriage
    // return stays readable.
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << testing::PrintToString(c.text);
    }
}

TEST(Base64, EncodesAsOpenSslDoesAndDecodesItsOwnOutputForEveryLength) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (auto& byte : bytes) {
            byte = static_cast<char>(random());
        }
        // EVP_EncodeBlock also writes a terminating NUL, hence one byte more than 4 * ceil(length
        // / 3); for length 5 that is 9, and the resize keeps only the 8 characters it reports as
        // written.
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                            reinterpret_cast<const unsigned char*>(bytes.data()),
                                            static_cast<int>(length));
        expected.resize(static_cast<std::size_t>(written));
        EXPECT_EQ(Base64::encode(bytes), expected) << length;
        EXPECT_EQ(Base64::decode(expected), bytes) << length;
    }
}

} // namespace
} // namespace quibex
