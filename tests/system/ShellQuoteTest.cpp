// Shell::quote is both the display line and the text /bin/sh runs for administrator commands, so
// besides the table, a property: for random words of every byte value, the shell gives the words back.

#include "SimulatedMacHome.hpp"
#include "system/Shell.hpp"
#include "system/formats/AppleScript.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/mac/ToolLocator.hpp"

#include <gtest/gtest.h>
#include <random>

namespace quibex {
namespace {

// Words of only letters, digits and the punctuation in the second case go out bare. Anything else
// is wrapped in single quotes, inside which /bin/sh takes every byte literally.
TEST(ShellQuote, LeavesSafeWordsAloneAndSingleQuotesEverythingElse) {
    const auto check = [](const std::string& expected, const std::vector<std::string>& words) {
        EXPECT_EQ(expected, Shell::quote(words)) << ::testing::PrintToString(words);
    };
    check("/usr/sbin/networksetup -setautoproxystate Wi-Fi-2 on",
          {"/usr/sbin/networksetup", "-setautoproxystate", "Wi-Fi-2", "on"});
    check("user@host:8080/a_b%2B+c=d,e.f", {"user@host:8080/a_b%2B+c=d,e.f"});
    check("''", {""});
    check("'a b'", {"a b"});
    // A single quote cannot appear inside single quotes, so it closes the quote, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    check(R"('it'\''s')", {"it's"});
    check("'$HOME'", {"$HOME"});
    check("'a\tb'", {"a\tb"});
    check("'a\nb'", {"a\nb"});
    check("'`id`'", {"`id`"});
    check(R"('a\b')", {R"(a\b)"});
    check(R"('"q"')", {R"("q")"});
    check("'~'", {"~"});
    check("'*'", {"*"});
    check("'{a,b}'", {"{a,b}"});
    check("'caf\xC3\xA9'", {"caf\xC3\xA9"});
    // Each of the two quotes gets the close, escape, reopen treatment, leaving empty quoted parts
    // around them.
    check(R"(''\'''\''')", {"''"});
    check("", {});
    check("/bin/ln -sfn '/Applications/Quibex Helper.app/Contents/Resources/quibex' /usr/local/bin/quibex",
          {"/bin/ln", "-sfn", "/Applications/Quibex Helper.app/Contents/Resources/quibex",
           "/usr/local/bin/quibex"});
}

// Random argument vectors with words of any byte but NUL, which no argument can hold.
std::vector<std::vector<std::string>> randomVectors(std::size_t count, unsigned seed) {
    // A fixed seed makes every run draw the same vectors, so a failure repeats.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> wordCount(1, 6);
    std::uniform_int_distribution<int> wordLength(0, 10);
    // The range starts at 1 because an argument is a C string and cannot hold NUL.
    std::uniform_int_distribution<int> anyByte(1, 255);
    std::uniform_int_distribution<int> pick(0, 3);
    const std::string awkward = "'\"\\$`!*?#;&|<>(){}[]~ \t\n";
    std::uniform_int_distribution<std::size_t> awkwardIndex(0, awkward.size() - 1);
    std::vector<std::vector<std::string>> vectors(count);
    for (auto& words : vectors) {
        words.resize(static_cast<std::size_t>(wordCount(generator)));
        for (std::string& word : words) {
            const int length = wordLength(generator);
            for (int index = 0; index < length; ++index) {
                // Half the bytes from the characters shells care about, so they meet often.
                word += pick(generator) < 2 ? awkward[awkwardIndex(generator)]
                                            : static_cast<char>(anyByte(generator));
            }
        }
    }
    return vectors;
}

// Turns printf's NUL-terminated output back into words. Text after the last NUL gets a marker, so
// a missing terminator fails the comparison instead of passing unnoticed.
std::vector<std::string> splitAtNul(const std::string& output) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(output.substr(start, end - start));
    if (start != output.size())
        words.push_back(output.substr(start) + "<no terminating NUL>");
    return words;
}

std::string printCommand(const std::vector<std::string>& words) {
    // printf reuses its format for each argument, so every word is followed by NUL; since no word
    // can contain NUL, the output splits back unambiguously.
    return "printf '%s\\0' " + Shell::quote(words);
}

TEST(ShellQuote, ShellReadsBackExactlyTheWordsItQuoted) {
    for (const auto& words : randomVectors(400, 20240601)) {
        // The quoted text goes through a real /bin/sh -c, so the quoting is checked against the
        // shell itself rather than a model of it.
        const ProcessResult result = runProcess("/bin/sh", {"-c", printCommand(words)});
        ASSERT_EQ(0, result.status) << Shell::quote(words);
        ASSERT_EQ(words, splitAtNul(result.output)) << Shell::quote(words);
    }
}

TEST(ShellQuote, AdministratorRunsReadBackExactlyTheWordsThroughOsascript) {
    testing::SimulatedMacHome mac;
    for (const auto& words : randomVectors(40, 7)) {
        // The same command is wrapped by AppleScript::administratorScript and run by the osascript
        // that ToolLocator finds under the simulated tool root. This checks that the quoting also
        // survives the extra AppleScript string layer.
        const ProcessResult result =
            runProcess(ToolLocator::locate("/usr/bin/osascript", mac.locations().toolRoot),
                       {"-e", AppleScript::administratorScript(printCommand(words))});
        ASSERT_EQ(0, result.status) << result.output;
        ASSERT_EQ(words, splitAtNul(result.output)) << Shell::quote(words);
    }
}

} // namespace
} // namespace quibex
