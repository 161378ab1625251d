#include "system/formats/CommandOutput.hpp"

#include "system/Shell.hpp"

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

TEST(CommandOutput, KeepsTheLogsShareOfALongOutputWithANoteOfWhatWasCut) {
    const std::string e = "\xC3\xA9"; // é, two bytes
    std::string accents = "a";
    for (int index = 0; index < 20; ++index)
        accents += e;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short", "short output", "short output"},
        {"exactly the limit", std::string(16, 'x'), std::string(16, 'x')},
        {"one byte over", std::string(8, 'a') + "b" + std::string(8, 'c'),
         std::string(8, 'a') + "\n[… 1 byte of output cut …]\n" + std::string(8, 'c')},
        {"head and tail", std::string(8, 'h') + std::string(1000, 'm') + std::string(8, 't'),
         std::string(8, 'h') + "\n[… 1000 bytes of output cut …]\n" + std::string(8, 't')},
        // The head ends before a character it would split; the tail starts at one.
        {"never inside a character", accents,
         "a" + e + e + e + "\n[… 26 bytes of output cut …]\n" + e + e + e + e},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string kept = CommandOutput::keptForLog(row.text, 16);
        EXPECT_EQ(row.expected, kept);
        EXPECT_EQ(CommandOutput::decodeUtf8(kept), kept) << "valid UTF-8";
    }
}

TEST(CommandOutput, AFailingCommandThatPrintsWithoutEndLeavesTheLogOnlyItsShare) {
    // A real program printing a megabyte and more before it fails: the failure's description, which
    // the activity log keeps, holds the first and last of it and says how much was cut.
    const std::string script = "printf 'first line\\n'; head -c 1100000 /dev/zero | tr '\\0' x; "
                               "printf '\\nlast line\\n'; exit 3";
    try {
        Shell::run("/bin/sh", {"-c", script});
        FAIL() << "the command succeeded";
    } catch (const Shell::Failure& failure) {
        const std::string described = failure.what();
        const std::string start = "/bin/sh -c " + Shell::quote({script}) + " exited 3: first line\n";
        EXPECT_TRUE(described.starts_with(start)) << described.substr(0, 200);
        EXPECT_TRUE(described.ends_with("\nlast line")) << described.substr(described.size() - 40);
        const std::size_t total = failure.output.size();
        EXPECT_EQ(std::string("first line\n").size() + 1100000 + std::string("\nlast line").size(), total);
        EXPECT_NE(std::string::npos,
                  described.find("\n[… " + std::to_string(total - CommandOutput::logLimit) +
                                 " bytes of output cut …]\n"));
        EXPECT_LE(described.size(), start.size() + CommandOutput::logLimit + 64);
    }
}

} // namespace
} // namespace quibex
