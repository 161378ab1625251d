#pragma once
// What `apt-cache policy PACKAGE` prints (in the C locale) about one package: its block starts with
// "PACKAGE:" at the start of a line (or "PACKAGE:ARCH:"), and its indented fields follow.

#include <optional>
#include <string>
#include <string_view>

namespace quibex {

struct AptPolicy {
    // The "Installed" and "Candidate" fields of the package's first block, as printed ("(none)" too);
    // nothing where the field (or the whole block) is missing.
    std::optional<std::string> installed;
    std::optional<std::string> candidate;

    bool operator==(const AptPolicy&) const = default;
};

AptPolicy readAptPolicy(std::string_view package, std::string_view output);

} // namespace quibex
