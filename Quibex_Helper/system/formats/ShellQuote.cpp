// Shell::quote: the display line of an argument vector. The same text is what an administrator run
// hands to /bin/sh, so every word outside a small safe set is single-quoted; a word that reads
// unquoted is exactly the word the shell will see.

#include "system/formats/ShellQuote.hpp"

#include <algorithm>
#include <cstddef>

namespace quibex::Shell {
namespace {

bool isSafe(char character) {
    if ((character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
        (character >= '0' && character <= '9'))
        return true;
    switch (character) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
        return true;
    default:
        return false;
    }
}

void appendQuoted(std::string& line, const std::string& word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), isSafe)) {
        line += word;
        return;
    }
    line += '\'';
    for (char character : word) {
        if (character == '\'')
            line += "'\\''";
        else
            line += character;
    }
    line += '\'';
}

} // namespace

std::string quote(const std::vector<std::string>& words) {
    std::string line;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index != 0)
            line += ' ';
        appendQuoted(line, words[index]);
    }
    return line;
}

} // namespace quibex::Shell
