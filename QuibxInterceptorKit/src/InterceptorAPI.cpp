/*
 * Picks the largest value present in both lists, or nothing when they share none.
 */
#include "QuibxInterceptorKit/InterceptorAPI.hpp"

#include <algorithm>

namespace quibex::InterceptorAPI {

std::optional<std::int64_t> negotiate(const std::vector<std::int64_t>& a,
                                      const std::vector<std::int64_t>& b) {
    std::optional<std::int64_t> best;
    for (const auto candidate : a) {
        // For a = {1, 3, 2} and b = {2, 3}, both 3 and 2 match, and 3 is kept.
        if (std::find(b.begin(), b.end(), candidate) != b.end() && (!best || candidate > *best)) {
            best = candidate;
        }
    }
    return best;
}

} // namespace quibex::InterceptorAPI
