#pragma once
// Durations collected by a benchmark, and the percentiles it reports beside its rate.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quibex::bench {

class LatencySamples {
public:
    void reserve(std::size_t count) { m_nanoseconds.reserve(count); }
    void add(std::chrono::steady_clock::duration duration) {
        m_nanoseconds.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    }
    std::size_t size() const { return m_nanoseconds.size(); }

    // Nearest-rank percentile (fraction 0.5 is the median) in microseconds; 0 without samples.
    double percentileMicroseconds(double fraction) const {
        if (m_nanoseconds.empty())
            return 0;
        std::vector<std::int64_t> sorted = m_nanoseconds;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
        const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
        return static_cast<double>(sorted[index]) / 1000.0;
    }

private:
    std::vector<std::int64_t> m_nanoseconds;
};

} // namespace quibex::bench
