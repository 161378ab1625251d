/*
 * Table-driven tests for SystemProxy::lineValue. Each row gives a prefix and a tool's output, and
 * expects the value after the prefix on the first newline-separated piece that starts with it.
 * Leading white space is skipped and trailing white space trimmed, but inner spaces stay. A piece
 * with no value, a prefix without its trailing space, or no match at all gives nullopt. "\r" does
 * not end a line.
 */
#include "system/formats/LineValue.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

struct LineValueCase {
    const char* name;
    std::string prefix;
    std::string output;
    // nullopt means no value is found, whether the piece is missing or its value is empty.
    std::optional<std::string> expected;
};

class LineValue : public ::testing::TestWithParam<LineValueCase> {};

TEST_P(LineValue, ReadsTheFirstLineWithThePrefix) {
    const LineValueCase& row = GetParam();
    EXPECT_EQ(row.expected, SystemProxy::lineValue(row.prefix, row.output));
}

// The last argument uses each row's name as its test name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(
    Table, LineValue,
    ::testing::Values(
        LineValueCase{"nullUrl", "URL: ", "URL: (null)\nEnabled: No\n", "(null)"},
        LineValueCase{"enabledNo", "Enabled: ", "URL: (null)\nEnabled: No\n", "No"},
        LineValueCase{"indentedWithSpaces", "interface: ", "  route to: default\n  interface: en0\n", "en0"},
        LineValueCase{"indentedWithTabs", "interface: ", "\t\tinterface: en1\t \n", "en1"},
        LineValueCase{"innerSpacesKept", "URL: ", "URL: http://a/b  c.pac  \n", "http://a/b  c.pac"},
        LineValueCase{"firstMatchWins", "URL: ", "URL: first\nURL: second", "first"},
        LineValueCase{"emptyPiecesSkipped", "Enabled: ", "\n\n\nEnabled: Yes", "Yes"},
        LineValueCase{"valueMayBeEmpty", "URL: ", "URL: \nEnabled: No", std::nullopt},
        LineValueCase{"prefixNeedsItsTrailingSpace", "Enabled: ", "Enabled:\n", std::nullopt},
        LineValueCase{"prefixMustStartThePiece", "interface: ", "the interface: en0\n", std::nullopt},
        LineValueCase{"noLines", "URL: ", "", std::nullopt},
        LineValueCase{"crIsNotALineBreak", "URL: ", "URL: a\rEnabled: Yes", "a\rEnabled: Yes"}),
    [](const ::testing::TestParamInfo<LineValueCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace quibex
