#pragma once
// What is at the quibex link path, and the pure rule that tells it from the link's target.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quibex::CommandLineTool {

class Status {
public:
    enum class Case { installed, notInstalled, conflict, otherCopy };

    static Status installed() { return Status(Case::installed, {}); }
    static Status notInstalled() { return Status(Case::notInstalled, {}); }
    static Status conflict() { return Status(Case::conflict, {}); }
    // A link to the tool inside another copy of the helper; `target` is the link's text.
    static Status otherCopy(std::string target) { return Status(Case::otherCopy, std::move(target)); }

    Case kind() const { return m_case; }
    // The link's target for otherCopy; empty for the other cases.
    const std::string& target() const { return m_target; }

    // Same case and, for otherCopy, the same target text.
    bool operator==(const Status&) const = default;

private:
    Status(Case kind, std::string target) : m_case(kind), m_target(std::move(target)) {}
    Case m_case;
    std::string m_target;
};

// "installed", "notInstalled", "conflict" or "otherCopy(<target>)", for logs and test output.
std::string describe(const Status& status);
std::ostream& operator<<(std::ostream& stream, const Status& status);

// The status of a symbolic link at the link path with target text `target`: installed when it equals
// the tool path exactly, otherCopy when it names a Quibex Helper bundle's tool, else conflict.
Status classifyLink(std::string_view target, const std::optional<std::string>& toolPath);

} // namespace quibex::CommandLineTool
