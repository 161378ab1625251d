/*
 * Checks AppleScript string escaping, where backslashes are doubled before quotes get their
 * escape, and checks that administratorScript wraps the escaped line in a do shell script command.
 */
#include "system/formats/AppleScript.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(AppleScript, DoublesBackslashesBeforeEscapingQuotes) {
    const auto check = [](const std::string& expected, const std::string& text) {
        EXPECT_EQ(expected, AppleScript::escapedString(text)) << "text: " << text;
    };
    check("plain", "plain");
    check(R"(a\\b)", R"(a\b)");
    check(R"(say \"hi\")", R"(say "hi")");
    // The backslash is doubled and the quote gets its own escape, giving three backslashes and a
    // quote.
    check(R"(\\\")", R"(\")");
    check("line\nbreak 'single'", "line\nbreak 'single'");
}

TEST(AppleScript, AdministratorScriptWrapsTheEscapedCommandLine) {
    EXPECT_EQ(R"(do shell script "/bin/echo \"a\\b\"" with administrator privileges)",
              AppleScript::administratorScript(R"(/bin/echo "a\b")"));
    EXPECT_EQ(R"(do shell script "" with administrator privileges)", AppleScript::administratorScript(""));
}

} // namespace
} // namespace quibex
