#include "system/host/ShowRequest.hpp"

#include <algorithm>

namespace quibex::ShowRequest {
namespace {

constexpr std::string_view word = "show";

// Tokens are opaque printable text (xdg-activation's and startup notification's alike).
bool travels(std::string_view token) {
    const auto room = static_cast<std::size_t>(longestLine) - word.size() - 2;
    return !token.empty() && token.size() <= room &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

std::string requestLine(const Request& request) {
    if (!request.activationToken || !travels(*request.activationToken))
        return line;
    return std::string(word) + ' ' + *request.activationToken + '\n';
}

std::optional<Request> readRequest(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(longestLine) || !text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    if (!text.starts_with(word))
        return std::nullopt;
    text.remove_prefix(word.size());
    if (text.empty())
        return Request{};
    if (text.front() != ' ' || !travels(text.substr(1)))
        return std::nullopt;
    return Request{std::string(text.substr(1))};
}

} // namespace quibex::ShowRequest
