/*
 * Builds the what() text of a DecodingError: the description squeezed onto one line, then the
 * coding path joined with dots, while the raw path and description are also kept as separate
 * members.
 */
#include "QuibxInterceptorKit/DecodingError.hpp"

namespace quibex {
namespace {

std::string oneLine(const std::vector<std::string>& codingPath, const std::string& description) {
    std::string text;
    for (const char c : description) {
        // Line breaks become spaces, and a path such as {"targets", "0", "kind"} adds " (coding
        // path: targets.0.kind)".
        text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    if (!codingPath.empty()) {
        text += " (coding path: ";
        for (std::size_t i = 0; i < codingPath.size(); ++i) {
            text += (i == 0 ? "" : ".") + codingPath[i];
        }
        text += ")";
    }
    return text;
}

} // namespace

DecodingError::DecodingError(std::vector<std::string> path, std::string text)
    : std::runtime_error(oneLine(path, text)), codingPath(std::move(path)), description(std::move(text)) {}

} // namespace quibex
