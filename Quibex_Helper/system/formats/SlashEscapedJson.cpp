/*
 * Renders a string as nlohmann's compact JSON literal, keeping non-ASCII and replacing invalid
 * UTF-8, then escapes each slash; dump's own escapes contain none.
 */
#include "system/formats/SlashEscapedJson.hpp"

#include <nlohmann/json.hpp>

namespace quibex {

std::string slashEscapedJsonString(const std::string& text) {
    const std::string encoded =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(encoded.size());
    for (char character : encoded) {
        if (character == '/')
            escaped += "\\/";
        else
            escaped += character;
    }
    return escaped;
}

} // namespace quibex
