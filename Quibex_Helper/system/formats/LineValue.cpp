/*
 * Scans the output line by line, trimming blanks at both ends of each line before testing the
 * prefix.
 */
#include "system/formats/LineValue.hpp"

namespace quibex::SystemProxy {

std::optional<std::string> lineValue(std::string_view prefix, std::string_view output) {
    constexpr std::string_view blanks = " \t";
    std::size_t start = 0;
    // The <= lets a last line without "\n" be read. A trailing "\n" yields one more empty piece,
    // which is skipped.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view piece = output.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::size_t first = piece.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            continue;
        piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
        // The prefix carries its own separator. With "Enabled:", the line "  Enabled:  Yes " gives
        // " Yes".
        if (piece.starts_with(prefix))
            return std::string(piece.substr(prefix.size()));
    }
    return std::nullopt;
}

} // namespace quibex::SystemProxy
