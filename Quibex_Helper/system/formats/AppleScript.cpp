/*
 * Builds the AppleScript source that runs a shell command line with administrator privileges,
 * escaping it into a string literal.
 */
#include "system/formats/AppleScript.hpp"

namespace quibex::AppleScript {

std::string escapedString(std::string_view text) {
    std::string doubledBackslashes;
    doubledBackslashes.reserve(text.size());
    for (char character : text) {
        if (character == '\\')
            doubledBackslashes += "\\\\";
        else
            doubledBackslashes += character;
    }
    std::string escaped;
    escaped.reserve(doubledBackslashes.size());
    // For example, the input a\"b becomes a\\"b after the first pass and a\\\"b after the second:
    // the backslash is doubled, then the quote gets its own backslash.
    for (char character : doubledBackslashes) {
        if (character == '"')
            escaped += "\\\"";
        else
            escaped += character;
    }
    return escaped;
}

std::string administratorScript(std::string_view commandLine) {
    return "do shell script \"" + escapedString(commandLine) + "\" with administrator privileges";
}

} // namespace quibex::AppleScript
