#include "app/LaunchArguments.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool restoreRun;
};

class LaunchArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(LaunchArgumentsTest, OnlyAnExactMatchAnywhereSelectsTheRestoreRun) {
    EXPECT_EQ(LaunchArguments::selectsRestoreRun(GetParam().arguments), GetParam().restoreRun);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchArgumentsTest,
    ::testing::Values(ArgumentsCase{{"/app/QuibexHelper"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "--restore-if-orphaned"}, true},
                      ArgumentsCase{{"/app/QuibexHelper", "-psn_0_1", "--restore-if-orphaned", "x"}, true},
                      ArgumentsCase{{"--restore-if-orphaned"}, true},
                      ArgumentsCase{{"/app/QuibexHelper", "--restore-if-orphaned=1"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "--RESTORE-IF-ORPHANED"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", " --restore-if-orphaned"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "-restore-if-orphaned"}, false},
                      ArgumentsCase{{}, false}));

} // namespace
} // namespace quibex
