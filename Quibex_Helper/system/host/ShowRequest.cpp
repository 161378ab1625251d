/*
 * Builds and parses the show request's text. requestText adds the token line only when travels
 * accepts the token, and readRequest applies the same test, so a token is kept only if it could
 * also have been sent.
 */
#include "system/host/ShowRequest.hpp"

#include <algorithm>

namespace quibex::ShowRequest {
namespace {

constexpr std::string_view tokenWord = "activation-token ";

// Tokens are opaque printable text (xdg-activation's and startup notification's alike).
bool travels(std::string_view token) {
    // Room left for the token after "show\n", the word and the closing line end: 512 − 5 − 17 − 1
    // = 489 characters.
    const auto room = static_cast<std::size_t>(longestRequest) - std::string_view(line).size() - tokenWord.size() - 1;
    return !token.empty() && token.size() <= room &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

std::string requestText(const Request& request) {
    if (!request.activationToken || !travels(*request.activationToken))
        return line;
    return std::string(line) + std::string(tokenWord) + *request.activationToken + '\n';
}

std::optional<Request> readRequest(std::string_view text) {
    // Text over the limit, or text that doesn't start with "show\n", is no request at all.
    if (text.size() > static_cast<std::size_t>(longestRequest) || !text.starts_with(line))
        return std::nullopt;
    text.remove_prefix(std::string_view(line).size());
    Request request;
    const auto end = text.find('\n');
    // A lone first line, or a second line with no end yet, still asks to show the window, just
    // without a token.
    if (end == std::string_view::npos)
        return request;
    std::string_view second = text.substr(0, end);
    // A second line that doesn't match is dropped, and the request stands without a token.
    if (second.starts_with(tokenWord) && travels(second.substr(tokenWord.size())))
        request.activationToken = std::string(second.substr(tokenWord.size()));
    return request;
}

} // namespace quibex::ShowRequest
