/*
 * Checks the protocol constants of InterceptorAPI, and that negotiate returns the highest version
 * found in both lists, or nothing when the lists share none.
 */
#include "QuibxInterceptorKit/InterceptorAPI.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(InterceptorAPI, ConstantsAreTheProtocolOnes) {
    EXPECT_EQ(InterceptorAPI::version, 1);
    EXPECT_EQ(InterceptorAPI::supportedVersions, std::vector<std::int64_t>{1});
    EXPECT_EQ(InterceptorAPI::defaultPort, 9998);
    EXPECT_EQ(InterceptorAPI::path, "/quibex/interceptors");
}

TEST(InterceptorAPI, NegotiatePicksTheHighestSharedVersion) {
    using V = std::vector<std::int64_t>;
    const struct {
        V a, b;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {{1}, {2}, std::nullopt}, {{1, 2, 3}, {3, 2}, 3},  {{3, 2}, {1, 2, 3}, 3},
        {{}, {1}, std::nullopt},  {{1}, {}, std::nullopt}, {{2, 2, 1, 1}, {1, 1, 2}, 2},
        {{-5, 7}, {7, -5}, 7},
    };
    // Together the cases show that list order, duplicates and a negative entry do not change the
    // result, and that an empty list gives nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(InterceptorAPI::negotiate(c.a, c.b), c.expected);
    }
}

} // namespace
} // namespace quibex
