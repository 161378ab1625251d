/*
 * Reads apt-cache policy output one line at a time. An unindented line opens a block, and only the
 * first block that names the package is read. Its indented Installed and Candidate lines are kept,
 * trimmed of blanks.
 */
#include "system/host/session/AptPolicy.hpp"

namespace quibex {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

AptPolicy readAptPolicy(std::string_view package, std::string_view output) {
    AptPolicy policy;
    bool inBlock = false;
    bool found = false;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // With no final newline, the last line takes the rest of the text, so the loop still ends.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (!line.empty() && !isBlank(line.front())) {
            // Another package's block, or an architecture's of this one ("name:arch:").
            const std::string_view name = line.substr(0, line.find(':'));
            // A header such as "pkg:amd64:" also matches, since the name stops at the first colon.
            // Once found is set, later headers never reopen reading, so only the first block
            // counts.
            inBlock = !found && name == package && line.ends_with(':');
            found |= inBlock;
            continue;
        }
        if (!inBlock)
            continue;
        line = trimmed(line);
        for (auto [field, value] : {std::pair{std::string_view("Installed:"), &policy.installed},
                                    std::pair{std::string_view("Candidate:"), &policy.candidate}})
            if (line.starts_with(field))
                *value = std::string(trimmed(line.substr(field.size())));
    }
    return policy;
}

} // namespace quibex
