#pragma once
// A "--name=N" option with a positive count, read beside Google Benchmark's own flags.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quibex::bench {

enum class CountFlag { absent, read, invalid };

// Reads `argument` as `flag` followed by a positive count into `count`; says so on standard error
// when the count is not one.
inline CountFlag readCountFlag(std::string_view argument, std::string_view flag, std::size_t& count) {
    if (!argument.starts_with(flag))
        return CountFlag::absent;
    const std::string text(argument.substr(flag.size()));
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0) {
        std::fprintf(stderr, "%.*s needs a positive count\n", static_cast<int>(flag.size() - 1), flag.data());
        return CountFlag::invalid;
    }
    count = static_cast<std::size_t>(value);
    return CountFlag::read;
}

} // namespace quibex::bench
